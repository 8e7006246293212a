// The packet memory pool and the packets made from it: size classes, reuse, the bound on what
// it keeps after a burst, and blocks taken on one thread and given back on another.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "capture_queue.h"
#include "packet_pool.h"

namespace {

using capture::CCaptureQueue;
using capture::CPacketPool;
using capture::MakePacket;
using capture::PacketPtr;

TEST(PacketPoolTest, BlockSizes) {
    struct Case {
        std::size_t request;
        std::size_t block;
    };
    const Case cases[] = {
        {0, 128},
        {1, 128},
        {128, 128},
        {129, 160},
        {256, 256},
        {257, 320},
        {4096, 4096},
        {8248, 10240},   // a P frame of 8 KiB with its header and slack
        {61496, 65536},  // a key frame of 60 KiB
        {std::size_t{1} << 20, std::size_t{1} << 20},
        {(std::size_t{1} << 20) + 1, (std::size_t{1} << 20) + 16},  // unpooled
        {std::numeric_limits<std::size_t>::max(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(CPacketPool::BlockSize(c.request), c.block);
    }
    // Every size up to the largest class gets a block at most a quarter larger than asked.
    for (std::size_t n = 129; n <= (std::size_t{1} << 20); n = n * 9 / 8 + 1) {
        const std::size_t block = CPacketPool::BlockSize(n);
        EXPECT_GE(block, n);
        EXPECT_LE(block, n + n / 4 + 1) << n;
    }
}

TEST(PacketPoolTest, AGivenBackBlockIsReusedForTheSameClass) {
    CPacketPool pool;
    std::size_t granted = 0;
    void* first = pool.Allocate(5000, &granted);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(granted, CPacketPool::BlockSize(5000));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % CPacketPool::kAlignment, 0u);
    std::memset(first, 0xA5, granted);  // the whole granted size is usable
    pool.Release(first, granted);
    EXPECT_EQ(pool.retained_blocks(), 1u);
    EXPECT_EQ(pool.retained_bytes(), granted);

    std::size_t again = 0;
    EXPECT_EQ(pool.Allocate(granted - 10, &again), first);  // same class
    EXPECT_EQ(again, granted);
    EXPECT_EQ(pool.retained_blocks(), 0u);
    EXPECT_EQ(pool.retained_bytes(), 0u);

    std::size_t other = 0;
    void* bigger = pool.Allocate(granted + 1, &other);  // next class: a fresh block
    EXPECT_NE(bigger, first);
    EXPECT_GT(other, granted);
    pool.Release(bigger, other);
    pool.Release(first, again);
    EXPECT_EQ(pool.retained_blocks(), 2u);
}

TEST(PacketPoolTest, KeepsNoMoreThanItsLimitAfterABurst) {
    constexpr std::size_t kLimit = 64 * 1024;
    CPacketPool pool(kLimit);
    for (const std::size_t size : {std::size_t{4096}, std::size_t{100}, std::size_t{2} << 20}) {
        SCOPED_TRACE(size);
        std::vector<std::pair<void*, std::size_t>> burst;
        for (int i = 0; i < 100; ++i) {
            std::size_t granted = 0;
            void* block = pool.Allocate(size, &granted);
            ASSERT_NE(block, nullptr);
            burst.emplace_back(block, granted);
        }
        for (auto [block, granted] : burst) pool.Release(block, granted);
        EXPECT_LE(pool.retained_bytes(), kLimit);
    }
    // 16 blocks of 4 KiB fill the limit; the small ones did not fit after them, and blocks
    // larger than the largest class are never kept.
    EXPECT_EQ(pool.retained_blocks(), 16u);
    EXPECT_EQ(pool.retained_bytes(), kLimit);
}

// Blocks made on producer threads travel through a queue and are freed on the consumer thread,
// the way packets go from the reader threads to the delivery thread; their bytes arrive intact.
TEST(PacketPoolTest, PacketsMadeOnOneThreadAndFreedOnAnother) {
    CPacketPool pool(256 * 1024);
    CCaptureQueue queue;
    constexpr int kProducers = 2;
    constexpr int kPerProducer = 3000;
    std::atomic<int> producers_done{0};
    std::atomic<int> bad{0};
    std::atomic<int> consumed{0};

    auto sizes = [](int i) { return static_cast<std::size_t>(1 + (i * 977) % 20000); };
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                const std::size_t size = sizes(i);
                PacketPtr node = MakePacket(p, i, static_cast<int>(size), size, pool);
                if (!node) {
                    bad.fetch_add(1);
                    continue;
                }
                std::memset(node->packet.get(), static_cast<int>((i + p) & 0xFF), size);
                // Keep the queue below its limit so that nothing is flushed.
                while (queue.Size() > 500) std::this_thread::yield();
                queue.Push(std::move(node));
            }
            producers_done.fetch_add(1);
        });
    }
    std::thread consumer([&] {
        for (;;) {
            PacketPtr node = queue.Pop();
            if (!node) {
                if (producers_done.load() == kProducers && queue.Size() == 0) break;
                std::this_thread::yield();
                continue;
            }
            const auto expected = static_cast<std::uint8_t>((node->type + node->channel) & 0xFF);
            const auto size = static_cast<std::size_t>(node->size);
            if (size != sizes(node->type)) bad.fetch_add(1);
            for (std::size_t k = 0; k < size; ++k) {
                if (node->packet.get()[k] != expected) {
                    bad.fetch_add(1);
                    break;
                }
            }
            consumed.fetch_add(1);
        }
    });
    for (auto& t : producers) t.join();
    consumer.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(consumed.load(), kProducers * kPerProducer);
    EXPECT_LE(pool.retained_bytes(), pool.retain_limit());
    EXPECT_GT(pool.retained_blocks(), 0u);
}

