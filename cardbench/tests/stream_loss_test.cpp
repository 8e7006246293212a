// The demo's per-channel count of delivered packets and of pictures lost before the callback
// (video times that step over frame slots), and the summary lines that print them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stream_loss.h"
#include "zkv/packet_stream.h"

namespace cardbench_test {
namespace {

using cardbench::StreamLossCounter;

constexpr std::uint64_t kFrame = 400'000;  // 1/25 s in 100 ns

std::vector<std::uint8_t> Picture(int type, std::uint64_t time) {
    ZKV_FRAME_HEADER h{};
    h.magic = ZKV_FRAME_MAGIC;
    h.frame_type = static_cast<std::uint32_t>(type);
    h.timestamp = time;
    h.payload_length = 4;
    std::vector<std::uint8_t> bytes(sizeof h + 4, 0);
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

void Feed(StreamLossCounter& counter, int channel, int type, std::uint64_t time) {
    const std::vector<std::uint8_t> p = Picture(type, time);
    counter.Count(channel, p.data(), static_cast<int>(p.size()), type);
}

void Header(StreamLossCounter& counter, int channel) {
    std::vector<std::uint8_t> head(ZKV_FILE_HEADER_SIZE, 0);
    std::memcpy(head.data(), "VEXA", 4);
    counter.Count(channel, head.data(), static_cast<int>(head.size()), ZKV_FRAME_TYPE_FILE_HEADER);
}

struct LossCase {
    const char* name;
    std::vector<std::uint64_t> frames;  // picture times in frame slots (times 1/25 s)
    std::uint64_t lost;
};

TEST(StreamLoss, PicturesLostAreTheFrameSlotsThePictureTimesStepOver) {
    const std::vector<LossCase> cases = {
        {"every slot", {0, 1, 2, 3, 4}, 0},
        {"one slot missing", {0, 1, 3, 4}, 1},
        {"three then two missing", {10, 14, 15, 18}, 5},
        {"a time that goes back starts over", {5, 6, 2, 3}, 0},
        {"the same time twice", {5, 5, 6}, 0},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamLossCounter counter(25);
        Header(counter, 3);
        for (std::uint64_t f : c.frames) Feed(counter, 3, ZKV_FRAME_TYPE_P, f * kFrame);
        EXPECT_EQ(counter.PicturesLost(3), c.lost);
        EXPECT_EQ(counter.PacketsDelivered(3), c.frames.size() + 1);
        EXPECT_EQ(counter.PicturesLost(2), 0u);
    }
}

TEST(StreamLoss, AudioMotionAndNewStreamsAreNotGaps) {
    StreamLossCounter counter(25);
    Header(counter, 0);
    Feed(counter, 0, ZKV_FRAME_TYPE_I, 0);
    Feed(counter, 0, ZKV_FRAME_TYPE_AUDIO, 50 * kFrame);      // audio times are not looked at
    Feed(counter, 0, ZKV_FRAME_TYPE_B, kFrame + kFrame / 4);  // a little late: the same slot
    // A new capture: its stream header, then pictures far later than the last one.
    Header(counter, 0);
    Feed(counter, 0, ZKV_FRAME_TYPE_I, 900 * kFrame);
    Feed(counter, 0, ZKV_FRAME_TYPE_P, 901 * kFrame);
    EXPECT_EQ(counter.PicturesLost(0), 0u);
    EXPECT_EQ(counter.PacketsDelivered(0), 7u);

    // A short block and a channel outside the table are skipped without harm.
    const std::uint8_t stub[8] = {};
    counter.Count(0, stub, sizeof stub, ZKV_FRAME_TYPE_P);
    counter.Count(0, nullptr, 100, ZKV_FRAME_TYPE_P);
    counter.Count(16, stub, sizeof stub, ZKV_FRAME_TYPE_P);
    counter.Count(-1, stub, sizeof stub, ZKV_FRAME_TYPE_P);
    EXPECT_EQ(counter.PicturesLost(0), 0u);
    EXPECT_EQ(counter.PacketsDelivered(16), 0u);
}

TEST(StreamLoss, TheSummaryPrintsALineForEachOpenChannel) {
    StreamLossCounter counter(25);
    Header(counter, 0);
    for (std::uint64_t f : {0, 1, 2, 5}) Feed(counter, 0, ZKV_FRAME_TYPE_P, f * kFrame);
    Header(counter, 1);
    char buffer[512] = {};
    std::FILE* out = fmemopen(buffer, sizeof buffer - 1, "w");
    ASSERT_NE(out, nullptr);
    cardbench::PrintStreamLoss(out, counter, 3);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer),
              "  channel 0: 5 packets delivered, 2 pictures lost\n"
              "  channel 1: 1 packets delivered, 0 pictures lost\n"
              "  channel 2: 0 packets delivered, 0 pictures lost\n");
}

}  // namespace
}  // namespace cardbench_test
