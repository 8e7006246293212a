// Packet queues and the delivery thread, with real threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "capture_test_support.h"
#include "testing/debug_capture.h"
#include "testing/wait_until.h"

namespace {

using capture::CCaptureManager;
using capture::CCaptureQueue;
using capture::MakePacket;
using capture_test::Block;
using capture_test::Collector;
using capture_test::Feed;
using capture_test::Info;
using capture_test::Record;

constexpr const char* kOverflow = "[WDM]packet queue overflow\n";

TEST(CaptureQueueTest, OverflowFreesTheBacklogAndQueuesTheNewBlock) {
    testing_support::DebugCapture debug;
    CCaptureQueue queue;
    EXPECT_STREQ(queue.label(), "capture queue");
    for (int i = 0; i < 1001; ++i) queue.Push(MakePacket(0, 2, 4, 4));
    EXPECT_EQ(queue.Size(), 1001u);
    EXPECT_EQ(debug.Count(kOverflow), 0);
    auto last = MakePacket(0, 1, 4, 4);
    const auto* kept = last.get();
    queue.Push(std::move(last));
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_EQ(debug.Count(kOverflow), 1);
    EXPECT_EQ(queue.Pop().get(), kept);
    EXPECT_EQ(queue.Pop(), nullptr);
}

// A capturing channel with its first key frame admitted.
void StartWithKey(CCaptureManager& manager, int channel) {
    const ZKV_STREAM_INFO info = Info();
    manager.StartVideoCapture(channel, &info);
    Feed(manager, channel, Record::Video(0, 1, 16));
}

TEST(DeliveryTest, OnePassServesOneBlockPerChannelInTurn) {
    Collector collector;
    CCaptureManager manager;
    manager.BeginCapture(8);
    StartWithKey(manager, 0);
    StartWithKey(manager, 5);
    for (int i = 0; i < 3; ++i) {
        Feed(manager, 0, Record::Video(2, 10 + i, 8));
        Feed(manager, 5, Record::Video(2, 10 + i, 8));
    }
    manager.RegisterStreamDirectReadCallback(&Collector::Callback, &collector);
    ASSERT_TRUE(collector.WaitFor(10));
    std::vector<int> order;
    for (const Block& b : collector.Blocks()) order.push_back(b.channel);
    EXPECT_EQ(order, (std::vector<int>{0, 5, 0, 5, 0, 5, 0, 5, 0, 5}));
    const auto blocks = collector.Blocks();
    EXPECT_EQ(blocks[0].type, ZKV_FRAME_TYPE_FILE_HEADER);
    EXPECT_EQ(blocks[2].type, ZKV_FRAME_TYPE_I);
}

TEST(DeliveryTest, PushWakesTheIdleThreadAndBytesArriveExactly) {
    Collector collector;
    CCaptureManager manager;
    manager.BeginCapture(4);
    manager.RegisterStreamDirectReadCallback(&Collector::Callback, &collector);
    StartWithKey(manager, 3);
    ASSERT_TRUE(collector.WaitFor(2));
    Record record = Record::Video(2, 99, 5000);
    Feed(manager, 3, record);
    ASSERT_TRUE(collector.WaitFor(3));
    const Block b = collector.Blocks()[2];
    EXPECT_EQ(b.channel, 3);
    EXPECT_EQ(b.type, ZKV_FRAME_TYPE_P);
    EXPECT_EQ(b.payload(), record.video);
}

// The records of a board's read block, handed in between BeginReadBlock and EndReadBlock on
// the reader's thread, wake the sleeping delivery thread once, at the end of the block.
TEST(DeliveryTest, AReadBlockWakesTheDeliveryThreadOnceAtItsEnd) {
    Collector collector;
    CCaptureManager manager;
    manager.BeginCapture(4);
    manager.delivery().SetIdleSleep(INFINITE);
    for (int c = 0; c < 4; ++c) StartWithKey(manager, c);
    manager.RegisterStreamDirectReadCallback(&Collector::Callback, &collector);
    ASSERT_TRUE(collector.WaitFor(8));  // each channel's header and key frame
    ASSERT_TRUE(testing_support::WaitUntil([&] { return manager.delivery().sleeping(); }));
    const std::uint64_t wakes = manager.delivery().wakes();
    manager.BeginReadBlock();
    for (int c = 0; c < 4; ++c) Feed(manager, c, Record::Video(2, 10, 8));
    EXPECT_EQ(manager.delivery().wakes(), wakes);
    EXPECT_EQ(collector.Blocks().size(), 8u);
    manager.EndReadBlock();
    ASSERT_TRUE(collector.WaitFor(12));
    EXPECT_EQ(manager.delivery().wakes(), wakes + 1);
}

TEST(DeliveryTest, WithoutCallbackBlocksAccumulateUntilOverflow) {
    testing_support::DebugCapture debug;
    CCaptureManager manager;
    manager.BeginCapture(1);
    manager.RegisterStreamDirectReadCallback(nullptr, nullptr);  // the thread runs, no callback
    StartWithKey(manager, 0);
    for (int i = 0; i < 999; ++i) Feed(manager, 0, Record::Video(2, 10, 4));
    EXPECT_EQ(manager.GetChannel(0)->queue().Size(), 1001u);
    Feed(manager, 0, Record::Video(2, 10, 4));
    EXPECT_EQ(manager.GetChannel(0)->queue().Size(), 1u);
    EXPECT_EQ(debug.Count(kOverflow), 1);
}

TEST(DeliveryTest, DropRules) {
    Collector collector;
    CCaptureManager manager;
    manager.BeginCapture(2);
    manager.SetMotionDetection(0, true);
    StartWithKey(manager, 0);
    ZKV_MOTION_BITMAP bitmap{};
    bitmap.rows[2] = 1;
    Feed(manager, 0, Record{}.WithMotion(bitmap));
    manager.SetMotionDetection(0, false);  // the queued motion block goes undelivered
    Feed(manager, 0, Record::Video(2, 20, 4));
    // Channel 1 is served but stopped: what a stop would flush is also dropped at delivery.
    StartWithKey(manager, 1);
    manager.GetChannel(1)->queue().Push(MakePacket(1, 2, 4, 4));
    // Channel 20 lies beyond the channel count and is never served.
    StartWithKey(manager, 20);

    manager.RegisterStreamDirectReadCallback(&Collector::Callback, &collector);
    ASSERT_TRUE(collector.WaitFor(5));
    manager.StopVideoCapture(1);
    // Wait until channel 0 is drained and its last block has reached the callback (a block
    // leaves the queue just before its callback runs), then check what came.
    std::vector<int> types0;
    for (int i = 0; i < 1000; ++i) {
        types0.clear();
        for (const Block& b : collector.Blocks())
            if (b.channel == 0) types0.push_back(b.type);
        if (manager.GetChannel(0)->queue().Size() == 0 && types0.size() >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(types0, (std::vector<int>{128, 1, 2}));
    for (const Block& b : collector.Blocks()) EXPECT_NE(b.channel, 20);
    EXPECT_EQ(manager.GetChannel(20)->queue().Size(), 2u);
}

TEST(DeliveryTest, RegistrationFromInsideTheCallbackTakesEffectAtTheNextBlock) {
    Collector first, second;
    CCaptureManager manager;
    manager.BeginCapture(1);
    first.OnBlock([&](const Block&) {
        manager.RegisterStreamDirectReadCallback(&Collector::Callback, &second);
    });
    manager.RegisterStreamDirectReadCallback(&Collector::Callback, &first);
    StartWithKey(manager, 0);
    Feed(manager, 0, Record::Video(2, 5, 4));
    ASSERT_TRUE(second.WaitFor(2));
    EXPECT_EQ(first.Size(), 1u);
    EXPECT_EQ(first.Blocks()[0].type, ZKV_FRAME_TYPE_FILE_HEADER);
    EXPECT_EQ(second.Blocks()[0].type, ZKV_FRAME_TYPE_I);
    EXPECT_EQ(second.Blocks()[1].type, ZKV_FRAME_TYPE_P);
}

TEST(DeliveryTest, NullCallbackStopsDeliveriesAndLaterBlocksStayQueued) {
    Collector collector;
    std::atomic<bool> release{false};
    CCaptureManager manager;
    manager.BeginCapture(1);
    collector.OnBlock([&](const Block&) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    manager.RegisterStreamDirectReadCallback(&Collector::Callback, &collector);
    const ZKV_STREAM_INFO info = Info();
    manager.StartVideoCapture(0, &info);
    ASSERT_TRUE(collector.WaitFor(1));  // the header is in delivery now
    std::thread unregister([&] { manager.RegisterStreamDirectReadCallback(nullptr, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.store(true);
    unregister.join();  // it waited for the callback in progress
    Feed(manager, 0, Record::Video(0, 5, 4));
    Feed(manager, 0, Record::Video(2, 6, 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(collector.Size(), 1u);
    EXPECT_EQ(manager.GetChannel(0)->queue().Size(), 2u);  // the key frame and the P frame
}

// The P frames of each channel as the callback sees them: their numbers, carried in the first
// four payload bytes, must come in order.
class Arrivals {
  public:
    static constexpr int kChannels = 4;
    static int Callback(int channel, std::uint8_t* packet, int length, int type, void* user) {
        auto* self = static_cast<Arrivals*>(user);
        if (type != ZKV_FRAME_TYPE_P || channel < 0 || channel >= kChannels ||
            length < ZKV_FRAME_HEADER_SIZE + 4)
            return 0;
        std::uint32_t number = 0;
        std::memcpy(&number, packet + ZKV_FRAME_HEADER_SIZE, 4);
        std::lock_guard lock(self->lock_);
        std::uint32_t& next = self->next_[static_cast<std::size_t>(channel)];
        if (number != next) self->out_of_order_++;
        next = number + 1;
        self->arrived_.notify_all();
        return 0;
    }
    // Waits up to 30 s until `channel` has delivered its frames up to number `count` - 1.
    bool WaitFor(int channel, std::uint32_t count) {
        std::unique_lock lock(lock_);
        return arrived_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return next_[static_cast<std::size_t>(channel)] >= count; });
    }
    int out_of_order() {
        std::lock_guard lock(lock_);
        return out_of_order_;
    }

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::array<std::uint32_t, kChannels> next_{};
    int out_of_order_ = 0;
};

// The delivery thread's idle sleep made endless, so that only a push ends it: a wake-up lost
// between a push and the thread going to sleep leaves a block undelivered, and the bounded wait
// for it fails. Two producers, as two boards' readers, push bursts and single blocks with random
// gaps, waiting for their last block after half of the bursts (the thread then sleeps) and not
// after the others (the thread is then busy, or about to sleep, when the next push comes).
TEST(DeliveryTest, EveryPushIsDeliveredInOrderWithNoIdleTimeoutToHideALostWake) {
    Arrivals arrivals;
    CCaptureManager manager;
    manager.delivery().SetIdleSleep(INFINITE);
    manager.BeginCapture(Arrivals::kChannels);
    manager.RegisterStreamDirectReadCallback(&Arrivals::Callback, &arrivals);
    constexpr int kBlocksPerProducer = 1500;
    std::atomic<int> lost{0};
    std::atomic<long long> longest_wait_us{0};
    auto produce = [&](int producer) {
        std::mt19937 random(1234u + static_cast<unsigned>(producer));
        const int channels[2] = {2 * producer, 2 * producer + 1};
        for (int c : channels) StartWithKey(manager, c);
        std::uint32_t sent[2] = {0, 0};
        for (int done = 0; done < kBlocksPerProducer;) {
            const int burst = random() % 3 == 0 ? 1 : 1 + static_cast<int>(random() % 16);
            int last = 0;
            for (int i = 0; i < burst && done < kBlocksPerProducer; ++i, ++done) {
                last = static_cast<int>(random() % 2);
                Record record = Record::Video(2, static_cast<std::uint32_t>(done), 8);
                std::memcpy(record.video.data(), &sent[last], 4);
                ++sent[last];
                Feed(manager, channels[last], record);
            }
            if (random() % 2 == 0) {
                const auto start = std::chrono::steady_clock::now();
                if (!arrivals.WaitFor(channels[last], sent[last])) {
                    lost.fetch_add(1);
                    return;
                }
                const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
                long long seen = longest_wait_us.load();
                while (waited > seen && !longest_wait_us.compare_exchange_weak(seen, waited)) {
                }
            }
            switch (random() % 4) {
                case 0:
                    break;  // straight on
                case 1:
                    std::this_thread::yield();
                    break;
                default:
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            }
        }
        for (int k = 0; k < 2; ++k)
            if (!arrivals.WaitFor(channels[k], sent[k])) lost.fetch_add(1);
    };
    std::thread first(produce, 0), second(produce, 1);
    first.join();
    second.join();
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(arrivals.out_of_order(), 0);
    // For the record only: how long a producer waited at most for its block to come out.
    ::testing::Test::RecordProperty("longest_wait_us", std::to_string(longest_wait_us.load()));
}

TEST(DeliveryTest, DestroyingTheManagerWithBlocksInFlight) {
    for (int round = 0; round < 3; ++round) {
        Collector collector;
        std::atomic<int> calls_after_end{0};
        std::atomic<bool> ended{false};
        collector.OnBlock([&](const Block&) {
            if (ended.load()) calls_after_end.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        {
            CCaptureManager manager;
            manager.BeginCapture(4);
            manager.RegisterStreamDirectReadCallback(&Collector::Callback, &collector);
            std::vector<std::thread> readers;
            for (int c = 0; c < 4; ++c) {
                readers.emplace_back([&manager, c] {
                    StartWithKey(manager, c);
                    for (int i = 0; i < 200; ++i) Feed(manager, c, Record::Video(2, i, 256));
                });
            }
            for (auto& t : readers) t.join();
            ASSERT_TRUE(collector.WaitFor(1));
        }
        ended.store(true);
        EXPECT_EQ(calls_after_end.load(), 0);
    }
}

TEST(DeliveryTest, ConcurrentProducersAndRegistrations) {
    Collector a, b;
    CCaptureManager manager;
    manager.BeginCapture(4);
    manager.RegisterStreamDirectReadCallback(&Collector::Callback, &a);
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c) {
        threads.emplace_back([&manager, c] {
            StartWithKey(manager, c);
            for (int i = 0; i < 100; ++i) Feed(manager, c, Record::Video(2, i, 64));
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i)
            manager.RegisterStreamDirectReadCallback(&Collector::Callback, i % 2 ? &a : &b);
    });
    for (auto& t : threads) t.join();
    manager.RegisterStreamDirectReadCallback(&Collector::Callback, &a);
    // 4 channels x (header + key + 100) blocks reach one of the two collectors.
    for (int i = 0; i < 2000 && a.Size() + b.Size() < 408; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(a.Size() + b.Size(), 408u);
}

}  // namespace
