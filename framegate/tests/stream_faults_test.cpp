// Streams that are not clean: bytes that are no packet pushed between packets, streams joined
// between key frames or opening with audio, a picture of another size than the header's, and
// video that cannot decode. Also the debugger lines and the frame record's times.
#include <gtest/gtest.h>

#include <regex>

#include "framegate_fixture.h"
#include "testing/h264/h264_test_encoder.h"
#include "testing/debug_capture.h"
#include "testing/packet_builder.h"
#include "zkv/packet_reader.h"

namespace framegate_test {
namespace {

using testing_support::DebugCapture;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Bytes> Pictures(const std::vector<Frame>& frames) {
    std::vector<Bytes> pictures;
    for (const auto& f : frames)
        if (f.kind == ZKV_STD_FRAME_VIDEO) pictures.push_back(f.data);
    return pictures;
}

// Between two runs of packets: a stream header, a motion block, garbage whose length is no
// multiple of four, and a header with a length no ring can hold. Every packet around them still
// decodes, exactly as in the clean stream.
TEST(FramegateStreamFaults, BytesThatAreNoPacketAreSteppedOver) {
    const EncodedStream stream = CardStream(352, 288, 30);
    ASSERT_EQ(stream.video.size(), 30u);
    const Bytes head = StreamHead(stream);
    const auto clean = Pictures(Drain(Handle(Join({head, Packets(stream, true)}), 1 << 20).get()));
    ASSERT_EQ(clean.size(), 30u);

    ZKV_MOTION_BITMAP motion{};
    for (auto& row : motion.rows) row = 0x3FFFFF;
    testing_support::PacketStreamBuilder junk;
    testing_support::PacketFields huge;
    huge.frame_type = ZKV_FRAME_TYPE_I;
    Bytes oversize = testing_support::MakePacket(huge, Bytes(8, 1));
    zkv::StoreU32(oversize.data() + 40, 0xFFFFFFF0u);
    junk.Raw(head).Motion(motion).Raw(testing_support::Garbage(81, 1)).Raw(oversize);
    const Bytes stream_bytes =
        Join({Packets(stream, true, 0, 10), junk.bytes(), Packets(stream, true, 10, 10),
              junk.bytes(), Packets(stream, true, 20, 10)});
    // Pushed in small chunks, so that the junk arrives in pieces too.
    const auto frames = DecodeChunked(head, stream_bytes,
                                      testing_support::FixedChunks(stream_bytes.size(), 61), false);
    EXPECT_EQ(Pictures(frames), clean);
}

// A stream joined between key frames: the pictures before the first key frame give no frame
// (never a zeroed picture), and decoding starts at the key frame.
TEST(FramegateStreamFaults, AStreamJoinedBetweenKeyFramesStartsAtTheNextOne) {
    const EncodedStream stream = CardStream(352, 288, 25, true, 10);
    ASSERT_EQ(stream.types[10], static_cast<std::uint32_t>(ZKV_FRAME_TYPE_I));
    Handle handle(StreamHead(stream), 1 << 20);
    const Bytes first = Packets(stream, false, 4, 6);  // P pictures 4 to 9
    ASSERT_EQ(ZKV_STD_InputData(handle.get(), first.data(), static_cast<int>(first.size())), 1);
    ZKV_STD_FRAME frame{};
    EXPECT_EQ(ZKV_STD_GetOneFrame(handle.get(), &frame), 0);
    EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_NO_FRAME);
    const Bytes rest = Packets(stream, false, 10);
    ASSERT_EQ(ZKV_STD_InputData(handle.get(), rest.data(), static_cast<int>(rest.size())), 1);
    const auto frames = Drain(handle.get());
    auto reference = zkv::h264::testing::ReferenceDecoder::Open();
    std::vector<Bytes> expected;
    for (std::size_t i = 10; i < stream.video.size(); ++i)
        if (reference->Decode(stream.video[i])) expected.push_back(reference->picture());
    EXPECT_EQ(Pictures(frames), expected);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].frame_index, 0u);
}

