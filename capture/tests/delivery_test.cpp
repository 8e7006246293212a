// Packet queues and the delivery thread, with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture_test_support.h"
#include "testing/debug_capture.h"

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
