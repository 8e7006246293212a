// Loading a recording file: which files open, the media types and buffer sizes built from the
// stream header, the filter's identity (interfaces, pins, names), the file name and the frame
// counts; a failed Load leaves no file and no type behind.
#include <fstream>

#include "reader_test_support.h"

namespace recsource_test {
namespace {

using zkv::recsource::CAudioOutPin;
using zkv::recsource::CVideoOutPin;

// Returns the name GetCurFile hands out, or "<null>" if it hands out none; "<null>" never equals
// the path or u"". The returned buffer is freed with CoTaskMemFree.
std::u16string CurFile(Reader& reader) {
    LPOLESTR name = nullptr;
    EXPECT_EQ(reader.source()->GetCurFile(&name, nullptr), S_OK);
    std::u16string text = name ? name : u"<null>";
    CoTaskMemFree(name);
    return text;
}

// True when the pin enumerates at least one media type. The fetched type is deleted and the
// enumerator released, so nothing leaks per call.
bool HasType(IPin* pin) {
    IEnumMediaTypes* types = nullptr;
    if (FAILED(pin->EnumMediaTypes(&types))) return false;
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    const bool any = types->Next(1, &type, &fetched) == S_OK;
    if (any) DeleteMediaType(type);
    types->Release();
    return any;
}

// One file to load: a trace name, a function making the file's bytes, and the HRESULT Load must
// return.
struct LoadCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    HRESULT result;
};

// With a prefix the header starts at offset 40, as the case that spoils byte 40 shows.
std::vector<std::uint8_t> Typical(bool prefix) {
    return RecordingBuilder().WithPrefix(prefix).Frames(10, 5, 200, 60).Bytes();
}

TEST_F(ReaderTest, LoadOpensRecordingsAndRefusesWhatIsNotOne) {
    const LoadCase cases[] = {
        {"plain", [] { return Typical(false); }, S_OK},
        {"prefixed", [] { return Typical(true); }, S_OK},
        {"version not 907",
         [] {
             auto bytes = Typical(false);
             // Load still succeeds, so the 32-bit value at offset 4 does not decide whether a file
             // opens.
             zkv::StoreU32(bytes.data() + 4, 1);
             return bytes;
         },
         S_OK},
        {"no magic",
         [] {
             auto bytes = Typical(false);
             // Spoils the first magic byte of a file with no prefix.
             bytes[0] = 'X';
             return bytes;
         },
         E_FAIL},
        {"magic at neither 0 nor 40",
         [] {
             auto bytes = Typical(true);
             // Spoils the prefixed file's magic, so it is found neither at 0 nor at 40.
             bytes[40] = 'X';
             return bytes;
         },
         E_FAIL},
        {"shorter than a header",
         [] {
             // Only four bytes: the magic alone, with no room for the rest of a header.
             return std::vector<std::uint8_t>{'V', 'E', 'X', 'A'};
         },
         E_FAIL},
        {"header only", [] { return RecordingBuilder().Bytes(); }, E_FAIL},
        {"no video packet",
         [] {
             RecordingBuilder b;
             // Five audio packets and nothing else must be refused.
             for (int i = 0; i < 5; ++i) b.Packet(ZKV_FRAME_TYPE_AUDIO, i * kFrameTime, 60);
             return b.Bytes();
         },
         E_FAIL},
        {"no key frame",
         [] {
             RecordingBuilder b;
             // Video packets that are all P frames must be refused.
             for (int i = 0; i < 5; ++i) b.Packet(ZKV_FRAME_TYPE_P, i * kFrameTime, 60);
             return b.Bytes();
         },
         E_FAIL},
        {"damaged header before the first key frame",
         [] {
             RecordingBuilder b;
             b.Packet(ZKV_FRAME_TYPE_P, 0, 60).Packet(ZKV_FRAME_TYPE_P, kFrameTime, 60);
             b.Packet(ZKV_FRAME_TYPE_I, 2 * kFrameTime, 60)
                 .Packet(ZKV_FRAME_TYPE_P, 3 * kFrameTime, 60);
             // Packet 1, between the leading P frames and the first key frame, gets a bad magic;
             // Load must refuse the file.
             return b.BadMagicAt(1).Bytes();
         },
         E_FAIL},
        {"first packet not a key frame",
         [] {
             RecordingBuilder b;
             b.Packet(ZKV_FRAME_TYPE_P, 0, 60).Packet(ZKV_FRAME_TYPE_AUDIO, 0, 30);
             // A P frame and an audio packet at time 0 come before the first key frame, and the
             // file still opens.
             return b.Frames(5, 5, 60, 30, kFrameTime).Bytes();
         },
         S_OK},
        {"incomplete last packet",
         [] { return RecordingBuilder().Frames(6, 3, 200, 60).CutTail(20).Bytes(); }, S_OK},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reuses the same path; the default ofstream mode truncates it.
        const std::filesystem::path path = dir_.path() / "case.vexa";
        const std::vector<std::uint8_t> bytes = c.bytes();
        // The temporary stream is destroyed at the end of the statement, so the file is complete
        // and closed before Load.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        // A fresh reader per case, so no state from an earlier case can hide a failure.
        Reader reader;
        EXPECT_EQ(reader.Load(path), c.result);
        const bool loaded = c.result == S_OK;
        // A failed Load leaves neither pin with a file or a type.
        EXPECT_EQ(HasType(reader.video()), loaded);
        EXPECT_EQ(HasType(reader.audio()), loaded);
        // A successful Load reports the UTF-16 form of the path; a failed one reports an empty
        // name.
        EXPECT_EQ(CurFile(reader), loaded ? platform::Utf8ToUtf16(path.string()) : u"");
    }
}

TEST_F(ReaderTest, LoadRefusesAMissingFileANullNameAndANameTooLongForTheCodePage) {
    Reader reader;
    EXPECT_EQ(reader.Load(dir_.path() / "missing.vexa"), E_FAIL);
    // Load with a null name returns E_POINTER.
    EXPECT_EQ(reader.source()->Load(nullptr, nullptr), E_POINTER);

    // 259 bytes in the code page fit (with the terminator, 260); one more does not. The last
    // character takes two bytes in the code page but one UTF-16 unit.
    const std::string folder = dir_.path().string() + "/";
    // The 7 bytes subtracted are the two-byte character plus ".vexa", so the whole path is exactly
    // 259 bytes.
    const std::string fits = folder + std::string(259 - folder.size() - 7, 'a') + "\xC3\xA9.vexa";
    ASSERT_EQ(fits.size(), 259u);
    RecordingBuilder().Frames(4, 2, 100, 30).Write(fits);
    EXPECT_EQ(reader.Load(fits), S_OK);
    // The same path with one more 'a' is 260 bytes and must be refused.
    const std::string too_long =
        folder + std::string(260 - folder.size() - 7, 'a') + "\xC3\xA9.vexa";
    RecordingBuilder().Frames(4, 2, 100, 30).Write(too_long);
    EXPECT_EQ(reader.Load(too_long), E_FAIL);
    EXPECT_EQ(CurFile(reader), u"");  // the refused Load closed the file loaded before
}

TEST_F(ReaderTest, MediaTypesComeFromTheStreamHeader) {
    ZKV_STREAM_INFO info = RecordingBuilder::DefaultInfo();
    // Each header field is set to a value unlike the default, so the test can see which field
    // feeds which part of the type.
    info.width = 704;
    info.height = 576;
    info.bit_rate = 512000;
    info.avg_bytes_per_sec = 3000;
    info.samples_per_sec = 1500;
    Reader reader;
    ASSERT_EQ(reader.Load(Write(RecordingBuilder(info).Frames(4, 2, 100, 30))), S_OK);

    AM_MEDIA_TYPE video{};
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(reader.video()->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* got = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(types->Next(1, &got, &fetched), S_OK);
    AM_MEDIA_TYPE* more = nullptr;
    // A second Next must not succeed: the video pin offers one type only.
    EXPECT_NE(types->Next(1, &more, &fetched), S_OK) << "one type only";
    DeleteMediaType(more);
    types->Release();
    // The type is copied so it can be checked after the enumerator's copy is deleted.
    ASSERT_EQ(CopyMediaType(&video, got), S_OK);
    DeleteMediaType(got);
    EXPECT_TRUE(video.majortype == MEDIATYPE_Video);
    EXPECT_TRUE(video.subtype == MEDIASUBTYPE_h264);
    EXPECT_TRUE(video.formattype == FORMAT_VideoInfo);
    const auto vih = ReadVideoInfo(&video);
    ASSERT_TRUE(vih);
    VIDEOINFOHEADER expected{};
    expected.dwBitRate = 512000;
    expected.bmiHeader.biWidth = 704;
    expected.bmiHeader.biHeight = 576;
    expected.bmiHeader.biBitCount = 12;
    expected.bmiHeader.biCompression = ZKV_FOURCC_H264;
    // 12 bits per pixel gives 704 * 576 * 12 / 8 = 608256 bytes per picture.
    expected.bmiHeader.biSizeImage = 704 * 576 * 12 / 8;
    // The whole header is compared, so any field set besides these fails the test.
    EXPECT_EQ(std::memcmp(&*vih, &expected, sizeof expected), 0) << "every other field is 0";
    FreeMediaType(video);

    CMediaType audio;
    ASSERT_EQ(reader.object()->AudioPin()->GetMediaType(0, &audio), S_OK);
    EXPECT_TRUE(*audio.Type() == MEDIATYPE_Audio);
    EXPECT_TRUE(*audio.Subtype() == MEDIASUBTYPE_G723_ADPCM);
    const auto wfx = ReadWaveFormat(&audio);
    ASSERT_TRUE(wfx);
    EXPECT_EQ(wfx->wFormatTag, 0);
    EXPECT_EQ(wfx->nChannels, 1);
    // The rate fields come straight from the header: 1500 samples per second and 3000 bytes per
    // second.
    EXPECT_EQ(wfx->nSamplesPerSec, 1500u);
    EXPECT_EQ(wfx->nAvgBytesPerSec, 3000u);
    EXPECT_EQ(wfx->wBitsPerSample, 16);
    EXPECT_EQ(wfx->nBlockAlign, 0);
    EXPECT_EQ(wfx->cbSize, 0);

    // Only the type offered is accepted.
    CMediaType other = audio;
    other.SetSubtype(&MEDIASUBTYPE_PCM);
    EXPECT_EQ(reader.audio()->QueryAccept(&audio), S_OK);
    // The offered audio type with only its subtype changed to PCM must be refused.
    EXPECT_NE(reader.audio()->QueryAccept(&other), S_OK);
    // The video pin refuses the audio pin's type.
    EXPECT_NE(reader.video()->QueryAccept(&audio), S_OK);
    CMediaType second;
    // Index 1 is past the single type, so GetMediaType fails.
    EXPECT_EQ(reader.object()->VideoPin()->GetMediaType(1, &second), E_FAIL);
}

TEST_F(ReaderTest, EachPinAsksForOneBufferOfItsSizeAndRefusesLess) {
    Reader reader;
    ASSERT_EQ(reader.Load(Write(RecordingBuilder().Frames(4, 2, 100, 30))), S_OK);
    const struct {
        IPin* pin;
        LONG size;
    } pins[] = {{reader.video(), 352 * 288 * 12 / 8}, {reader.audio(), 3000}};
    for (const auto& p : pins) {
        // One allocator serves both connections of a pin; it records each request it receives.
        auto* allocator = testing_support::dshow::ScriptableAllocator::Create();
        {
            TestSink sink;
            sink.OfferAllocator(allocator, true);
            ASSERT_EQ(p.pin->Connect(sink.pin(), nullptr), S_OK);
            const auto asked = allocator->LastRequest();
            ASSERT_TRUE(asked);
            EXPECT_EQ(asked->cBuffers, 1);
            EXPECT_EQ(asked->cbBuffer, p.size);
            // Disconnected inside the block, so the pin is free for the second attempt.
            Detach(p.pin);
        }
        {
            TestSink sink;
            // The allocator now grants one byte less than the pin asked for, so Connect must fail.
            allocator->GrantAtMost(1, p.size - 1);
            sink.OfferAllocator(allocator, true);
            EXPECT_TRUE(FAILED(p.pin->Connect(sink.pin(), nullptr)));
        }
        // Released once, after both sinks are destroyed.
        allocator->Release();
    }
}

TEST_F(ReaderTest, TheFilterAnswersItsInterfacesAndFindsPinsByName) {
    Reader reader;
    for (REFIID iid : {IID_IBaseFilter, IID_IFileSourceFilter, IID_IVEXAFileReader, IID_IUnknown})
        EXPECT_TRUE(Query<IUnknown>(reader.filter(), iid));
    // The filter itself does not answer IMediaSeeking; seeking is reached through the pins.
    EXPECT_FALSE(Query<IUnknown>(reader.filter(), IID_IMediaSeeking));
    // A null out pointer returns E_POINTER.
    EXPECT_EQ(reader.filter()->QueryInterface(IID_IFileSourceFilter, nullptr), E_POINTER);
    CLSID clsid{};
    EXPECT_EQ(reader.filter()->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_ZKVFileReader);

    EXPECT_EQ(reader.object()->GetPinCount(), 2);
    // Indices outside 0 .. 1 return no pin.
    EXPECT_EQ(reader.object()->GetPin(2), nullptr);
    EXPECT_EQ(reader.object()->GetPin(-1), nullptr);
    const struct {
        const char16_t* name;
        IPin* pin;
    } pins[] = {{u"VideoOutput", reader.video()}, {u"AudioOutput", reader.audio()}};
    for (const auto& p : pins) {
        IPin* found = nullptr;
        ASSERT_EQ(reader.filter()->FindPin(p.name, &found), S_OK);
        EXPECT_EQ(found, p.pin);
        // FindPin returned a reference, released here.
        found->Release();
        LPWSTR id = nullptr;
        ASSERT_EQ(p.pin->QueryId(&id), S_OK);
        EXPECT_EQ(std::u16string(id), p.name);
        CoTaskMemFree(id);
        PIN_DIRECTION direction{};
        EXPECT_EQ(p.pin->QueryDirection(&direction), S_OK);
        EXPECT_EQ(direction, PINDIR_OUTPUT);
        // Seeking through the pin's seeking part, and every table answers it.
        EXPECT_TRUE(Query<IMediaSeeking>(p.pin, IID_IMediaSeeking));
        Ref<IMediaSeeking> seeking = Query<IMediaSeeking>(p.pin, IID_IMediaSeeking);
        EXPECT_TRUE(Query<IPin>(seeking.get(), IID_IPin));
        Ref<IQualityControl> quality = Query<IQualityControl>(p.pin, IID_IQualityControl);
        ASSERT_TRUE(quality);
        // The pin answers a quality notice with S_OK.
        EXPECT_EQ(quality->Notify(reader.filter(), Quality{}), S_OK);
    }
    // Set to a non-null value to show that a failed FindPin writes null.
    IPin* found = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(reader.filter()->FindPin(u"1", &found), VFW_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    // A null out pointer returns E_POINTER.
    EXPECT_EQ(reader.filter()->FindPin(u"VideoOutput", nullptr), E_POINTER);
}

TEST_F(ReaderTest, SeekingValuesBeforeAndAfterLoad) {
    Reader reader;
    for (IPin* pin : {reader.video(), reader.audio()}) {
        LONGLONG duration = 0, current = -1, stop = 0;
        reader.seeking(pin)->GetDuration(&duration);
        reader.seeking(pin)->GetPositions(&current, &stop);
        // Before any Load, both pins report 10000000 (one second in 100 ns units) for duration and
        // stop, and 0 for the current position.
        EXPECT_EQ(duration, 10000000);
        EXPECT_EQ(current, 0);
        EXPECT_EQ(stop, 10000000);
        // A source pin does not know what is being shown.
        EXPECT_EQ(reader.seeking(pin)->GetCurrentPosition(&current), E_NOTIMPL);
    }
    // Video: first key frame to the last video packet; audio: to the last packet of any kind.
    RecordingBuilder builder;
    builder.Packet(ZKV_FRAME_TYPE_P, 0, 50).Frames(5, 5, 100, 30, kFrameTime);
    // A lone audio packet at 9 * kFrameTime comes after the builder's frames.
    builder.Packet(ZKV_FRAME_TYPE_AUDIO, 9 * kFrameTime, 30);
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    LONGLONG video = 0, audio = 0;
    reader.seeking(reader.video())->GetDuration(&video);
    reader.seeking(reader.audio())->GetDuration(&audio);
    // Each duration is its span, as described above, plus 400000; the audio span includes the lone
    // audio packet.
    EXPECT_EQ(video, static_cast<LONGLONG>(4 * kFrameTime + 400000));
    EXPECT_EQ(audio, static_cast<LONGLONG>(8 * kFrameTime + 400000));
    LONGLONG stop = 0;
    reader.seeking(reader.video())->GetStopPosition(&stop);
    // After Load, the stop position is the video duration.
    EXPECT_EQ(stop, video);
}

TEST_F(ReaderTest, FrameCountsUseTheLowWordsOfTheSequenceNumbers) {
    struct Case {
        std::uint64_t first_sequence;
        int before_any, total;
    };
    // Packet 0 is a P frame: counting starts at the key frame behind it (sequence first + 1);
    // 6 video and 6 audio packets follow it.
    const Case cases[] = {
        {1, static_cast<int>(0u - 2u + 1u), 11},
        {0xFFFFFFFEull, static_cast<int>(0u - 0xFFFFFFFFu + 1u), 11},  // wraps in 32 bits
        {0x1234567800000010ull, static_cast<int>(0u - 0x11u + 1u), 11},
    };
    for (const Case& c : cases) {
        RecordingBuilder builder;
        builder.FirstSequence(c.first_sequence).Packet(ZKV_FRAME_TYPE_P, 0, 40);
        builder.Frames(6, 3, 100, 30, kFrameTime);
        Reader reader;
        ASSERT_EQ(reader.Load(Write(builder)), S_OK);
        EXPECT_EQ(reader.counts()->GetFileTotalFrames(), c.total);
        // Before any packet is sent, the current number is 1 minus the key frame's low word,
        // computed in 32 bits.
        EXPECT_EQ(reader.counts()->GetCurrentFrameNum(), c.before_any);
        SinkRig rig(reader);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.WaitForEnd());
        // Once everything has been delivered, the current number equals the total.
        EXPECT_EQ(reader.counts()->GetCurrentFrameNum(), c.total) << "at the last video packet";
    }
    Reader unloaded;
    EXPECT_EQ(unloaded.counts()->GetFileTotalFrames(), 0);
    // An unloaded reader reports no frames and current number 1.
    EXPECT_EQ(unloaded.counts()->GetCurrentFrameNum(), 1);
}

TEST_F(ReaderTest, LoadIsRefusedWhileStreamingAndStartsAfreshWhenStopped) {
    Reader reader;
    ASSERT_EQ(reader.Load(Write(RecordingBuilder().Frames(8, 4, 100, 30), "a.vexa")), S_OK);
    RecordingBuilder second;
    // The second file starts with a P frame, so delivery should begin at packet 1, the key frame.
    second.Packet(ZKV_FRAME_TYPE_P, 0, 70).Frames(6, 2, 120, 40, 5 * kFrameTime);
    const auto b = Write(second, "b.vexa");
    {
        SinkRig rig(reader);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.WaitForEnd());
        // Both streams have ended but the filter still runs, so Load is refused.
        EXPECT_EQ(reader.Load(b), VFW_E_WRONG_STATE);
        ASSERT_EQ(rig.Stop(), S_OK);
    }
    ASSERT_EQ(reader.Load(b), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());
    // Packets 1 .. 12 of the second file only, timed from packet 1: nothing of the first file is
    // left.
    ExpectDelivered(rig.video.Samples(), ExpectedRun(second, 1, 12, IsVideo), second, true);
    ExpectDelivered(rig.audio.Samples(), ExpectedRun(second, 1, 12, IsAudio), second, false);
}

TEST_F(ReaderTest, ADamagedTailLongerThanTheSearchedTailStillPlaysThePacketsBeforeIt) {
    RecordingBuilder builder;
    builder.Frames(6, 3, 1000, 100);
    std::vector<std::uint8_t> bytes = builder.Bytes();
    // 17 MiB of 0xEE after the last packet.
    bytes.resize(bytes.size() + 17 * 1024 * 1024, 0xEE);  // a tail of garbage
    const auto path = dir_.path() / "damaged.vexa";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Reader reader;
    // The garbage tail does not stop Load from succeeding.
    ASSERT_EQ(reader.Load(path), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());
    // Every packet before the tail, 0 .. 11, is delivered unchanged.
    ExpectDelivered(rig.video.Samples(), ExpectedRun(builder, 0, 11, IsVideo), builder, true);
    ExpectDelivered(rig.audio.Samples(), ExpectedRun(builder, 0, 11, IsAudio), builder, false);
}

}  // namespace
}  // namespace recsource_test
