// The relay's output: the packet layout for each picture kind and part size, the shared fields
// and the process-wide counter; samples whose fields or packets do not fit are dropped with a
// debugger line and nothing is written past a buffer.
#include <atomic>
#include <functional>
#include <limits>

#include "relay_test_support.h"

namespace relay_test {
namespace {

// One layout case: the capture picture kind, the video and audio part sizes, and the frame type
// the video header must carry.
struct LayoutCase {
    std::uint8_t kind;
    std::size_t video, audio;
    std::uint32_t frame_type;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << "kind " << int(c.kind) << ", video " << c.video << ", audio " << c.audio;
}

class RelayLayout : public ::testing::TestWithParam<LayoutCase> {};

// Output layout: video header at 0, video bytes at 52, audio header at 52 + video, and audio bytes
// at 104 + video.
TEST_P(RelayLayout, PacketsFollowEachOtherWithSharedFields) {
    const LayoutCase c = GetParam();
    RelayRig rig;
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    SampleShape shape;
    shape.channel = 3;
    shape.kind = c.kind;
    shape.video = c.video;
    shape.audio = c.audio;
    shape.time = 0x123456789ull;
    // The counter is read just before the push; both headers of the pushed sample carry the next
    // value, before + 1.
    const std::int32_t before = streamrelay::CZKVFileTransporter::SampleCounter();
    ASSERT_EQ(rig.Push(shape), S_OK);
    ASSERT_TRUE(rig.sink().WaitForSamples(1));
    const auto received = rig.sink().Samples().at(0);
    // For the first case this is 104 + 1000 + 120 = 1224 bytes.
    ASSERT_EQ(received.actual, static_cast<LONG>(104 + c.video + c.audio));
    const BYTE* out = received.data.data();

    const auto video = zkv::LoadRecord<ZKV_CHANNEL_FRAME_HEADER>(out);
    const auto audio = zkv::LoadRecord<ZKV_CHANNEL_FRAME_HEADER>(out + 52 + c.video);
    EXPECT_EQ(Val(video.frame.frame_type), c.frame_type);
    EXPECT_EQ(Val(video.frame.payload_length), c.video);
    EXPECT_EQ(Val(audio.frame.frame_type), static_cast<std::uint32_t>(ZKV_FRAME_TYPE_AUDIO));
    EXPECT_EQ(Val(audio.frame.payload_length), c.audio);
    for (const auto& h : {video, audio}) {
        EXPECT_EQ(Val(h.frame.magic), ZKV_FRAME_MAGIC);
        EXPECT_EQ(Val(h.frame.key_offset), 0u);
        EXPECT_EQ(Val(h.frame.sequence), 0u);
        EXPECT_EQ(Val(h.frame.timestamp), shape.time);
        EXPECT_EQ(Val(h.frame.record_number), static_cast<std::uint64_t>(before + 1));
        EXPECT_EQ(Val(h.frame.width), 0);
        EXPECT_EQ(Val(h.frame.height), 0);
        EXPECT_EQ(Val(h.channel), 3u);
    }
    // The payloads are checked byte by byte against the patterns the sample was built with, so a
    // swapped or shifted offset shows up.
    for (std::size_t i = 0; i < c.video; ++i) ASSERT_EQ(out[52 + i], VideoByte(i)) << i;
    for (std::size_t i = 0; i < c.audio; ++i) ASSERT_EQ(out[104 + c.video + i], AudioByte(i)) << i;
}

// Kinds 0, 2 and 3 map to I, P and B, and kinds 1 and 5 map to unknown. The {1, 0, 0} case writes
// only the two headers. The last case builds an 8088-byte input sample whose 8144 bytes of packets
// still fit the 8192-byte output.
INSTANTIATE_TEST_SUITE_P(Kinds, RelayLayout,
                         ::testing::Values(LayoutCase{0, 1000, 120, ZKV_FRAME_TYPE_I},
                                           LayoutCase{2, 500, 0, ZKV_FRAME_TYPE_P},
                                           LayoutCase{3, 0, 240, ZKV_FRAME_TYPE_B},
                                           LayoutCase{5, 10, 10, ZKV_FRAME_TYPE_UNKNOWN},
                                           LayoutCase{1, 0, 0, ZKV_FRAME_TYPE_UNKNOWN},
                                           LayoutCase{0, 8192 - 48 - 104, 0, ZKV_FRAME_TYPE_I}));

// Both rigs draw record numbers from one process-wide counter, so pushes interleaved across the
// two instances are numbered first, first + 1, first + 2 in push order.
TEST(RelayCounter, TwoInstancesNumberFromOneCounter) {
    RelayRig a, b;
    ASSERT_EQ(a.Connect(), S_OK);
    ASSERT_EQ(b.Connect(), S_OK);
    ASSERT_EQ(a.Run(), S_OK);
    ASSERT_EQ(b.Run(), S_OK);
    ASSERT_EQ(a.Push({}), S_OK);
    ASSERT_EQ(b.Push({}), S_OK);
    ASSERT_EQ(a.Push({}), S_OK);
    ASSERT_TRUE(a.sink().WaitForSamples(2));
    ASSERT_TRUE(b.sink().WaitForSamples(1));
    auto number = [](const TestSink::Received& r) {
        return zkv::LoadRecord<ZKV_FRAME_HEADER>(r.data.data()).record_number;
    };
    const std::uint64_t first = number(a.sink().Samples()[0]);
    EXPECT_EQ(number(b.sink().Samples()[0]), first + 1);
    EXPECT_EQ(number(a.sink().Samples()[1]), first + 2);
}

// Damage laid over a well-formed sample; each must be dropped.
struct MalformedCase {
    const char* name;
    std::function<void(std::vector<BYTE>&)> damage;
};

void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

// Overwrites a 32-bit head field at a byte offset. In these cases 32 is the video length, 36 the
// audio length, 40 the video offset and 44 the audio offset.
void SetField(std::vector<BYTE>& bytes, std::size_t offset, std::uint32_t value) {
    zkv::StoreU32(bytes.data() + offset, value);
}

class RelayMalformed : public ::testing::TestWithParam<MalformedCase> {};

// The undamaged sample is 48 + 120 + 600 = 768 bytes, with audio at 48 and video at 168. Exactly
// one debugger line must appear, and it comes from the dropped sample.
TEST_P(RelayMalformed, IsDroppedWithADebuggerLine) {
    // The fixed 2048-byte sample size also makes the relay's output buffer 2048 bytes.
    RelayRig rig(CaptureType(2048));
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    testing_support::DebugCapture debug;
    SampleShape shape;
    shape.video = 600;
    shape.audio = 120;
    std::vector<BYTE> bytes = CaptureSample(shape);
    GetParam().damage(bytes);
    ASSERT_EQ(rig.PushBytes(bytes), S_OK);
    // A good sample behind it still goes through, so the bad one was not merely late.
    ASSERT_EQ(rig.Push(shape), S_OK);
    ASSERT_TRUE(rig.sink().WaitForSamples(1));
    EXPECT_EQ(rig.sink().Samples().size(), 1u);
    EXPECT_EQ(rig.sink().Samples()[0].actual, 104 + 600 + 120);
    ASSERT_EQ(debug.Lines().size(), 1u);
    EXPECT_EQ(debug.Lines()[0].rfind("ZKV File Transporter: sample dropped, ", 0), 0u)
        << debug.Lines()[0];
}

// ShorterThanTheHead leaves 47 bytes, one short of the 48-byte head; EmptySample leaves none.
INSTANTIATE_TEST_SUITE_P(
    Damage, RelayMalformed,
    ::testing::Values(MalformedCase{"ShorterThanTheHead", [](auto& b) { b.resize(47); }},
                      MalformedCase{"EmptySample", [](auto& b) { b.clear(); }},
                      MalformedCase{"VideoPastTheEnd", [](auto& b) { SetField(b, 32, 601 + 48); }},
                      MalformedCase{"VideoOffsetPastTheEnd",
                                    [](auto& b) { SetField(b, 40, 48 + 121); }},
                      MalformedCase{"AudioPastTheEnd", [](auto& b) { SetField(b, 36, 721); }},
                      MalformedCase{"OffsetWrapsIn32Bits",
                                    [](auto& b) {
                                        // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and look
                                        // in range.
                                        SetField(b, 40, 0xFFFFFFF0u);
                                        SetField(b, 32, 0x20);
                                    }},
                      MalformedCase{"LengthWrapsIn32Bits",
                                    [](auto& b) {
                                        // 48 + 0xFFFFFFF0 would wrap to 0x20 in 32 bits and look
                                        // in range.
                                        SetField(b, 44, 48);
                                        SetField(b, 36, 0xFFFFFFF0u);
                                    }},
                      MalformedCase{"PacketsLargerThanTheOutput",
                                    [](auto& b) {
                                        // 104 + 2000 bytes fit the input sample's 2048 only as 2000
                                        // repeated bytes: the head claims them, the output cannot
                                        // hold them.
                                        b.resize(2040);
                                        // Video at 48 for 1990 bytes ends at 2038, inside the
                                        // 2040-byte input, but 104 + 1990 = 2094 bytes of packets
                                        // exceed the 2048-byte output.
                                        SetField(b, 32, 1990);
                                        SetField(b, 40, 48);
                                        SetField(b, 36, 0);
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace relay_test
