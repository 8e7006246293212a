// The stream's media types: picture and audio buffer sizes from headers sound and damaged, the
// types built field by field, and the recording reader and the net receiver offering the same
// types (and asking for the same sample buffers) for the same stream header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_reader.h"
#include "net_receiver.h"
#include "streamtypes/stream_media_types.h"
#include "testing/dshow/filter_harness.h"
#include "testing/packet_builder.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"
#include "win32/strings.h"
#include "zkv/packet_reader.h"

namespace {

using namespace zkv::streamtypes;
using testing_support::dshow::ScriptableAllocator;
using testing_support::dshow::TestSink;

// One D1 picture at 12 bits, 608256 bytes, the size a damaged header falls back to.
constexpr LONG kD1 = 704 * 576 * 12 / 8;

// Every other field (channels, rates, compression, bit_rate) comes from CardStreamInfo's header.
// The default audio rate is the card's 3000 bytes a second.
ZKV_STREAM_INFO Info(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                     std::uint32_t audio_rate = 3000) {
    ZKV_STREAM_INFO info = testing_support::CardStreamInfo(352, 288);
    info.width = width;
    info.height = height;
    info.bit_count = bits;
    info.avg_bytes_per_sec = audio_rate;
    return info;
}

TEST(StreamMediaTypes, SampleBuffersComeFromTheHeaderAndADamagedOneGetsTheCards) {
    struct Case {
        const char* name;
        ZKV_STREAM_INFO info;
        LONG picture, video, audio;
    };
    // CIF is 352 x 288 x 12 / 8 = 152064. In 'beyond the bound', 100000 x 12 bits a row passes the
    // row check, but 100000 rows make about 1.5e10 bytes. A height of 0x80000000 reads as
    // negative. For audio, 0 becomes 3000 and 0xFFFFFFFF is capped at 1 << 20.
    const Case cases[] = {
        {"CIF", Info(352, 288, 12), 152064, 152064, 3000},
        {"D1", Info(704, 576, 12), kD1, kD1, 3000},
        {"4096 x 4096 at 32 bits: the bound", Info(4096, 4096, 32), 64 << 20, 64 << 20, 3000},
        {"width 0", Info(0, 288, 12), 0, kD1, 3000},
        {"bit count 0", Info(352, 288, 0), 0, kD1, 3000},
        {"a negative height", Info(352, 0x80000000u, 12), 0, kD1, 3000},
        {"beyond the bound", Info(100000, 100000, 12), 0, kD1, 3000},
        {"a product beyond 32 bits", Info(0x7FFFFFFF, 0x7FFFFFFF, 0xFFFF), 0, kD1, 3000},
        {"no audio rate", Info(352, 288, 12, 0), 152064, 152064, 3000},
        {"one audio byte a second", Info(352, 288, 12, 1), 152064, 152064, 1},
        {"an audio rate beyond the bound", Info(352, 288, 12, 0xFFFFFFFF), 152064, 152064, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureBytes(c.info), c.picture);
        EXPECT_EQ(VideoSampleBytes(c.info), c.video);
        EXPECT_EQ(AudioSampleBytes(c.info), c.audio);
        CMediaType video, audio;
        LONG video_bytes = 0, audio_bytes = 0;
        // Building must succeed even for a damaged header, because the fallback sizes keep the
        // stream playable.
        ASSERT_TRUE(BuildVideoType(c.info, &video, &video_bytes));
        ASSERT_TRUE(BuildAudioType(c.info, &audio, &audio_bytes));
        EXPECT_EQ(video_bytes, c.video);
        EXPECT_EQ(audio_bytes, c.audio);
        // biSizeImage reports the sample buffer, fallback included.
        EXPECT_EQ(VideoInfoOf(&video)->bmiHeader.biSizeImage, static_cast<DWORD>(c.video));
        // The header's own values, not the buffer's.
        const std::uint32_t rate = c.info.avg_bytes_per_sec;  // a copy: the record is packed
        EXPECT_EQ(WaveFormatOf(&audio)->nAvgBytesPerSec, rate);
    }
}

TEST(StreamMediaTypes, TheTypesHoldTheHeadersFieldsAndZeroElsewhere) {
    // bit_rate is set to a non-zero value so that a copied dwBitRate can be told from an untouched
    // zero field.
    ZKV_STREAM_INFO info = Info(704, 576, 12);
    info.bit_rate = 512000;
    CMediaType video, audio;
    LONG bytes = 0;
    ASSERT_TRUE(BuildVideoType(info, &video, &bytes));
    ASSERT_TRUE(BuildAudioType(info, &audio, &bytes));
    EXPECT_TRUE(*video.Type() == MEDIATYPE_Video);
    EXPECT_TRUE(*video.Subtype() == MEDIASUBTYPE_h264);
    EXPECT_TRUE(*video.FormatType() == FORMAT_VideoInfo);
    VIDEOINFOHEADER expected_video{};
    expected_video.dwBitRate = 512000;
    expected_video.bmiHeader.biWidth = 704;
    expected_video.bmiHeader.biHeight = 576;
    expected_video.bmiHeader.biBitCount = 12;
    expected_video.bmiHeader.biCompression = ZKV_FOURCC_H264;
    expected_video.bmiHeader.biSizeImage = kD1;
    ASSERT_EQ(video.FormatLength(), sizeof expected_video);
    // memcmp over the whole struct checks that nothing besides the listed fields is set.
    EXPECT_EQ(std::memcmp(video.Format(), &expected_video, sizeof expected_video), 0);

    EXPECT_TRUE(*audio.Type() == MEDIATYPE_Audio);
    EXPECT_TRUE(*audio.Subtype() == MEDIASUBTYPE_G723_ADPCM);
    EXPECT_TRUE(*audio.FormatType() == FORMAT_WaveFormatEx);
    // The channels, rate and bits expected here are those CardStreamInfo sets, since Info leaves
    // them alone. wFormatTag stays 0.
    WAVEFORMATEX expected_audio{};
    expected_audio.nChannels = 1;
    expected_audio.nSamplesPerSec = 1500;
    expected_audio.nAvgBytesPerSec = 3000;
    expected_audio.wBitsPerSample = 16;
    ASSERT_EQ(audio.FormatLength(), sizeof expected_audio);
    EXPECT_EQ(std::memcmp(audio.Format(), &expected_audio, sizeof expected_audio), 0);
    // These are CMediaType's defaults, since neither builder sets them.
    for (const CMediaType* type : {&video, &audio}) {
        EXPECT_TRUE(type->IsFixedSize());
        EXPECT_EQ(type->GetSampleSize(), 1u);
        EXPECT_FALSE(type->IsTemporalCompressed());
    }
}

// What a pin offers and the buffer it asks a downstream allocator for.
struct Offer {
    // Copied from the enumerated type with pbFormat and pUnk cleared, so nothing points into the
    // freed original. The format bytes are kept in `format`.
    AM_MEDIA_TYPE type{};
    std::vector<BYTE> format;
    // Stays -1 until a connection asks the allocator for a buffer.
    LONG buffer = -1;
};

// Reads the pin's first offered type, then connects the pin to a TestSink that offers a
// ScriptableAllocator. It records the cbBuffer the pin asked for. A failed enumeration returns the
// empty offer with buffer -1.
Offer OfferOf(IPin* pin) {
    Offer offer;
    IEnumMediaTypes* types = nullptr;
    if (FAILED(pin->EnumMediaTypes(&types))) return offer;
    AM_MEDIA_TYPE* first = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &first, &fetched) == S_OK) {
        offer.type = *first;
        offer.format.assign(first->pbFormat, first->pbFormat + first->cbFormat);
        offer.type.pbFormat = nullptr;
        offer.type.pUnk = nullptr;
        // The copies are taken before the enumerated type is freed.
        DeleteMediaType(first);
    }
    types->Release();
    auto* allocator = ScriptableAllocator::Create();
    {
        // The sink lives in its own scope, so it is gone before the allocator's reference is
        // released.
        TestSink sink;
        sink.OfferAllocator(allocator, true);
        if (SUCCEEDED(pin->Connect(sink.pin(), nullptr))) {
            if (const auto asked = allocator->LastRequest()) offer.buffer = asked->cbBuffer;
            // Disconnecting both ends undoes the connection on either side before the filters are
            // released.
            pin->Disconnect();
            sink.pin()->Disconnect();
        }
    }
    allocator->Release();
    return offer;
}

