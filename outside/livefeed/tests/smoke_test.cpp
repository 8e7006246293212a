/*
 * Starts a streaming server on loopback through the C API, makes one session and feeds it paced
 * live video and audio from a background pusher. ffprobe then reads the stream over UDP and over
 * TCP, and ffmpeg decodes three seconds of audio and counts video frames over one and four
 * seconds. Results are printed rather than checked: only construction, session creation, URL,
 * start, stop and destruction are asserted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "testing/tone.h"
#include "testing/stream/live_media.h"
#include "testing/stream/media_client.h"
#include "zkv/livefeed.h"

namespace {
using namespace testing_support;

TEST(Smoke, FfprobeReadsTheStream) {
    // Overwrite flag 0 keeps a GST_REGISTRY already set in the environment and only supplies the
    // build's default.
    setenv("GST_REGISTRY", ZKV_GST_REGISTRY, 0);
    // Forcing loopback lets the server serve without ZKV_LIVEFEED_USER or a password.
    setenv("ZKV_LIVEFEED_ADDRESS", "127.0.0.1", 1);
    STREAMING_SERVER server = nullptr;
    ASSERT_EQ(streaming_server_construct(&server, 0), STREAMING_OK);
    int status = 1;
    STREAMING_SESSION session = streaming_new_session(&server, 0, 0, 0, &status, 1, 1);
    ASSERT_NE(session, nullptr);
    char url[256];
    ASSERT_GT(streaming_get_session_url(session, url, sizeof url), 0);
    ASSERT_EQ(streaming_server_start(&server), STREAMING_OK);
    LiveMedia media(704, 576, 25, 2);
    ASSERT_TRUE(media.ok());
    PacedPusher pusher(media, [&](const LiveFrame& f) {
        // The division by 10000 yields milliseconds, so 400000 becomes 40. The result is then cut
        // to the 32-bit word the session widens.
        const uint32_t ms = static_cast<uint32_t>(f.timestamp / 10000);
        if (!f.video.empty()) {
            // Frame type 1 maps to I, 4 to B and every other type to P. Video and audio of one
            // LiveFrame carry the same ms.
            STREAMING_FRAME_INFO info{0,
                                      STREAMING_MEDIA_VIDEO,
                                      f.type == 1   ? STREAMING_FRAME_I
                                      : f.type == 4 ? STREAMING_FRAME_B
                                                    : STREAMING_FRAME_P,
                                      static_cast<uint32_t>(f.video.size()),
                                      0,
                                      ms,
                                      f.video.data()};
            streaming_send_data(session, &info);
        }
        if (!f.audio.empty()) {
            STREAMING_FRAME_INFO info{
                0,  STREAMING_MEDIA_AUDIO, 0, static_cast<uint32_t>(f.audio.size()), 0,
                ms, f.audio.data()};
            streaming_send_data(session, &info);
        }
    });
    // The exit code and output of each probe are only printed, so a failing transport does not
    // fail the test.
    for (const char* transport : {"udp", "tcp"}) {
        CommandResult r;
        auto streams = ProbeRtsp(ZKV_FFPROBE, url, transport, 60, &r);
        printf("%s: %s exit %d\n%s\n%s\n", transport, url, r.exit_code, r.out.c_str(),
               r.err.c_str());
    }
    auto pcm = DecodeRtspAudio(ZKV_FFMPEG, url, 3, 60);
    printf("pcm samples %zu tone %f\n", pcm.size(), ToneFrequency(pcm));
    CommandResult r;
    auto t0 = std::chrono::steady_clock::now();
    // The one-second count is overwritten by the four-second run; only the elapsed times of both
    // runs are reported.
    int frames = CountRtspVideoFrames(ZKV_FFMPEG, url, 1, 60, &r);
    printf("1s took %lld ms\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count());
    t0 = std::chrono::steady_clock::now();
    frames = CountRtspVideoFrames(ZKV_FFMPEG, url, 4, 60, &r);
    printf("4s took %lld ms\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count());
    printf("frames %d %s\n", frames, r.err.c_str());
    // The pusher stops before the server does, so no callback calls streaming_send_data on the
    // session during teardown.
    pusher.Stop();
    EXPECT_EQ(streaming_server_stop(&server), STREAMING_OK);
    EXPECT_EQ(streaming_server_destruct(&server), STREAMING_OK);
}

}  // namespace
