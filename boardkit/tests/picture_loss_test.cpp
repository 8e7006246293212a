// Pictures the board dropped from a capturing channel, seen by the stream reader as device times
// that step over frame slots: the count per channel at the rate last sent to the DSP, and the
// debug line said where the reader sees the gap. Records of channels that do not capture, and
// records without a picture, count nothing; each capture start begins a new count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel_probe.h"
#include "board_sdk.h"
#include "device_manager.h"
#include "picture_loss.h"
#include "primary_thread.h"
#include "testing/debug_capture.h"
#include "zkv/capture.h"

namespace boardkit_test {
namespace {

using namespace boardkit;

constexpr std::uint32_t kSkip = 0xFFFFFFFFu;

struct Rec {
    std::uint32_t channel;
    std::uint32_t tick;
    bool picture = true;
};

// A read block of four records (skip records fill it up), each picture 16 bytes of video.
std::vector<BYTE> Block(std::vector<Rec> records) {
    while (records.size() < 4) records.push_back({kSkip, 0, false});
    std::vector<BYTE> b(8, 0);
    for (const Rec& r : records) {
        ZKV_CAPTURE_RECORD fixed{};
        fixed.board_channel = r.channel;
        fixed.video_tick = r.tick;
        std::size_t size = ZKV_CAPTURE_RECORD_SIZE;
        if (r.picture) {
            fixed.video_present = 1;
            fixed.video_length = 16;
            fixed.video_offset = ZKV_CAPTURE_RECORD_SIZE;
            size += 16;
        }
        fixed.record_length = static_cast<std::uint32_t>(size);
        const std::size_t at = b.size();
        b.resize(at + size, 0);
        std::memcpy(b.data() + at, &fixed, sizeof fixed);
    }
    return b;
}

class PictureLoss : public ::testing::Test {
  protected:
    void SetUp() override {
        pal_ = ProcessSdk().PalStandard();
        ProcessSdk().SetPalStandard(1);
        for (int k = 0; k < 4; ++k) board_.m_Channels[k].SetCaptureIndex(20 + k);
        Capture(0, true);
        Capture(1, true);
    }
    void TearDown() override { ProcessSdk().SetPalStandard(pal_); }
    void Capture(int k, bool on) {
        Probe(board_.m_Channels[k]).capture_running().store(on ? 1 : 0);
    }
    void Read(std::vector<Rec> records) {
        ProcessReadBlock(board_, Block(std::move(records)), 2,
                         [](int, const ZKV_CAPTURE_RECORD*) { return 0; });
    }
    std::uint64_t Lost(int k) { return board_.m_Channels[k].PictureLoss().lost(); }
    int Lines(const std::string& prefix) {
        int n = 0;
        for (const std::string& line : debug_.Lines()) n += line.rfind(prefix, 0) == 0;
        return n;
    }

    int pal_ = 0;
    testing_support::DebugCapture debug_;
    CDeviceManager board_;
};

// A PAL frame is 1310.72 device ticks.
std::uint32_t Tick(int frame) {
    return static_cast<std::uint32_t>(frame * 32768LL / 25);
}

TEST_F(PictureLoss, GapsInAChannelsDeviceTimesAreCountedAndSaid) {
    Read({{0, Tick(0)}, {1, Tick(0)}});
    Read({{0, Tick(1)}, {1, Tick(1)}});
    Read({{0, Tick(4)}, {1, Tick(2)}});  // channel 0 skipped frames 2 and 3
    Read({{0, Tick(5)}, {1, Tick(3)}});
    EXPECT_EQ(Lost(0), 2u);
    EXPECT_EQ(Lost(1), 0u);
    EXPECT_EQ(debug_.Count("[ZKVSDK]channel 20 lost 2 pictures before device time " +
                           std::to_string(Tick(4)) + "!!\n"),
              1);
    EXPECT_EQ(Lines("[ZKVSDK]channel"), 1);
}

TEST_F(PictureLoss, TheCountFollowsTheFrameRateAndTheStandard) {
    struct RateCase {
        const char* name;
        int rate;
        int pal;
        std::uint32_t step;  // ticks between the two pictures
        std::uint64_t lost;
    };
    const RateCase cases[] = {
        {"5 a second: a fifth of a second is one frame", 5, 1, 32768 / 5, 0},
        {"5 a second: two fifths skip one", 5, 1, 2 * 32768 / 5, 1},
        {"above the full rate is the full rate", 60, 1, 2 * 1311, 1},
        {"0 is the full rate", 0, 1, 1311, 0},
        {"NTSC's full rate is 30", 30, 0, 3 * 1092, 2},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        PictureLossMonitor monitor;
        monitor.SetFrameRate(c.rate);
        EXPECT_EQ(monitor.Observe(1000, c.pal == 1), 0u);
        EXPECT_EQ(monitor.Observe(1000 + c.step, c.pal == 1), c.lost);
        EXPECT_EQ(monitor.lost(), c.lost);
    }
}

TEST_F(PictureLoss, WrapsBackwardTicksAndPausesAreNoLoss) {
    // The device clock wraps at 2^32: a step across it is a small step.
    const std::uint32_t near_end = 0xFFFFFFFFu - 500;
    Read({{0, near_end}});
    Read({{0, near_end + 1311}});
    EXPECT_EQ(Lost(0), 0u);
    // A tick that goes back (here to before the last one, 810 past the wrap) starts the count
    // again.
    Read({{0, 200}});
    Read({{0, 200 + 1311}});
    EXPECT_EQ(Lost(0), 0u);
    // While the channel does not capture nothing counts, and its first picture after a new
    // start is no gap however long the pause.
    Capture(0, false);
    Read({{0, 100000}});
    Capture(0, true);
    Read({{0, 900000}});
    Read({{0, 900000 + 1311}});
    EXPECT_EQ(Lost(0), 0u);
    // Records without a picture and closed channels are not looked at.
    Read({{0, 2000000, false}});
    Read({{0, 900000 + 2 * 1311}});
    Probe(board_.m_Channels[2]).capture_running().store(1);
    board_.m_Channels[2].SetCaptureIndex(-1);
    Read({{2, 0}});
    Read({{2, 50000}});
    EXPECT_EQ(Lost(0), 0u);
    EXPECT_EQ(Lost(2), 0u);
    EXPECT_EQ(Lines("[ZKVSDK]channel"), 0);
}

TEST_F(PictureLoss, ACaptureStartBeginsANewCountAlsoWhenTheChannelWasClosed) {
    Read({{0, Tick(0)}});
    Read({{0, Tick(1)}});
    // Closed: the reader sees none of the channel's records, so nothing tells it of the pause
    // but the capture start.
    board_.m_Channels[0].SetCaptureIndex(-1);
    Read({{0, Tick(50)}});
    board_.m_Channels[0].SetCaptureIndex(20);
    board_.m_Channels[0].PictureLoss().CaptureStarted();
    Read({{0, Tick(200)}});
    Read({{0, Tick(201)}});
    EXPECT_EQ(Lost(0), 0u);
    // Within the new capture a skipped slot counts as before.
    Read({{0, Tick(203)}});
    EXPECT_EQ(Lost(0), 1u);
    EXPECT_EQ(Lines("[ZKVSDK]channel"), 1);
}

}  // namespace
}  // namespace boardkit_test