void ExpectSameOffer(const Offer& reader, const Offer& receiver) {
    EXPECT_TRUE(reader.type.majortype == receiver.type.majortype);
    EXPECT_TRUE(reader.type.subtype == receiver.type.subtype);
    EXPECT_TRUE(reader.type.formattype == receiver.type.formattype);
    EXPECT_EQ(reader.type.bFixedSizeSamples, receiver.type.bFixedSizeSamples);
    EXPECT_EQ(reader.type.bTemporalCompression, receiver.type.bTemporalCompression);
    EXPECT_EQ(reader.type.lSampleSize, receiver.type.lSampleSize);
    EXPECT_EQ(reader.format, receiver.format);
    // A positive buffer proves a request happened; two failed connections would otherwise match at
    // -1.
    EXPECT_GT(reader.buffer, 0);
    EXPECT_EQ(reader.buffer, receiver.buffer);
}

TEST(StreamMediaTypes, TheRecordingReaderAndTheNetReceiverOfferTheSameTypesForOneStream) {
    testing_support::TempDir dir;
    struct Case {
        const char* name;
        ZKV_STREAM_INFO info;
    };
    // 'no picture size' and 'a picture beyond the bound' (65535 x 65535 at 12 bits, about 6.4e9
    // bytes) both fall back to D1. 'no audio rate' falls back to 3000.
    const Case cases[] = {
        {"CIF", Info(352, 288, 12)},
        {"D1", Info(704, 576, 12)},
        {"no picture size", Info(0, 0, 0)},
        {"a picture beyond the bound", Info(65535, 65535, 12)},
        {"no audio rate", Info(352, 288, 12, 0)},
    };
    // Numbers the recordings so each case writes its own file in the temporary directory.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = testing_support::RecordingBuilder(c.info)
                              .Frames(4, 2, 100, 30)
                              .Write(dir.path() / ("stream" + std::to_string(n++) + ".vexa"));
        HRESULT hr = S_OK;
        auto* reader = static_cast<zkv::recsource::CZKVFileReader*>(
            zkv::recsource::CZKVFileReader::CreateInstance(nullptr, &hr));
        // The test holds the only reference to each filter, dropped at the end of the case.
        reader->NonDelegatingAddRef();
        auto* receiver = static_cast<netfeed::CFilterNetReceiver*>(
            netfeed::CFilterNetReceiver::CreateInstance(nullptr, &hr));
        receiver->NonDelegatingAddRef();

        // The reader takes the header from the recording, the receiver from the same header passed
        // to OpenStream, so both derive their types from one ZKV_STREAM_INFO.
        ASSERT_EQ(reader->Load(platform::Utf8ToUtf16(path.string()).c_str(), nullptr), S_OK);
        std::vector<std::uint8_t> head = testing_support::MakeStreamHead(c.info);
        ASSERT_EQ(receiver->OpenStream(0, head.data(), static_cast<LONG>(head.size()), 0), TRUE);
        for (int pin = 0; pin < 2; ++pin) {
            SCOPED_TRACE(pin == 0 ? "video" : "audio");
            // Pin 0 is video and pin 1 is audio on both filters.
            ExpectSameOffer(OfferOf(reader->GetPin(pin)), OfferOf(receiver->GetPin(pin)));
        }
        receiver->NonDelegatingRelease();
        reader->NonDelegatingRelease();
    }
}

}  // namespace