// Audio decoded ahead of the first picture does not keep the pictures from decoding.
TEST(FramegateStreamFaults, AStreamThatOpensWithAudioDecodesItsPictures) {
    const EncodedStream stream = CardStream(352, 288, 12);
    testing_support::PacketStreamBuilder audio;
    for (int i = 0; i < 5; ++i) audio.Audio(stream.audio[0], stream.Timestamp(0));
    Handle handle(Join({StreamHead(stream), audio.bytes(), Packets(stream, true)}), 1 << 20);
    ZKV_STD_SetSkipAudio(handle.get(), 0);
    const auto frames = Drain(handle.get());
    ASSERT_GE(frames.size(), 17u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frames[i].kind, static_cast<std::uint32_t>(ZKV_STD_FRAME_AUDIO));
    EXPECT_EQ(Pictures(frames).size(), 12u);
}

// A stream whose pictures are not of the header's size: each picture is refused as a decode
// error, and nothing is written past the picture buffer (AddressSanitizer watches it).
TEST(FramegateStreamFaults, APictureOfAnotherSizeIsRefused) {
    const EncodedStream stream = CardStream(704, 576, 3);
    for (auto [width, height] : {std::pair{352u, 288u}, std::pair{1408u, 1152u}}) {
        SCOPED_TRACE(width);
        Handle handle(
            testing_support::MakeStreamHead(testing_support::CardStreamInfo(width, height)));
        const Bytes packets = Packets(stream, false);
        ASSERT_EQ(ZKV_STD_InputData(handle.get(), packets.data(), static_cast<int>(packets.size())),
                  1);
        ZKV_STD_FRAME frame{};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ZKV_STD_GetOneFrame(handle.get(), &frame), 0);
            EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_DECODE);
        }
        EXPECT_EQ(ZKV_STD_GetOneFrame(handle.get(), &frame), 0);
        EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_NO_FRAME);
    }
}

// Video payloads that are no H.264 (empty, noise) are decode errors; the packets are consumed
// and the good pictures behind them still come.
TEST(FramegateStreamFaults, UndecodableVideoIsAnErrorAndIsConsumed) {
    const EncodedStream stream = CardStream(352, 288, 4);
    testing_support::PacketStreamBuilder bad;
    bad.Video(ZKV_FRAME_TYPE_P, Bytes{}, 0, 352, 288);
    Handle handle(Join({StreamHead(stream), Packets(stream, false, 0, 2), bad.bytes(),
                        Packets(stream, false, 2, 2)}));
    int error = 0;
    auto frames = Drain(handle.get(), &error);
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(error, ZKV_STD_ERR_DECODE);
    frames = Drain(handle.get(), &error);
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(error, ZKV_STD_ERR_NO_FRAME);
}

