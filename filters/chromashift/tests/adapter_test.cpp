// The adapter between the harness's pins: the types it offers, the buffer it asks for, frames
// copied, swapped and re-laid, samples that do not fit, and the downstream pin's proposals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "testing/dshow/filter_harness.h"
#include "uyvy_transfer.h"
#include "win32/window.h"
#include "yuv_reference.h"

namespace {

using chromashift::CUYVYTransfer;
using chromashift_test::Layout;
using chromashift_test::ReferenceFrame;
using chromashift_test::TestPicture;
using testing_support::dshow::ScriptableAllocator;
using testing_support::dshow::TestSink;
using testing_support::dshow::TestSource;
using testing_support::dshow::VideoType;

CMediaType Uyvy(LONG width, LONG height = 288) {
    return VideoType(MEDIASUBTYPE_UYVY, width, height, 16, MAKEFOURCC('U', 'Y', 'V', 'Y'));
}
CMediaType Yuy2(LONG width, LONG height = 288) {
    return VideoType(MEDIASUBTYPE_YUY2, width, height, 16, MAKEFOURCC('Y', 'U', 'Y', '2'));
}
CMediaType Iyuv(LONG width, LONG height = 288) {
    return VideoType(MEDIASUBTYPE_IYUV, width, height, 12, MAKEFOURCC('I', 'Y', 'U', 'V'));
}
CMediaType Yv12(LONG width, LONG height = 288) {
    return VideoType(MEDIASUBTYPE_YV12, width, height, 12, MAKEFOURCC('Y', 'V', '1', '2'));
}

// source -> adapter -> sink; the sink offers a scriptable allocator (without insisting) so the
// adapter's buffer request can be read.
struct Adapter {
    Adapter(CMediaType input, std::vector<CMediaType> sink_accepts)
        : source({std::move(input)}, {1, 1 << 20, 1, 0}),
          sink(std::move(sink_accepts)),
          allocator(ScriptableAllocator::Create()) {
        HRESULT hr = S_OK;
        filter = static_cast<CUYVYTransfer*>(CUYVYTransfer::CreateInstance(nullptr, &hr));
        filter->NonDelegatingAddRef();
        sink.OfferAllocator(allocator, false);
    }
    ~Adapter() {
        filter->Stop();
        filter->NonDelegatingRelease();
        allocator->Release();
    }
    IPin* in() { return filter->GetPin(0); }
    IPin* out() { return filter->GetPin(1); }
    HRESULT Connect() {
        const HRESULT hr = source.pin()->Connect(in(), nullptr);
        return FAILED(hr) ? hr : out()->Connect(sink.pin(), nullptr);
    }
    HRESULT Run() {
        return testing_support::dshow::SetState({sink.filter(), filter, source.filter()},
                                                State_Running);
    }
    HRESULT Stop() {
        return testing_support::dshow::SetState({sink.filter(), filter, source.filter()},
                                                State_Stopped);
    }
    // Pushes `frame` and answers the sample it gave, or an empty one when none came out.
    std::vector<BYTE> Pass(const std::vector<BYTE>& frame) {
        const std::size_t before = sink.Samples().size();
        EXPECT_EQ(source.Push(frame, 0, 400000), S_OK);
        const auto samples = sink.Samples();
        if (samples.size() == before) return {};
        return samples.back().data;
    }
    CMediaType ConnectionType() {
        AM_MEDIA_TYPE type{};
        out()->ConnectionMediaType(&type);
        CMediaType copy(type);
        FreeMediaType(type);
        return copy;
    }

