// Handles on several threads at once: each thread creates its own handles, decodes a stream
// through them and destroys them, while the others do the same; every thread gets the pictures
// of a decode on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framegate_fixture.h"

namespace framegate_test {
namespace {

TEST(FramegateThreads, HandlesOnSeveralThreadsDecodeIndependently) {
    const EncodedStream stream = CardStream(176, 144, 12);
    ASSERT_EQ(stream.video.size(), 12u);
    const Bytes block = [&] {
        Bytes b = StreamHead(stream);
        const Bytes packets = Packets(stream, true);
        b.insert(b.end(), packets.begin(), packets.end());
        return b;
    }();
    std::vector<Frame> expected;
    {
        Handle handle(block, 1 << 20);
        ZKV_STD_SetSkipAudio(handle.get(), 0);
        expected = Drain(handle.get());
    }
    ASSERT_GT(expected.size(), 12u);

    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                ZKV_STD_HANDLE handle = nullptr;
                if (!ZKV_STD_CreateHandle(block.data(), static_cast<int>(block.size()), 1 << 20,
                                          &handle)) {
                    ++mismatches;
                    ZKV_STD_DestroyHandle(handle);
                    continue;
                }
                ZKV_STD_SetSkipAudio(handle, 0);
                if (!(Drain(handle) == expected)) ++mismatches;
                ZKV_STD_DestroyHandle(handle);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace framegate_test