TEST(FramegateStreamFaults, DebuggerLines) {
    const EncodedStream stream = CardStream(352, 288, 1);
    testing_support::PacketStreamBuilder builder;
    testing_support::PacketFields other;
    other.frame_type = ZKV_FRAME_TYPE_UNKNOWN;
    builder.Audio(stream.audio[0], 0x100000005ull)
        .Packet(other, Bytes(4, 0))
        .Video(ZKV_FRAME_TYPE_I, stream.video[0], 0xFFFFFFFEull, 352, 288);
    Handle handle(testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288)));
    DebugCapture debug;
    ASSERT_EQ(ZKV_STD_InputData(handle.get(), builder.bytes().data(),
                                static_cast<int>(builder.bytes().size())),
              1);
    ZKV_STD_FRAME frame{};
    ASSERT_EQ(ZKV_STD_GetOneFrame(handle.get(), &frame), 1);
    const auto lines = debug.Lines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "InputData\n");
    EXPECT_EQ(lines[1], "GetOneFrame\n");
    EXPECT_EQ(lines[2], "Current Time A= [520]\n");
    EXPECT_EQ(lines[3], "SkipAudioData\n");
    EXPECT_EQ(lines[4], "SkipOtherData\n");
    EXPECT_EQ(lines[5], "Current Time V= [-220]\n");
    EXPECT_EQ(lines[6], "InputVideoData\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        lines[7], match, std::regex(R"(DecodeVideoData \[Count : (\d+)\] \[Size : (\d+)\]\n)")));
    EXPECT_EQ(std::stoul(match[2]), stream.video[0].size());
    // The count is shared by every handle and goes up by one per decode.
    const unsigned long count = std::stoul(match[1]);
    Handle other_handle(
        Join({testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288)),
              builder.bytes()}));
    debug.Clear();
    ASSERT_EQ(ZKV_STD_GetOneFrame(other_handle.get(), &frame), 1);
    EXPECT_EQ(debug.Count("DecodeVideoData [Count : " + std::to_string(count + 1) +
                          "] [Size : " + std::to_string(stream.video[0].size()) + "]\n"),
              1);

    // A picture that fails says so.
    testing_support::PacketStreamBuilder bad;
    bad.Video(ZKV_FRAME_TYPE_P, Bytes(16, 0x55), 0, 352, 288);
    ZKV_STD_InputData(handle.get(), bad.bytes().data(), static_cast<int>(bad.bytes().size()));
    debug.Clear();
    EXPECT_EQ(ZKV_STD_GetOneFrame(handle.get(), &frame), 0);
    EXPECT_EQ(debug.Count("FALSE to InputVideoData\n"), 1);
}

// Times: `elapsed` counts 1/64 s from the first frame (even one stamped 0) in 64-bit arithmetic;
// `time` is the timestamp as a UTC FILETIME, zeroed when it has no calendar time.
TEST(FramegateStreamFaults, FrameTimes) {
    const EncodedStream stream = CardStream(176, 144, 4);
    struct Stamp {
        std::uint64_t timestamp;
        std::uint32_t elapsed;
    };
    const Stamp stamps[] = {
        {0, 0},
        {10000000, 64},                              // one second
        {10000000ull * 3600 * 24, 64u * 3600 * 24},  // a day: past 32-bit ticks
        {0x8000000000000000ull, 0xFFFFFFFFu},        // no calendar time; capped
    };
    testing_support::PacketStreamBuilder builder;
    for (std::size_t i = 0; i < 4; ++i)
        builder.Video(stream.types[i], stream.video[i], stamps[i].timestamp, 176, 144);
    Handle handle(Join({testing_support::MakeStreamHead(testing_support::CardStreamInfo(176, 144)),
                        builder.bytes()}));
    const auto frames = Drain(handle.get());
    ASSERT_EQ(frames.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(frames[i].elapsed, stamps[i].elapsed) << i;
    EXPECT_EQ(frames[0].time.wYear, 1601);
    EXPECT_EQ(frames[0].time.wMonth, 1);
    EXPECT_EQ(frames[0].time.wDay, 1);
    EXPECT_EQ(frames[0].time.wDayOfWeek, 1);  // a Monday
    EXPECT_EQ(frames[2].time.wDay, 2);
    const ZKV_STD_TIME zero{};
    EXPECT_EQ(std::memcmp(&frames[3].time, &zero, sizeof zero), 0);

    // A stream stamped in 2024.
    Handle dated(Join({StreamHead(stream), Packets(stream, false, 0, 1)}));
    const auto dated_frames = Drain(dated.get());
    ASSERT_EQ(dated_frames.size(), 1u);
    EXPECT_EQ(dated_frames[0].time.wYear, 2024);
    EXPECT_EQ(dated_frames[0].time.wMonth, 1);
    EXPECT_EQ(dated_frames[0].time.wDay, 1);
    EXPECT_EQ(dated_frames[0].time.wHour, 0);
}

}  // namespace
}  // namespace framegate_test