    TestSource source;
    TestSink sink;
    ScriptableAllocator* allocator;
    CUYVYTransfer* filter;
};

TEST(Adapter, OffersTheFourTypesAtThePictureSizeAndConnectsOnlyWhatItConverts) {
    Adapter adapter(Yuy2(352), {});
    CMediaType type;
    EXPECT_EQ(adapter.filter->GetMediaType(0, &type), E_UNEXPECTED);
    ALLOCATOR_PROPERTIES request{1, 1, 1, 0};
    EXPECT_EQ(adapter.filter->DecideBufferSize(adapter.allocator, &request), E_UNEXPECTED);

    ASSERT_EQ(adapter.source.pin()->Connect(adapter.in(), nullptr), S_OK);
    const GUID subtypes[] = {MEDIASUBTYPE_UYVY, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_IYUV,
                             MEDIASUBTYPE_YV12};
    const WORD bits[] = {16, 16, 12, 12};
    const DWORD sizes[] = {202752, 202752, 152064, 152064};
    for (int position = 0; position < 4; ++position) {
        SCOPED_TRACE(position);
        ASSERT_EQ(adapter.filter->GetMediaType(position, &type), S_OK);
        EXPECT_TRUE(*type.Type() == MEDIATYPE_Video);
        EXPECT_TRUE(*type.Subtype() == subtypes[position]);
        EXPECT_TRUE(*type.FormatType() == FORMAT_VideoInfo);
        EXPECT_FALSE(type.IsTemporalCompressed());
        EXPECT_EQ(type.GetSampleSize(), sizes[position]);
        ASSERT_EQ(type.FormatLength(), 88u);
        const VIDEOINFOHEADER* info = VideoInfoOf(&type);
        EXPECT_EQ(info->rcSource.right, 352);
        EXPECT_EQ(info->rcSource.bottom, 288);
        EXPECT_EQ(info->rcTarget.right, 352);
        EXPECT_EQ(info->bmiHeader.biSize, 40u);
        EXPECT_EQ(info->bmiHeader.biWidth, 352);
        EXPECT_EQ(info->bmiHeader.biHeight, 288);
        EXPECT_EQ(info->bmiHeader.biPlanes, 1);
        EXPECT_EQ(info->bmiHeader.biBitCount, bits[position]);
        EXPECT_EQ(info->bmiHeader.biCompression, subtypes[position].Data1);
        EXPECT_EQ(info->bmiHeader.biSizeImage, sizes[position]);
    }
    EXPECT_EQ(adapter.filter->GetMediaType(4, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(adapter.filter->GetMediaType(-1, &type), E_INVALIDARG);

    // The sink takes anything and proposes nothing: of the four, only YUY2 connects.
    ASSERT_EQ(adapter.out()->Connect(adapter.sink.pin(), nullptr), S_OK);
    EXPECT_TRUE(*adapter.ConnectionType().Subtype() == MEDIASUBTYPE_YUY2);
    const auto asked = adapter.allocator->LastRequest();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->cBuffers, 1);
    EXPECT_EQ(asked->cbBuffer, 202752);
    EXPECT_EQ(asked->cbPrefix, 0);
    EXPECT_GE(asked->cbAlign, 1);

    ASSERT_EQ(adapter.Run(), S_OK);
    const auto frame = TestPicture(202752, 1);
    EXPECT_EQ(adapter.Pass(frame), frame);
}

// A picture of colour bars in IYUV (Y, then U, then V), for a look at the converted frame.
std::vector<BYTE> ColourBars(LONG width, LONG height) {
    const std::size_t w = width, h = height;
    std::vector<BYTE> frame(w * h * 3 / 2);
    // Eight bars: white, yellow, cyan, green, magenta, red, blue, black (BT.601, 75%).
    const BYTE ys[] = {180, 162, 131, 112, 84, 65, 35, 16};
    const BYTE us[] = {128, 44, 156, 72, 184, 100, 212, 128};
    const BYTE vs[] = {128, 142, 44, 58, 198, 212, 114, 128};
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) frame[y * w + x] = ys[x * 8 / w];
    BYTE* u = frame.data() + w * h;
    BYTE* v = u + w * h / 4;
    for (std::size_t y = 0; y < h / 2; ++y)
        for (std::size_t x = 0; x < w / 2; ++x) {
            u[y * w / 2 + x] = us[x * 16 / w];
            v[y * w / 2 + x] = vs[x * 16 / w];
        }
    return frame;
}

// A YV12 frame at `stride` as 0x00RRGGBB pixels of the picture.
std::vector<std::uint32_t> Yv12ToRgb(const std::vector<BYTE>& frame, LONG width, LONG height,
                                     LONG stride) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    const BYTE* y_plane = frame.data();
    const BYTE* v_plane = y_plane + stride * height;
    const BYTE* u_plane = y_plane + stride * height * 5 / 4;
    auto clamp = [](int value) { return static_cast<std::uint32_t>(std::clamp(value, 0, 255)); };
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            const int c = y_plane[y * stride + x] - 16;
            const int d = u_plane[(y / 2) * (stride / 2) + x / 2] - 128;
            const int e = v_plane[(y / 2) * (stride / 2) + x / 2] - 128;
            pixels[static_cast<std::size_t>(y) * width + x] =
                clamp((298 * c + 409 * e + 128) >> 8) << 16 |
                clamp((298 * c - 100 * d - 208 * e + 128) >> 8) << 8 |
                clamp((298 * c + 516 * d + 128) >> 8);
        }
    return pixels;
}

