// Decoding through the exports: pictures against two oracles made here (a lossless stream that
// must decode to its pattern bit for bit, and the simulated card's stream against libavcodec's
// own decode), chunking that never changes the frames, audio, resynchronisation after bytes that
// are no packet, streams joined part-way, and the frame record's fields.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "framegate_fixture.h"
#include "g726/g72x_decoder.h"
#include "testing/h264/h264_test_encoder.h"
#include "testing/debug_capture.h"
#include "testing/h264_stream.h"
#include "testing/packet_builder.h"
#include "zkv/packet_reader.h"

namespace framegate_test {
namespace {

using testing_support::DebugCapture;

Bytes Join(const Bytes& a, const Bytes& b) {
    Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<Frame> VideoOnly(const std::vector<Frame>& frames) {
    std::vector<Frame> video;
    for (const auto& f : frames)
        if (f.kind == ZKV_STD_FRAME_VIDEO) video.push_back(f);
    return video;
}

// libavcodec's own pictures of the units from `first` on.
std::vector<Bytes> ReferencePictures(const EncodedStream& stream, std::size_t first = 0) {
    auto decoder = zkv::h264::testing::ReferenceDecoder::Open();
    std::vector<Bytes> pictures;
    if (!decoder) return pictures;
    for (std::size_t i = first; i < stream.video.size(); ++i)
        if (decoder->Decode(stream.video[i])) pictures.push_back(decoder->picture());
    return pictures;
}

TEST(FramegateDecode, LosslessStreamDecodesToItsPatternBitForBit) {
    const EncodedStream stream = LosslessStream(352, 288, 24, 8);
    if (stream.video.empty()) GTEST_SKIP() << "no libx264 in libavcodec";
    Handle handle(Join(StreamHead(stream), Packets(stream, false)), 1 << 20);
    ASSERT_EQ(handle.created(), 1);
    int error = 0;
    const auto frames = Drain(handle.get(), &error);
    EXPECT_EQ(error, ZKV_STD_ERR_NO_FRAME);
    ASSERT_EQ(frames.size(), stream.source_pictures.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].kind, static_cast<std::uint32_t>(ZKV_STD_FRAME_VIDEO));
        EXPECT_EQ(frames[i].data_size, 152064u);
        EXPECT_EQ(frames[i].frame_index, i);
        EXPECT_TRUE(frames[i].data == stream.source_pictures[i]);
    }
    EXPECT_TRUE(SavePicturePng(frames[5].data.data(), 352, 288, "lossless_frame5.png"));
}

struct CardCase {
    const char* name;
    int width, height;
    bool pal;
    std::uint32_t rate;
};

TEST(FramegateDecode, CardStreamEqualsLibavcodecsOwnDecode) {
    const CardCase cases[] = {{"CIF PAL", 352, 288, true, 25},
                              {"D1 NTSC", 704, 480, false, 30},
                              {"CIF NTSC", 352, 240, false, 30}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const EncodedStream stream = CardStream(test.width, test.height, 40, test.pal);
        ASSERT_EQ(stream.video.size(), 40u);
        const auto expected = ReferencePictures(stream);
        ASSERT_EQ(expected.size(), 40u);
        Handle handle(StreamHead(stream), 1 << 20);
        ASSERT_EQ(handle.created(), 1);
        const Bytes packets = Packets(stream, true);
        std::vector<Frame> frames;
        std::mt19937 rng(test.width);
        std::size_t at = 0;
        for (std::size_t size : testing_support::RandomChunks(packets.size(), 5000, rng)) {
            ASSERT_EQ(ZKV_STD_InputData(handle.get(), packets.data() + at, static_cast<int>(size)),
                      1);
            at += size;
            const auto more = Drain(handle.get());
            frames.insert(frames.end(), more.begin(), more.end());
        }
        ASSERT_EQ(frames.size(), 40u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].width, static_cast<std::uint32_t>(test.width));
            EXPECT_EQ(frames[i].height, static_cast<std::uint32_t>(test.height));
            EXPECT_EQ(frames[i].rate, test.rate);
            EXPECT_EQ(frames[i].data_size, expected[i].size());
            EXPECT_TRUE(frames[i].data == expected[i]);
        }
        if (test.width == 352 && test.pal) {
            EXPECT_TRUE(SavePicturePng(frames[20].data.data(), 352, 288, "card_cif_frame20.png"));
        }
    }
}

