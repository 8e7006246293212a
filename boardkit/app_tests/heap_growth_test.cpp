// A capturing application's heap over time, through the exports alone: sixteen simulated boards
// deliver every channel's stream into a callback that only counts (no preview, no recording),
// and after a warm-up the heap in use (glibc's count of allocated bytes) must not creep while
// some hundred thousand packets pass. The platform clock is virtual and moves one frame at a
// time, each once the frame before it has been delivered, so the run takes seconds. The capture
// engine's pool of packet memory keeps a few more blocks whenever more pictures of one size
// than ever before are in flight: a step now and then, in a few stretches of the run. Memory
// held per packet or per read instead raises the heap in every stretch, so the typical (median)
// stretch must stay flat and the whole run within a bound. Under the sanitizers the heap in use
// is their allocator's count of allocated bytes.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "testing/temp_registry.h"
#include "testing/virtual_clock.h"
#include "zkv/boardkit.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZKV_SANITIZER_HEAP 1
// The sanitizers' runtimes export it; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace heap_growth_test {
namespace {

using namespace std::chrono_literals;

constexpr int kBoards = 16;
constexpr int kChannels = kBoards * ZKV_CHANNELS_PER_BOARD;
constexpr std::uint64_t kFrameMs = 40;  // PAL, 25 pictures a second
// Twenty seconds of stream, so that every picture size of the card's loops has been in flight.
constexpr int kWarmUpFrames = 500;
constexpr int kStretchFrames = 100;  // some 12800 packets
constexpr int kStretches = 11;
// The card's former log of every stream read added 56 bytes a read, one read per board and
// frame: some 88 KiB a stretch here. Without it the median stretch moves by a few KiB.
constexpr long kStretchBound = 24 * 1024;
// The pool's steps over the whole run (up to some 150 KiB seen).
constexpr long kRunBound = 1024 * 1024;
// Waits are generous: CI machines may have two cores and run under load.
constexpr auto kPatience = 60s;

std::atomic<long> g_packets{0};
std::atomic<long> g_pictures[kChannels];

int CountPacket(int channel, std::uint8_t*, int, int type, void*) {
    g_packets.fetch_add(1, std::memory_order_relaxed);
    const bool picture =
        type == ZKV_FRAME_TYPE_I || type == ZKV_FRAME_TYPE_P || type == ZKV_FRAME_TYPE_B;
    if (picture && channel >= 0 && channel < kChannels)
        g_pictures[channel].fetch_add(1, std::memory_order_relaxed);
    return 0;
}

long HeapInUse() {
#ifdef ZKV_SANITIZER_HEAP
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long>(mallinfo2().uordblks);
#endif
}

class HeapGrowth : public ::testing::Test {
  protected:
    void SetUp() override {
        cardsim::ResetAll();
        ASSERT_TRUE(cardsim::SetBoardCount(kBoards));
    }
    void TearDown() override {
        ZKV_RegisterStreamDirectReadCallback(nullptr, nullptr);
        if (manual_) {
            // The take-down waits on the clock, which must move by itself again; time never
            // goes back, so the boot's clock takes up the manual one's time.
            automatic_.clock().AdvanceTo(manual_->Now());
            manual_.reset();
        }
        ZKV_DeInitDSPs();
        cardsim::ResetAll();
    }

    // From here on the clock moves only by Frame.
    void TakeOverTheClock() {
        manual_.emplace(platform::VirtualClock::Mode::kManual, automatic_.Now() + 1000);
    }
    // One frame on; true once every board has served it and every channel whose stream has
    // begun (with its first key frame) has delivered its picture of it.
    bool Frame() {
        long pictures[kChannels];
        for (int c = 0; c < kChannels; ++c) pictures[c] = g_pictures[c].load();
        std::uint64_t blocks[kBoards];
        for (int b = 0; b < kBoards; ++b) blocks[b] = cardsim::StreamStatistics(b).blocks;
        manual_->Advance(kFrameMs);
        const auto done = [&] {
            for (int b = 0; b < kBoards; ++b)
                if (cardsim::StreamStatistics(b).blocks <= blocks[b]) return false;
            for (int c = 0; c < kChannels; ++c)
                if (pictures[c] > 0 && g_pictures[c].load() <= pictures[c]) return false;
            return true;
        };
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(200us);
        }
        return true;
    }

    testing_support::TempRegistry registry_;
    // The boot's sleeps pass at once on this one; the manual one takes over for the stream.
    testing_support::VirtualClockScope automatic_;
    std::optional<testing_support::VirtualClockScope> manual_;
};

TEST_F(HeapGrowth, TheHeapStaysFlatWhilePacketsPass) {
    EXPECT_EQ(ZKV_SetDefaultVideoStandard(ZKV_STANDARD_PAL), ZKV_OK);
    ASSERT_EQ(ZKV_InitDSPs(), kChannels);
    std::vector<ZKV_CHANNEL_HANDLE> channels;
    for (int n = 0; n < kChannels; ++n) {
        channels.push_back(ZKV_ChannelOpen(static_cast<unsigned>(n)));
        ASSERT_NE(channels.back(), ZKV_NO_CHANNEL) << n;
    }
    ASSERT_TRUE(cardsim::WaitForEncoder(60000));
    TakeOverTheClock();
    g_packets = 0;
    for (std::atomic<long>& count : g_pictures) count = 0;
    ASSERT_EQ(ZKV_RegisterStreamDirectReadCallback(&CountPacket, nullptr), ZKV_OK);
    for (ZKV_CHANNEL_HANDLE c : channels) ASSERT_EQ(ZKV_StartVideoCapture(c), ZKV_OK);
    for (int f = 0; f < kWarmUpFrames; ++f) ASSERT_TRUE(Frame()) << "warm-up frame " << f;
    for (int c = 0; c < kChannels; ++c) ASSERT_GT(g_pictures[c].load(), 0) << "channel " << c;

    const long packets_before = g_packets.load();
    std::vector<long> heap = {HeapInUse()};
    for (int stretch = 0; stretch < kStretches; ++stretch) {
        for (int f = 0; f < kStretchFrames; ++f)
            ASSERT_TRUE(Frame()) << "stretch " << stretch << ", frame " << f;
        heap.push_back(HeapInUse());
    }
    const long packets = g_packets.load() - packets_before;
    for (ZKV_CHANNEL_HANDLE c : channels) EXPECT_EQ(ZKV_StopVideoCapture(c), ZKV_OK);

    std::vector<long> rises;
    std::ostringstream trace;
    trace << "heap rise in each stretch of " << kStretchFrames << " frames:";
    for (std::size_t s = 1; s < heap.size(); ++s) {
        rises.push_back(heap[s] - heap[s - 1]);
        trace << ' ' << rises.back();
    }
    SCOPED_TRACE(trace.str());
    EXPECT_GE(packets, 2L * kChannels * kStretchFrames * kStretches * 9 / 10);
    std::nth_element(rises.begin(), rises.begin() + kStretches / 2, rises.end());
    EXPECT_LE(rises[kStretches / 2], kStretchBound);
    EXPECT_LE(heap.back() - heap.front(), kRunBound);
}

}  // namespace
}  // namespace heap_growth_test