TEST(Adapter, TurnsIyuvIntoYv12ByExchangingTheChromaPlanes) {
    Adapter adapter(Iyuv(352), {Yv12(352)});
    ASSERT_EQ(adapter.Connect(), S_OK);
    ASSERT_EQ(adapter.Run(), S_OK);
    const auto frame = TestPicture(152064, 2);
    const auto out = adapter.Pass(frame);
    ASSERT_EQ(out.size(), 152064u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 101376, out.begin()));
    EXPECT_TRUE(std::equal(frame.begin() + 126720, frame.end(), out.begin() + 101376));
    EXPECT_TRUE(std::equal(frame.begin() + 101376, frame.begin() + 126720, out.begin() + 126720));

    const auto bars = adapter.Pass(ColourBars(352, 288));
    ASSERT_EQ(bars.size(), 152064u);
    const auto path =
        std::filesystem::path(ZKV_CHROMASHIFT_PNG_DIR) / "chromashift_iyuv_to_yv12_bars.png";
    EXPECT_TRUE(platform::SavePixelsPng(Yv12ToRgb(bars, 352, 288, 352).data(), 352, 288, 352,
                                        path.string()));
}

TEST(Adapter, ATopDownInputIsReLaidAtTheWiderStrideOfItsConnection) {
    Adapter adapter(Yv12(352, -288), {Yv12(384)});
    ASSERT_EQ(adapter.Connect(), S_OK);
    CMediaType offered;
    ASSERT_EQ(adapter.filter->GetMediaType(3, &offered), S_OK);
    EXPECT_EQ(VideoInfoOf(&offered)->bmiHeader.biHeight, 288);
    // The wider type of the connection sets the stride and the buffer.
    EXPECT_EQ(adapter.allocator->LastRequest()->cbBuffer, 165888);
    EXPECT_EQ(adapter.filter->CurrentGeometry().m_nOutStride, 384);

    ASSERT_EQ(adapter.Run(), S_OK);
    const auto frame = TestPicture(152064, 3);
    auto out = adapter.Pass(frame);
    ASSERT_EQ(out.size(), 165888u);
    auto expected = ReferenceFrame(Layout::kPlanar, frame, 352, 288, 384);
    // Padding is whatever the sample held; compare the picture only.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (expected[i] == chromashift_test::kUntouched) out[i] = chromashift_test::kUntouched;
    EXPECT_EQ(out, expected);
}

TEST(Adapter, DropsSamplesShorterThanAFrame) {
    Adapter adapter(Uyvy(352), {Uyvy(352)});
    ASSERT_EQ(adapter.Connect(), S_OK);
    ASSERT_EQ(adapter.Run(), S_OK);
    const auto frame = TestPicture(202752, 4);
    EXPECT_TRUE(adapter.Pass({frame.begin(), frame.end() - 1}).empty());
    EXPECT_TRUE(adapter.Pass({}).empty());
    EXPECT_EQ(adapter.Pass(frame), frame);
    // The sample after a dropped one is marked as a discontinuity.
    EXPECT_TRUE(adapter.sink.Samples().back().discontinuity);
}

// A frame as it comes out at `stride`, padding aside.
std::vector<BYTE> Picture(std::vector<BYTE> out, Layout layout, LONG width, LONG height,
                          LONG stride) {
    for (std::size_t i = 0; i < out.size(); ++i)
        if (chromashift_test::SourceIndex(layout, width, height, stride, i) < 0)
            out[i] = chromashift_test::kUntouched;
    return out;
}

