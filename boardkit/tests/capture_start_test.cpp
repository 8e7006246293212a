// A capture started right after the boot of the default card (one simulated board): once the
// first pictures come, every channel's pictures reach the application one frame period apart,
// also while the loop of new settings is being made, and the board is never late. The card's
// encoder is held so that its loops take as long as the test wants, and after the boot the clock
// is a manual one that the test moves one frame at a time: no outcome depends on how fast the
// machine is. Time that passes while the channels are closed between two captures is no loss.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "packet_collector.h"
#include "stream_forwarder.h"
#include "zkv/boardkit.h"
#include "zkv/packet_stream.h"

namespace boardkit_test {
namespace {

using namespace std::chrono_literals;

constexpr int kChannels = 4;
constexpr std::uint64_t kFrameMs = 40;                      // PAL, 25 pictures a second
constexpr std::uint64_t kFramePeriod = 400000;              // the same in 100-ns units
constexpr std::uint64_t kTickUnits = 10000000 / 32768 + 1;  // one device tick, rounded up

bool IsVideo(int type) {
    return type == ZKV_FRAME_TYPE_I || type == ZKV_FRAME_TYPE_P || type == ZKV_FRAME_TYPE_B;
}

// Polls `done` in real time until it holds or a generous bound passes.
template <typename F>
bool Eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class CaptureStart : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        boardkit::ProcessSdk().SetPalStandard(1);
        cardsim::ForgetLoops();
    }
    void TearDown() override {
        boardkit::RegisterStreamCallback(nullptr, nullptr);
        BoardFixture::TearDown();
    }

    // From the boot's automatic clock to a manual one that starts ahead of it; at the end the
    // automatic clock is moved on to the manual one's time, so that time never goes back.
    class ManualClock {
      public:
        explicit ManualClock(testing_support::VirtualClockScope& automatic)
            : automatic_(automatic),
              manual_(platform::VirtualClock::Mode::kManual, automatic.Now() + 60000) {}
        ~ManualClock() { automatic_.clock().AdvanceTo(manual_.Now()); }
        void Advance(std::uint64_t ms) { manual_.Advance(ms); }

      private:
        testing_support::VirtualClockScope& automatic_;
        testing_support::VirtualClockScope manual_;
    };

    // Moves the clock one frame on and waits until every channel has one more picture.
    void Step(ManualClock& clock) {
        std::vector<int> before(kChannels);
        for (int n = 0; n < kChannels; ++n) before[n] = collector_.VideoCount(n);
        clock.Advance(kFrameMs);
        ASSERT_TRUE(Eventually([&] {
            for (int n = 0; n < kChannels; ++n)
                if (collector_.VideoCount(n) <= before[n]) return false;
            return true;
        })) << "no picture after a frame";
        for (int n = 0; n < kChannels; ++n) ASSERT_EQ(collector_.VideoCount(n), before[n] + 1);
    }

    // The time stamps of a channel's pictures, and the numbers of its key frames among them.
    struct Pictures {
        std::vector<std::uint64_t> times;
        std::vector<int> keys;
    };
    Pictures PicturesOf(int channel) {
        Pictures p;
        std::lock_guard guard(collector_.lock);
        for (const Packet& packet : collector_.channels[channel]) {
            if (!IsVideo(packet.type)) continue;
            if (packet.type == ZKV_FRAME_TYPE_I) p.keys.push_back(static_cast<int>(p.times.size()));
            p.times.push_back(packet.header().timestamp);
        }
        return p;
    }

    // No gap: each picture one frame period (to a device tick) after the one before.
    static void ExpectNoGap(const Pictures& p) {
        for (std::size_t i = 1; i < p.times.size(); ++i) {
            const std::uint64_t gap = p.times[i] - p.times[i - 1];
            EXPECT_GE(gap, kFramePeriod - kTickUnits) << "picture " << i;
            EXPECT_LE(gap, kFramePeriod + kTickUnits) << "picture " << i;
        }
    }