// libx264's stream with an access unit delimiter in front of every unit (and so in front of the
// parameter sets), with and without its delimiters: every picture, equal to libavcodec's own
// decode of the units without them.
TEST(FramegateDecode, AStreamWithDelimitersDecodesAsOneWithout) {
    using testing_support::kNalDelimiter;
    const auto units =
        testing_support::SplitAtDelimiters(testing_support::ReadH264Fixture("aud_cif.h264"));
    ASSERT_EQ(units.size(), 60u);
    EncodedStream delimited;
    delimited.width = 352;
    delimited.height = 288;
    EncodedStream plain = delimited;
    for (const auto& unit : units) {
        const std::uint32_t type =
            testing_support::HasNalType(unit, testing_support::kNalIdrSlice) ? 1 : 2;
        delimited.video.push_back(unit);
        delimited.types.push_back(type);
        plain.video.push_back(testing_support::WithoutNalType(unit, kNalDelimiter));
        plain.types.push_back(type);
    }
    const auto expected = ReferencePictures(plain);
    ASSERT_EQ(expected.size(), 60u);
    for (const EncodedStream* stream : {&delimited, &plain}) {
        SCOPED_TRACE(stream == &delimited ? "with delimiters" : "without");
        Handle handle(Join(StreamHead(*stream), Packets(*stream, false)), 1 << 20);
        ASSERT_EQ(handle.created(), 1);
        const auto frames = Drain(handle.get());
        ASSERT_EQ(frames.size(), expected.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_TRUE(frames[i].data == expected[i]) << i;
        if (stream == &delimited) {
            EXPECT_TRUE(SavePicturePng(frames[45].data.data(), 352, 288, "aud_cif_frame45.png"));
        }
    }
}

// The same stream pushed in chunks of 1, 7, 48 and 49 bytes, in random chunks, and whole in the
// creation block gives the same frames, across many wraps of the 64 KiB input ring.
TEST(FramegateDecode, ChunkingNeverChangesTheFrames) {
    const EncodedStream stream = CardStream(352, 288, 36);
    ASSERT_EQ(stream.video.size(), 36u);
    const Bytes head = StreamHead(stream);
    const Bytes packets = Packets(stream, true);
    ASSERT_GT(packets.size(), 2u * 65536);
    std::vector<Frame> reference;
    {
        Handle handle(Join(head, packets), 1 << 22);
        ZKV_STD_SetSkipAudio(handle.get(), 0);
        reference = Drain(handle.get());
    }
    EXPECT_EQ(VideoOnly(reference).size(), 36u);
    EXPECT_GT(reference.size(), 60u);  // audio frames between the pictures

    std::mt19937 rng(99);
    const std::vector<std::pair<const char*, std::vector<std::size_t>>> chunkings = {
        {"1", testing_support::FixedChunks(packets.size(), 1)},
        {"7", testing_support::FixedChunks(packets.size(), 7)},
        {"48", testing_support::FixedChunks(packets.size(), 48)},
        {"49", testing_support::FixedChunks(packets.size(), 49)},
        {"random", testing_support::RandomChunks(packets.size(), 40000, rng)},
    };
    for (const auto& [name, chunks] : chunkings) {
        SCOPED_TRACE(name);
        const auto frames = DecodeChunked(head, packets, chunks, true);
        ASSERT_EQ(frames.size(), reference.size());
        for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(frames[i] == reference[i]) << i;
    }
}

TEST(FramegateDecode, AudioIsSkippedByDefault) {
    const EncodedStream stream = CardStream(352, 288, 50);
    testing_support::PacketStreamBuilder builder;
    for (std::size_t i = 0; i < stream.audio.size(); ++i)
        builder.Audio(stream.audio[i], stream.Timestamp(i));
    Handle handle(StreamHead(stream));
    ASSERT_EQ(handle.created(), 1);
    ASSERT_EQ(ZKV_STD_InputData(handle.get(), builder.bytes().data(),
                                static_cast<int>(builder.bytes().size())),
              1);
    int error = 0;
    EXPECT_TRUE(Drain(handle.get(), &error).empty());
    EXPECT_EQ(error, ZKV_STD_ERR_NO_FRAME);
    // The buffer was emptied: it takes its whole size again.
    const Bytes fill(65536, 0);
    EXPECT_EQ(ZKV_STD_InputData(handle.get(), fill.data(), static_cast<int>(fill.size())), 1);
}

// Decoded audio is one decode of all payloads in a row, cut at the packets, and frames count
// video and audio together.
TEST(FramegateDecode, DecodedAudioEqualsOneDecodeOfThePayloadsInARow) {
    const EncodedStream stream = CardStream(352, 288, 50);
    Bytes all_audio;
    for (const auto& a : stream.audio) all_audio.insert(all_audio.end(), a.begin(), a.end());
    ASSERT_GT(all_audio.size(), 3000u);
    Handle handle(Join(StreamHead(stream), Packets(stream, true)), 1 << 20);
    ZKV_STD_SetSkipAudio(handle.get(), 0);
    const auto frames = Drain(handle.get());
    Bytes pcm;
    std::uint32_t index = 0;
    for (const auto& f : frames) {
        EXPECT_EQ(f.frame_index, index++);
        if (f.kind != ZKV_STD_FRAME_AUDIO) continue;
        EXPECT_EQ(f.width, 1u);
        EXPECT_EQ(f.height, 16u);
        EXPECT_EQ(f.rate, 8000u);
        pcm.insert(pcm.end(), f.data.begin(), f.data.end());
    }
    CG72xDecoder decoder;
    Bytes expected(AdpcmOutputBytes(decoder, static_cast<std::uint32_t>(all_audio.size())));
    std::uint32_t produced = 0;
    ASSERT_EQ(DecodeAudio(&decoder, all_audio.data(), static_cast<std::uint32_t>(all_audio.size()),
                          expected.data(), static_cast<std::uint32_t>(expected.size()), &produced),
              1);
    expected.resize(produced);
    EXPECT_EQ(pcm, expected);
}

// An audio payload larger than the first PCM buffer grows it instead of passing its end.
TEST(FramegateDecode, LargeAudioPayloadsGrowThePcmBuffer) {
    const Bytes adpcm = testing_support::PayloadBytes(9000, 5);
    testing_support::PacketStreamBuilder builder;
    builder.Audio(adpcm, kFirstTimestamp).Audio(Bytes(1, 0x42), kFirstTimestamp + 1);
    Handle handle(Join(testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288)),
                       builder.bytes()));
    ZKV_STD_SetSkipAudio(handle.get(), 0);
    ZKV_STD_FRAME frame{};
    ASSERT_EQ(ZKV_STD_GetOneFrame(handle.get(), &frame), 1);
    EXPECT_EQ(frame.data_size, 48000u);
    CG72xDecoder decoder;
    Bytes expected(48000);
    std::uint32_t produced = 0;
    DecodeAudio(&decoder, adpcm.data(), 9000, expected.data(), 48000, &produced);
    EXPECT_EQ(Bytes(frame.data, frame.data + frame.data_size), expected);
    // One byte alone completes no group of three: no frame for it.
    EXPECT_EQ(ZKV_STD_GetOneFrame(handle.get(), &frame), 0);
    EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_NO_FRAME);
}

}  // namespace
}  // namespace framegate_test
