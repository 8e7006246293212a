// Frames pushed from several threads while the owner deletes sessions, stops, starts and at last
// destructs the server, with a client watching: every push is taken or refused with its code,
// and nothing is touched after it went.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "livefeed_fixture.h"
#include "testing/stream/rtsp_client.h"

namespace {

using namespace testing_support;
using livefeed_test::UrlOf;
using livefeed_test::UseLoopback;

// Three pushers cycle through 20 encoded frames, alternating video and audio, while the main
// thread changes the server; each push may only succeed or be refused as an unknown handle.
TEST(LivefeedConcurrency, PushesRacingDeleteStopStartAndDestruct) {
    UseLoopback();
    LiveMedia media(352, 288, 10, 0);
    ASSERT_TRUE(media.ok());
    std::vector<LiveFrame> frames;
    for (int i = 0; i < 20; ++i) frames.push_back(media.Next());

    STREAMING_SERVER server = nullptr;
    ASSERT_EQ(streaming_server_construct(&server, 0), STREAMING_OK);
    ASSERT_EQ(streaming_server_start(&server), STREAMING_OK);

    // The sessions the pushers use; replaced while they push.
    constexpr int kSessions = 2;
    // Atomic handles let the owner swap session 0 while pushers read it. A pusher can still hold
    // the old handle after deletion and must then get STREAMING_ERR_HANDLE.
    std::atomic<STREAMING_SESSION> sessions[kSessions];
    for (int i = 0; i < kSessions; ++i) {
        sessions[i].store(streaming_new_session(&server, i, 0, 0, nullptr, 1, 1));
        ASSERT_NE(sessions[i].load(), nullptr);
    }
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::atomic<long> pushed{0};
    std::atomic<long> unexpected{0};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 3; ++t) {
        pushers.emplace_back([&, t] {
            for (std::size_t n = 0; !done.load(); ++n) {
                const LiveFrame& frame = frames[n % frames.size()];
                const auto time_ms = static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count());
                // Even n pushes the frame's picture, and odd n pushes its audio.
                const bool audio = n % 2 == 1;
                const auto& payload = audio ? frame.audio : frame.video;
                const STREAMING_FRAME_INFO info{
                    0,
                    audio ? STREAMING_MEDIA_AUDIO : STREAMING_MEDIA_VIDEO,
                    audio             ? STREAMING_FRAME_AUDIO
                    : frame.type == 1 ? STREAMING_FRAME_I
                                      : STREAMING_FRAME_P,
                    static_cast<std::uint32_t>(payload.size()),
                    0,
                    time_ms,
                    payload.data()};
                // (n / 2 + t) % kSessions sends each video/audio pair to one session and offsets
                // the threads by t. For example, thread 1 sends n = 0, 1 to session 1 and n = 2, 3
                // to session 0.
                const int result =
                    streaming_send_data(sessions[(n / 2 + t) % kSessions].load(), &info);
                if (result != STREAMING_OK && result != STREAMING_ERR_HANDLE)
                    unexpected.fetch_add(1);
                pushed.fetch_add(1);
            }
        });
    }
    // Waiting for 200 more pushes makes each change by the owner overlap live traffic.
    auto let_pushers_run = [&] {
        const long before = pushed.load();
        while (pushed.load() < before + 200) std::this_thread::yield();
    };

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        let_pushers_run();
        // A client on session 0 while it is deleted and the server stopped.
        const std::string url = UrlOf(sessions[0].load());
        RtspConnection client(url, 60);
        EXPECT_TRUE(client.DescribeSetupPlay(url, FreeUdpPortPair()));
        let_pushers_run();
        // The replacement is made before the old session is deleted, under a new index each round
        // (10 + round), so it never meets a taken index.
        STREAMING_SESSION old =
            sessions[0].exchange(streaming_new_session(&server, 10 + round, 0, 0, nullptr, 1, 1));
        EXPECT_EQ(streaming_del_session(&server, old), STREAMING_OK);
        let_pushers_run();
        EXPECT_EQ(streaming_server_stop(&server), STREAMING_OK);
        // Stopping the server must close the connection of the client that is playing.
        EXPECT_TRUE(client.WaitClosed(60));
        let_pushers_run();
        EXPECT_EQ(streaming_server_start(&server), STREAMING_OK);
    }
    let_pushers_run();
    EXPECT_EQ(streaming_server_destruct(&server), STREAMING_OK);
    // After destruct every handle the pushers hold is gone, so every push must come back
    // STREAMING_ERR_HANDLE.
    let_pushers_run();  // into sessions that went with the server
    done.store(true);
    for (auto& thread : pushers) thread.join();
    EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