TEST(AdapterProposals, ARefusedProposalChangesNothing) {
    Adapter adapter(Uyvy(352), {Uyvy(352)});
    ASSERT_EQ(adapter.Connect(), S_OK);
    ASSERT_EQ(adapter.Run(), S_OK);
    auto damaged = Uyvy(384);
    damaged.ReallocFormatBuffer(60);
    const CMediaType refused[] = {Yuy2(352), Iyuv(352),      Yv12(384),
                                  Uyvy(320), Uyvy(352, 240), damaged};
    for (const auto& proposal : refused) EXPECT_EQ(adapter.out()->QueryAccept(&proposal), S_FALSE);
    EXPECT_EQ(adapter.out()->QueryAccept(nullptr), E_POINTER);
    EXPECT_EQ(adapter.filter->CurrentGeometry().m_nImageSize, 202752);
    EXPECT_TRUE(adapter.ConnectionType() == Uyvy(352));
    const auto frame = TestPicture(202752, 5);
    EXPECT_EQ(adapter.Pass(frame), frame);
}

TEST(AdapterProposals, AWiderStrideAppliesFromTheNextFrameAndBackToTheWidth) {
    Adapter adapter(Uyvy(352), {Uyvy(352)});
    ASSERT_EQ(adapter.Connect(), S_OK);
    ASSERT_EQ(adapter.Run(), S_OK);
    const auto frame = TestPicture(202752, 6);

    // The stride widens, but the buffers agreed at connection hold only the natural frame: the
    // frames that no longer fit are dropped rather than written past the sample.
    const auto wide = Uyvy(384);
    ASSERT_EQ(adapter.out()->QueryAccept(&wide), S_OK);
    EXPECT_EQ(adapter.filter->CurrentGeometry().m_nImageSize, 221184);
    EXPECT_TRUE(adapter.ConnectionType() == wide);
    EXPECT_TRUE(adapter.Pass(frame).empty());

    // Back to the width: the size is the natural frame's again.
    const auto natural = Uyvy(352);
    ASSERT_EQ(adapter.out()->QueryAccept(&natural), S_OK);
    EXPECT_EQ(adapter.filter->CurrentGeometry().m_nImageSize, 202752);
    EXPECT_EQ(adapter.Pass(frame), frame);
}

TEST(AdapterProposals, ProposalsMoveBetweenStridesWithinAWideConnection) {
    Adapter adapter(Uyvy(352), {Uyvy(384)});
    ASSERT_EQ(adapter.Connect(), S_OK);
    EXPECT_EQ(adapter.allocator->LastRequest()->cbBuffer, 221184);
    ASSERT_EQ(adapter.Run(), S_OK);
    const auto frame = TestPicture(202752, 7);
    // 288 rows of 704 bytes at a pitch of 768.
    auto out = adapter.Pass(frame);
    ASSERT_EQ(out.size(), 221184u);
    EXPECT_EQ(Picture(out, Layout::kPacked, 352, 288, 384),
              ReferenceFrame(Layout::kPacked, frame, 352, 288, 384));

    const auto natural = Uyvy(352);
    ASSERT_EQ(adapter.out()->QueryAccept(&natural), S_OK);
    EXPECT_EQ(adapter.Pass(frame), frame);
    const auto wide = Uyvy(384);
    ASSERT_EQ(adapter.out()->QueryAccept(&wide), S_OK);
    out = adapter.Pass(frame);
    ASSERT_EQ(out.size(), 221184u);
    EXPECT_EQ(Picture(out, Layout::kPacked, 352, 288, 384),
              ReferenceFrame(Layout::kPacked, frame, 352, 288, 384));

    // A disconnection forgets the stride: the next connection is sized for the picture again.
    ASSERT_EQ(adapter.Stop(), S_OK);
    ASSERT_EQ(adapter.out()->Disconnect(), S_OK);
    ASSERT_EQ(adapter.sink.pin()->Disconnect(), S_OK);
    EXPECT_EQ(adapter.filter->CurrentGeometry().m_nOutStride, 0);
    EXPECT_EQ(adapter.filter->CurrentGeometry().m_nImageSize, 202752);
    TestSink natural_sink({Uyvy(352)});
    auto* allocator = ScriptableAllocator::Create();
    natural_sink.OfferAllocator(allocator, false);
    ASSERT_EQ(adapter.out()->Connect(natural_sink.pin(), nullptr), S_OK);
    EXPECT_EQ(allocator->LastRequest()->cbBuffer, 202752);
    adapter.filter->Stop();
    allocator->Release();
}