// Many threads giving back and taking blocks of one class at once: no block is handed out
// twice, and the counts add up at the end.
TEST(PacketPoolTest, ConcurrentReleasesAndAllocationsNeverShareABlock) {
    CPacketPool pool;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<void*, std::size_t>> held;
            for (int i = 0; i < kRounds; ++i) {
                std::size_t granted = 0;
                auto* block = static_cast<std::uint32_t*>(pool.Allocate(1000, &granted));
                if (block == nullptr) continue;
                block[1] = static_cast<std::uint32_t>(t);  // word 0 may hold the free link
                held.emplace_back(block, granted);
                if (held.size() == 8 || i == kRounds - 1) {
                    for (auto [b, g] : held) {
                        if (static_cast<std::uint32_t*>(b)[1] != static_cast<std::uint32_t>(t))
                            shared.fetch_add(1);
                        pool.Release(b, g);
                    }
                    held.clear();
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_LE(pool.retained_blocks(), static_cast<std::size_t>(kThreads * 8));
    EXPECT_EQ(pool.retained_bytes(), pool.retained_blocks() * CPacketPool::BlockSize(1000));
}

TEST(PacketPoolTest, PacketsGoBackToTheirPool) {
    CPacketPool pool;
    {
        PacketPtr node = MakePacket(3, 2, 40, 40, pool);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->channel, 3);
        EXPECT_EQ(node->type, 2);
        EXPECT_EQ(node->size, 40);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node->packet.get()) % CPacketPool::kAlignment,
                  0u);
        EXPECT_EQ(pool.retained_blocks(), 0u);
    }
    EXPECT_EQ(pool.retained_blocks(), 1u);

    CCaptureQueue queue;
    for (int i = 0; i < 10; ++i) queue.Push(MakePacket(0, 2, 8, 8, pool));
    EXPECT_EQ(pool.retained_blocks(), 0u);  // the first block was taken again
    queue.Flush();
    EXPECT_EQ(pool.retained_blocks(), 10u);

    EXPECT_EQ(MakePacket(0, 2, 0, std::numeric_limits<std::size_t>::max(), pool), nullptr);
}

}  // namespace
