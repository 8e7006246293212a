// Media type records: identifiers, format blocks checked before they are read, deep copies,
// equality, and allocation failures that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>

#include "dshow/dshow.h"

namespace {

// Braced text form of a GUID, compared whole against the expected strings below.
std::u16string Text(REFGUID guid) {
    return platform::com::GuidToString(guid);
}

// Each identifier is checked as full text, so a change in any of its bytes fails here.
TEST(MediaIdentifiers, FourCCAndWaveTagSubtypesShareOneBase) {
    EXPECT_EQ(Text(MEDIASUBTYPE_h264), u"{34363268-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(Text(MEDIASUBTYPE_G723_ADPCM), u"{00000014-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(Text(MEDIASUBTYPE_ADPCM), u"{00000002-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(FourCCFromMediaSubtype(MEDIASUBTYPE_UYVY), MAKEFOURCC('U', 'Y', 'V', 'Y'));
    // A subtype without a FourCC, such as RGB24, gives 0.
    EXPECT_EQ(FourCCFromMediaSubtype(MEDIASUBTYPE_RGB24), 0u);
    EXPECT_EQ(Text(CLSID_VideoMixingRenderer), u"{B87BEB7B-8D29-423F-AE4D-6582C10175AC}");
    EXPECT_EQ(Text(CLSID_DSoundRender), u"{79376820-07D0-11CF-A24D-0020AFD79767}");
}

TEST(MediaIdentifiers, InterfaceIdentifiersAreDistinct) {
    const GUID ids[] = {IID_IUnknown,
                        IID_IPersist,
                        IID_IMediaFilter,
                        IID_IBaseFilter,
                        IID_IPin,
                        IID_IEnumPins,
                        IID_IEnumMediaTypes,
                        IID_IEnumFilters,
                        IID_IMemInputPin,
                        IID_IMemAllocator,
                        IID_IMediaSample,
                        IID_IReferenceClock,
                        IID_IMediaSeeking,
                        IID_IQualityControl,
                        IID_IFilterGraph,
                        IID_IGraphBuilder,
                        IID_IMediaEventSink,
                        IID_IFileSourceFilter,
                        IID_IFileSinkFilter,
                        IID_ISpecifyPropertyPages,
                        IID_IAMovieSetup,
                        IID_IMediaControl,
                        IID_IMediaEvent,
                        IID_IMediaEventEx,
                        IID_IMediaPosition,
                        IID_IBasicAudio,
                        IID_IBasicVideo,
                        IID_IVideoWindow,
                        IID_IVideoFrameStep,
                        IID_IVMRFilterConfig,
                        IID_IVMRWindowlessControl,
                        IID_IClassFactory,
                        IID_IRunningObjectTable,
                        IID_IMoniker,
                        CLSID_FilterGraph,
                        CLSID_SystemClock,
                        CLSID_MemoryAllocator,
                        FORMAT_VideoInfo,
                        FORMAT_WaveFormatEx,
                        TIME_FORMAT_MEDIA_TIME};
    // Each pair is compared once, since j starts after i; a failure names both indices into the
    // list.
    for (std::size_t i = 0; i < std::size(ids); ++i)
        for (std::size_t j = i + 1; j < std::size(ids); ++j)
            EXPECT_FALSE(ids[i] == ids[j]) << i << " and " << j;
}

// An H.264 video type whose VIDEOINFOHEADER block has only the frame's width and height set; the
// tests read these back through VideoInfoOf.
CMediaType VideoType(LONG width, LONG height) {
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_h264);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info =
        reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    return type;
}

TEST(MediaFormats, BlocksAreReadOnlyWithTheirFormatTypeAndSize) {
    CMediaType video = VideoType(352, 288);
    // VideoInfoOf returns the block only when the format type is FORMAT_VideoInfo and the block is
    // at least a VIDEOINFOHEADER long.
    ASSERT_NE(VideoInfoOf(&video), nullptr);
    EXPECT_EQ(VideoInfoOf(&video)->bmiHeader.biWidth, 352);
    EXPECT_EQ(WaveFormatOf(&video), nullptr);  // wrong format type

    CMediaType short_block = video;
    // 87 bytes is one short of sizeof(VIDEOINFOHEADER), so both the pointer and the read are
    // refused.
    short_block.ReallocFormatBuffer(87);
    EXPECT_EQ(VideoInfoOf(&short_block), nullptr);
    EXPECT_FALSE(ReadVideoInfo(&short_block));

    CMediaType audio(&MEDIATYPE_Audio);
    audio.SetFormatType(&FORMAT_WaveFormatEx);
    EXPECT_EQ(WaveFormatOf(&audio), nullptr);  // no block at all
    // 18 bytes is sizeof(WAVEFORMATEX), enough for the wave format to be read.
    audio.AllocFormatBuffer(18);
    ASSERT_TRUE(ReadWaveFormat(&audio));
    // A null type also gives null.
    EXPECT_EQ(WaveFormatOf(static_cast<AM_MEDIA_TYPE*>(nullptr)), nullptr);
}

TEST(MediaFormats, BitmapSizesRoundRowsAndRefuseOverflow) {
    BITMAPINFOHEADER header{};
    header.biWidth = 352;
    header.biHeight = -288;
    header.biBitCount = 12;
    // A negative height marks a top-down bitmap and counts by its magnitude: 352 pixels of 12 bits
    // make 528 bytes a row, already a multiple of 4, and 288 rows give 152064.
    EXPECT_EQ(GetBitmapSize(&header), 152064u);
    header.biWidth = 3;
    header.biBitCount = 24;
    header.biHeight = 2;
    EXPECT_EQ(GetBitmapSize(&header), 24u);  // 9 bytes per row rounded to 12
    header.biWidth = 0x7FFFFFFF;
    header.biHeight = 0x7FFFFFFF;
    header.biBitCount = 32;
    // Width times height times 4 bytes cannot be held, so the size is refused as 0 instead of
    // wrapping.
    EXPECT_EQ(GetBitmapSize(&header), 0u);
}

TEST(CMediaTypeTest, CopiesAreDeepAndCompareByTypesAndFormatBytes) {
    CMediaType original = VideoType(352, 288);
    CMediaType copy = original;
    // A deep copy has its own format block: the pointers differ while the bytes still compare
    // equal.
    EXPECT_NE(copy.Format(), original.Format());
    EXPECT_TRUE(copy == original);

    VideoInfoOf(&copy)->bmiHeader.biWidth = 704;
    EXPECT_FALSE(copy == original);  // format bytes differ

    struct Change {
        const char* what;
        void (*apply)(CMediaType&);
    };
    // Each change is applied to a fresh copy of the original, so every entry shows that one field
    // alone breaks equality; the format size goes from sizeof(VIDEOINFOHEADER) to 100 bytes.
    const Change changes[] = {
        {"major", [](CMediaType& t) { t.SetType(&MEDIATYPE_Audio); }},
        {"sub", [](CMediaType& t) { t.SetSubtype(&MEDIASUBTYPE_UYVY); }},
        {"format type", [](CMediaType& t) { t.SetFormatType(&FORMAT_WaveFormatEx); }},
        {"format size", [](CMediaType& t) { t.ReallocFormatBuffer(100); }},
    };
    for (const auto& change : changes) {
        CMediaType changed = original;
        change.apply(changed);
        EXPECT_TRUE(changed != original) << change.what;
    }
    // Sample sizes are not part of the comparison.
    CMediaType resized = original;
    resized.SetSampleSize(4096);
    EXPECT_TRUE(resized == original);
}

TEST(CMediaTypeTest, FreshTypesHoldFixedSamplesOfOneByte) {
    CMediaType type;
    EXPECT_FALSE(type.IsValid());
    EXPECT_TRUE(type.IsFixedSize());
    EXPECT_EQ(type.GetSampleSize(), 1u);
    EXPECT_EQ(type.FormatLength(), 0u);
    // Variable size is stored as a sample size of 0.
    type.SetVariableSize();
    EXPECT_EQ(type.GetSampleSize(), 0u);
    type = VideoType(1, 1);
    // InitMediaType resets a filled type: its format block is let go and fixed-size samples
    // return.
    type.InitMediaType();
    EXPECT_TRUE(type.IsFixedSize());
    EXPECT_EQ(type.Format(), nullptr);
}

TEST(CMediaTypeTest, PartialTypesMatchAnyValueOfTheirNullFields) {
    const CMediaType full = VideoType(352, 288);
    CMediaType partial(&MEDIATYPE_Video);
    // Only the major type is set, so the null subtype and format type match anything, and
    // MatchesPartial accepts the full H.264 type.
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_FALSE(full.IsPartiallySpecified());
    EXPECT_TRUE(full.MatchesPartial(&partial));
    partial.SetSubtype(&MEDIASUBTYPE_UYVY);
    // Once the subtype is set it must match too, and UYVY against H.264 fails.
    EXPECT_FALSE(full.MatchesPartial(&partial));
}

TEST(CMediaTypeTest, FailedAllocationsAnswerOutOfMemoryAndLeakNothing) {
    const CMediaType original = VideoType(352, 288);
    // Counts task-memory allocations still alive, so the two compares below show that failed
    // copies give back everything they took.
    const long before = platform::com::TaskMemOutstanding();
    {
        // With 0, the allocations in this scope fail from the first one, so Set,
        // AllocFormatBuffer, CreateMediaType and the copy constructor all meet a failure.
        platform::com::ScopedTaskMemFailure failure(0);
        CMediaType target;
        EXPECT_EQ(target.Set(original), E_OUTOFMEMORY);
        // A failed Set leaves the target invalid and without a format block rather than
        // half-copied.
        EXPECT_FALSE(target.IsValid());
        EXPECT_EQ(target.Format(), nullptr);
        EXPECT_EQ(target.AllocFormatBuffer(88), nullptr);
        EXPECT_EQ(CreateMediaType(&original), nullptr);

        HRESULT hr = S_OK;
        // A constructor cannot return an error, so this one reports the failure through hr.
        CMediaType constructed(original, &hr);
        EXPECT_EQ(hr, E_OUTOFMEMORY);
    }
    {
        // The record itself succeeds, its format block fails: the record is given back.
        platform::com::ScopedTaskMemFailure failure(1);
        // With 1, the first allocation succeeds and the next one fails.
        EXPECT_EQ(CreateMediaType(&original), nullptr);
    }
    EXPECT_EQ(platform::com::TaskMemOutstanding(), before);

    AM_MEDIA_TYPE* created = CreateMediaType(&original);
    ASSERT_NE(created, nullptr);
    // The created record holds a full copy of the type, format bytes included.
    EXPECT_TRUE(CMediaType(*created) == original);
    // DeleteMediaType frees the format block and the record, bringing the count back to where it
    // began.
    DeleteMediaType(created);
    EXPECT_EQ(platform::com::TaskMemOutstanding(), before);
}

}  // namespace
