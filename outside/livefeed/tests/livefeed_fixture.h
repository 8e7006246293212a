// What the library's tests share: a server on a free port of 127.0.0.1, and frames of the
// simulated card's encoder pushed into a session as the demo's adapter pushes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/stream/live_media.h"
#include "zkv/livefeed.h"

namespace livefeed_test {

// Listens on 127.0.0.1, on ports the tests choose.
inline void UseLoopback() {
    setenv("ZKV_LIVEFEED_ADDRESS", "127.0.0.1", 1);
    unsetenv("ZKV_LIVEFEED_PORT_OFFSET");
}

inline std::string UrlOf(STREAMING_SESSION session) {
    char url[STREAMING_URL_SIZE] = {};
    return streaming_get_session_url(session, url, sizeof url) > 0 ? url : "";
}

// Pushes one frame of the encoder (its picture, then its audio) from a scratch buffer that is
// overwritten as soon as each call returns: the library must have copied what it keeps.
inline void PushFrame(STREAMING_SESSION session, const testing_support::LiveFrame& frame,
                      std::int64_t time_shift_ms = 0) {
    const auto time_ms = static_cast<std::uint32_t>(
        static_cast<std::int64_t>(frame.timestamp / 10000) + time_shift_ms);
    auto push = [&](std::uint32_t media, std::uint32_t kind,
                    const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> scratch = payload;
        const STREAMING_FRAME_INFO info{
            0, media, kind, static_cast<std::uint32_t>(scratch.size()), 0, time_ms, scratch.data()};
        EXPECT_EQ(streaming_send_data(session, &info), STREAMING_OK);
        std::fill(scratch.begin(), scratch.end(), 0xEE);
    };
    if (!frame.video.empty())
        push(STREAMING_MEDIA_VIDEO,
             frame.type == 1   ? STREAMING_FRAME_I
             : frame.type == 4 ? STREAMING_FRAME_B
                               : STREAMING_FRAME_P,
             frame.video);
    if (!frame.audio.empty()) push(STREAMING_MEDIA_AUDIO, STREAMING_FRAME_AUDIO, frame.audio);
}

// A server built on a free port with its sessions, destructed at the end.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UseLoopback();
        ASSERT_EQ(streaming_server_construct(&server_, 0), STREAMING_OK);
        ASSERT_NE(server_, nullptr);
    }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(streaming_server_destruct(&server_), STREAMING_OK);
        }
    }
    STREAMING_SESSION NewSession(int index, int port = 0, int video = 1, int audio = 1) {
        int status = 1;
        STREAMING_SESSION session =
            streaming_new_session(&server_, index, port, 0, &status, video, audio);
        EXPECT_NE(session, nullptr);
        EXPECT_EQ(status, STREAMING_OK);
        return session;
    }
    STREAMING_SERVER server_ = nullptr;
};

}  // namespace livefeed_test