    static void ExpectNeverLate() {
        const cardsim::StreamStats stats = cardsim::StreamStatistics(0);
        for (int k = 0; k < kChannels; ++k) {
            EXPECT_EQ(stats.late[k], 0u) << "board channel " << k;
            EXPECT_EQ(stats.dropped[k], 0u) << "board channel " << k;
        }
    }

    Collector collector_;
};

TEST_F(CaptureStart, PicturesComeEveryFrameFromTheFirstOneAndWhileNewSettingsAreEncoded) {
    cardsim::HoldEncoder(true);
    ASSERT_EQ(Init(), kChannels);
    ManualClock clock(clock_);
    // Capture starts at once on every channel.
    boardkit::RegisterStreamCallback(Collect, &collector_);
    std::vector<ZKV_CHANNEL_HANDLE> handles;
    for (int n = 0; n < kChannels; ++n) {
        handles.push_back(ZKV_ChannelOpen(static_cast<unsigned>(n)));
        ASSERT_NE(handles.back(), ZKV_NO_CHANNEL);
        ASSERT_EQ(ZKV_StartVideoCapture(handles.back()), ZKV_OK);
    }
    // The four channels' loops are made one by one while time passes: no picture before the
    // last of them (a later first picture is no gap).
    ASSERT_TRUE(Eventually([] { return cardsim::WaitingEncodes() == kChannels; }));
    for (int made = 0; made < kChannels; ++made) {
        for (int n = 0; n < kChannels; ++n) EXPECT_EQ(collector_.VideoCount(n), 0) << n;
        clock.Advance(kFrameMs);
        cardsim::AllowEncodes(1);
        ASSERT_TRUE(Eventually([&] { return cardsim::WaitingEncodes() == kChannels - 1 - made; }));
    }
    ASSERT_TRUE(Eventually([&] {
        for (int n = 0; n < kChannels; ++n)
            if (collector_.VideoCount(n) == 0) return false;
        return true;
    }));
    // Three seconds from the first picture on.
    for (int frame = 1; frame < 75; ++frame) ASSERT_NO_FATAL_FAILURE(Step(clock));
    for (int n = 0; n < kChannels; ++n) {
        SCOPED_TRACE("channel " + std::to_string(n));
        {
            std::lock_guard guard(collector_.lock);
            const std::vector<Packet>& packets = collector_.channels[n];
            ASSERT_GE(packets.size(), 2u);
            EXPECT_EQ(packets[0].type, ZKV_FRAME_TYPE_FILE_HEADER);
            EXPECT_EQ(packets[1].type, ZKV_FRAME_TYPE_I);
        }
        const Pictures p = PicturesOf(n);
        EXPECT_EQ(p.times.size(), 75u);
        ExpectNoGap(p);
    }
    ExpectNeverLate();

    // Ten pictures a group on channel 0 needs a loop of its own; it takes two seconds to make,
    // and the stream goes on meanwhile.
    ASSERT_EQ(ZKV_SetIBPMode(handles[0], 10, 0, 0, 25), ZKV_OK);
    for (int frame = 0; frame < 50; ++frame) ASSERT_NO_FATAL_FAILURE(Step(clock));
    EXPECT_EQ(cardsim::WaitingEncodes(), 1);
    cardsim::HoldEncoder(false);
    ASSERT_TRUE(cardsim::WaitForEncoder(60000));
    for (int frame = 0; frame < 50; ++frame) ASSERT_NO_FATAL_FAILURE(Step(clock));
    for (int n = 0; n < kChannels; ++n) {
        SCOPED_TRACE("channel " + std::to_string(n));
        const Pictures p = PicturesOf(n);
        EXPECT_EQ(p.times.size(), 175u);
        ExpectNoGap(p);
    }
    ExpectNeverLate();
    // The new groups came after the loop was made: the last key frames are ten pictures apart.
    const Pictures zero = PicturesOf(0);
    ASSERT_GE(zero.keys.size(), 3u);
    EXPECT_EQ(zero.keys[zero.keys.size() - 1] - zero.keys[zero.keys.size() - 2], 10);
    EXPECT_EQ(zero.keys[zero.keys.size() - 2] - zero.keys[zero.keys.size() - 3], 10);
    for (ZKV_CHANNEL_HANDLE h : handles) EXPECT_EQ(ZKV_StopVideoCapture(h), ZKV_OK);
}