TEST(AdapterProposals, PlanarProposalsChooseTheChromaOrderAndTheStride) {
    // IYUV in, YV12 out at a wide connection: swapped and re-laid.
    Adapter adapter(Iyuv(352), {Yv12(384)});
    ASSERT_EQ(adapter.Connect(), S_OK);
    ASSERT_EQ(adapter.Run(), S_OK);
    const auto frame = TestPicture(152064, 8);
    EXPECT_EQ(Picture(adapter.Pass(frame), Layout::kPlanarSwapped, 352, 288, 384),
              ReferenceFrame(Layout::kPlanarSwapped, frame, 352, 288, 384));

    // An IYUV proposal turns the exchange off: the planes keep their order.
    const auto iyuv_wide = Iyuv(384);
    ASSERT_EQ(adapter.out()->QueryAccept(&iyuv_wide), S_OK);
    EXPECT_EQ(Picture(adapter.Pass(frame), Layout::kPlanar, 352, 288, 384),
              ReferenceFrame(Layout::kPlanar, frame, 352, 288, 384));
    const auto iyuv = Iyuv(352);
    ASSERT_EQ(adapter.out()->QueryAccept(&iyuv), S_OK);
    EXPECT_EQ(adapter.Pass(frame), frame);
    // And YV12 at the width exchanges them again, in one copy per plane.
    const auto yv12 = Yv12(352);
    ASSERT_EQ(adapter.out()->QueryAccept(&yv12), S_OK);
    const auto swapped = adapter.Pass(frame);
    EXPECT_EQ(swapped, ReferenceFrame(Layout::kPlanarSwapped, frame, 352, 288, 352));
    // 16-bit proposals on a 12-bit connection are refused.
    const auto uyvy = Uyvy(352);
    EXPECT_EQ(adapter.out()->QueryAccept(&uyvy), S_FALSE);
}

TEST(AdapterProposals, ProposalsFromAnotherThreadApplyToWholeFrames) {
    // A renderer may propose while frames flow: each frame is copied with one geometry, the one
    // before a proposal or the one after it, never a mix of the two.
    Adapter adapter(Uyvy(64, 16), {Uyvy(96, 16)});
    ASSERT_EQ(adapter.Connect(), S_OK);
    ASSERT_EQ(adapter.Run(), S_OK);
    const auto frame = TestPicture(64 * 16 * 2, 9);
    const auto wide = ReferenceFrame(Layout::kPacked, frame, 64, 16, 96);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        const CMediaType types[] = {Uyvy(64, 16), Uyvy(96, 16)};
        for (int i = 0; !done || i < 2; ++i)
            EXPECT_EQ(adapter.out()->QueryAccept(&types[i % 2]), S_OK);
    });
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(adapter.source.Push(frame, 0, 400000), S_OK);
        const auto samples = adapter.sink.Samples();
        ASSERT_EQ(samples.size(), 1u);
        const auto& out = samples[0].data;
        if (out.size() == frame.size())
            EXPECT_EQ(out, frame);
        else
            EXPECT_EQ(Picture(out, Layout::kPacked, 64, 16, 96), wide);
        adapter.sink.Clear();
    }
    done = true;
    renderer.join();
}

TEST(AdapterPins, TwoThreadsEnumeratingAFreshFilterGetTheSamePins) {
    // Graph calls on two application threads may ask a new filter for its pins at once: both
    // must get the one pair it made, its own output pin among them.
    for (int round = 0; round < 2000; ++round) {
        HRESULT hr = S_OK;
        auto* filter = static_cast<CUYVYTransfer*>(CUYVYTransfer::CreateInstance(nullptr, &hr));
        ASSERT_NE(filter, nullptr);
        filter->NonDelegatingAddRef();
        const auto seen = testing_support::dshow::EnumeratePinsFromTwoThreads(filter);
        const std::vector<IPin*> pins = {filter->GetPin(0), filter->GetPin(1)};
        const bool own_output =
            dynamic_cast<chromashift::CUYVYTransferOutputPin*>(filter->GetPin(1)) != nullptr;
        filter->NonDelegatingRelease();
        ASSERT_EQ(seen.first, pins) << "round " << round;
        ASSERT_EQ(seen.second, pins) << "round " << round;
        ASSERT_TRUE(own_output);
    }
}

}  // namespace