TEST_F(CaptureStart, TimeThatPassesWhileTheChannelsAreClosedIsNoLoss) {
    // As an application's Stop and Play: capture stops and the channels close, 8 s pass, the
    // channels open and capture starts again. The stream reader sees no record of a closed
    // channel, so only the capture start can tell the loss monitor that a new count begins.
    ASSERT_EQ(Init(), kChannels);
    ManualClock clock(clock_);
    boardkit::RegisterStreamCallback(Collect, &collector_);
    // Moves the clock a frame at a time, each time once the board delivered the frame's block
    // and the reader waits for the next one (so the board never drops a frame), until every
    // channel has a picture more than `before`.
    const auto frame = [&] {
        const std::uint64_t blocks = cardsim::StreamStatistics(0).blocks;
        clock.Advance(kFrameMs);
        return Eventually([&] {
            return cardsim::StreamStatistics(0).blocks > blocks && cardsim::PendingReads(0) > 0;
        });
    };
    const auto step_until_pictures = [&](const std::vector<int>& before) {
        for (int n = 0; n < 200; ++n) {
            bool all = true;
            for (int k = 0; k < kChannels; ++k) all = all && collector_.VideoCount(k) > before[k];
            if (all) return true;
            if (!frame()) return false;
        }
        // The last block's pictures may still be on their way to the callback.
        return Eventually([&] {
            for (int n = 0; n < kChannels; ++n)
                if (collector_.VideoCount(n) <= before[n]) return false;
            return true;
        });
    };
    const auto counts = [&] {
        std::vector<int> c(kChannels);
        for (int n = 0; n < kChannels; ++n) c[n] = collector_.VideoCount(n);
        return c;
    };
    const auto open_and_capture = [&] {
        std::vector<ZKV_CHANNEL_HANDLE> handles;
        for (int n = 0; n < kChannels; ++n) {
            handles.push_back(ZKV_ChannelOpen(static_cast<unsigned>(n)));
            EXPECT_NE(handles.back(), ZKV_NO_CHANNEL);
            EXPECT_EQ(ZKV_StartVideoCapture(handles.back()), ZKV_OK);
        }
        return handles;
    };

    std::vector<ZKV_CHANNEL_HANDLE> handles = open_and_capture();
    ASSERT_TRUE(cardsim::WaitForEncoder(60000));
    ASSERT_TRUE(step_until_pictures(counts()));
    for (int frame = 0; frame < 25; ++frame) ASSERT_TRUE(step_until_pictures(counts()));
    for (ZKV_CHANNEL_HANDLE h : handles) {
        EXPECT_EQ(ZKV_StopVideoCapture(h), ZKV_OK);
        EXPECT_EQ(ZKV_ChannelClose(h), ZKV_OK);
    }
    // The board goes on delivering the channels' records meanwhile; the reader passes them by.
    for (int n = 0; n < 200; ++n) ASSERT_TRUE(frame());
    handles = open_and_capture();
    // Pictures again on every channel (from their next key frames), a second of them.
    ASSERT_TRUE(step_until_pictures(counts()));
    for (int frame = 0; frame < 25; ++frame) ASSERT_TRUE(step_until_pictures(counts()));
    for (const std::string& line : debug_.Lines())
        EXPECT_EQ(line.find(" lost "), std::string::npos) << line;
    for (int n = 0; n < kChannels; ++n)
        EXPECT_EQ(Channel(handles[static_cast<std::size_t>(n)])->PictureLoss().lost(), 0u) << n;
    ExpectNeverLate();
    for (ZKV_CHANNEL_HANDLE h : handles) EXPECT_EQ(ZKV_StopVideoCapture(h), ZKV_OK);
}

}  // namespace
}  // namespace boardkit_test
