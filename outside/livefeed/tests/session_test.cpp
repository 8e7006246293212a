// A session's own rules, without a server: what it keeps for clients that join (from the latest
// key frame, copied, bounded), and the time line of its 32-bit millisecond words.
#include "session.h"

#include <gtest/gtest.h>

#include <vector>

#include "time_line.h"

namespace livefeed {
namespace {

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(GstReady()); }
    int Push(std::uint32_t media, std::uint32_t kind, std::vector<std::uint8_t> payload,
             std::uint32_t time_ms = 0) {
        const STREAMING_FRAME_INFO frame{
            0, media, kind, static_cast<std::uint32_t>(payload.size()), 0, time_ms, payload.data()};
        const int result = session_->Push(frame);
        std::fill(payload.begin(), payload.end(), 0xEE);  // the caller's buffer is reused
        return result;
    }
    int Video(std::uint32_t kind, std::uint8_t fill, std::size_t size = 100) {
        return Push(STREAMING_MEDIA_VIDEO, kind, std::vector<std::uint8_t>(size, fill));
    }
    int Audio(std::uint8_t fill) {
        return Push(STREAMING_MEDIA_AUDIO, STREAMING_FRAME_AUDIO,
                    std::vector<std::uint8_t>(96, fill));
    }
    std::shared_ptr<Session> session_ = Session::Create(SessionConfig{"/session0", 0, true, true});
};

TEST_F(SessionTest, KeepsCopiesFromTheLatestKeyFrameOn) {
    EXPECT_EQ(Video(STREAMING_FRAME_P, 1), STREAMING_OK);  // before any key frame: dropped
    EXPECT_EQ(Audio(2), STREAMING_OK);
    EXPECT_EQ(session_->CachedFrames(), 0u);
    EXPECT_EQ(Video(STREAMING_FRAME_I, 3), STREAMING_OK);
    EXPECT_EQ(Audio(4), STREAMING_OK);
    EXPECT_EQ(Video(STREAMING_FRAME_B, 5), STREAMING_OK);
    ASSERT_EQ(session_->CachedFrames(), 3u);
    EXPECT_EQ(session_->CachedPayload(0), std::vector<std::uint8_t>(100, 3));
    EXPECT_EQ(session_->CachedPayload(1), std::vector<std::uint8_t>(96, 4));
    EXPECT_EQ(session_->CachedPayload(2), std::vector<std::uint8_t>(100, 5));
    // The next key frame starts over.
    EXPECT_EQ(Video(STREAMING_FRAME_I, 6), STREAMING_OK);
    ASSERT_EQ(session_->CachedFrames(), 1u);
    EXPECT_EQ(session_->CachedPayload(0), std::vector<std::uint8_t>(100, 6));
}

TEST_F(SessionTest, AGroupTooLongToKeepIsDroppedUntilTheNextKeyFrame) {
    ASSERT_EQ(Video(STREAMING_FRAME_I, 1), STREAMING_OK);
    for (std::size_t i = 1; i < Session::kCacheFrames; ++i)
        ASSERT_EQ(Video(STREAMING_FRAME_P, 2, 4), STREAMING_OK);
    EXPECT_EQ(session_->CachedFrames(), Session::kCacheFrames);
    EXPECT_EQ(Video(STREAMING_FRAME_P, 3, 4), STREAMING_OK);
    EXPECT_EQ(session_->CachedFrames(), 0u);
    EXPECT_EQ(Video(STREAMING_FRAME_P, 4, 4), STREAMING_OK);
    EXPECT_EQ(session_->CachedFrames(), 0u);
    EXPECT_EQ(Video(STREAMING_FRAME_I, 5), STREAMING_OK);
    EXPECT_EQ(session_->CachedFrames(), 1u);
    // Bytes count too: the largest frames, until they no longer fit.
    const std::size_t fitting = Session::kCacheBytes / STREAMING_MAX_PAYLOAD;
    EXPECT_EQ(Video(STREAMING_FRAME_I, 6, STREAMING_MAX_PAYLOAD), STREAMING_OK);
    for (std::size_t i = 1; i < fitting; ++i)
        EXPECT_EQ(Video(STREAMING_FRAME_P, 7, STREAMING_MAX_PAYLOAD), STREAMING_OK);
    EXPECT_EQ(session_->CachedFrames(), fitting);
    EXPECT_EQ(Video(STREAMING_FRAME_P, 8, STREAMING_MAX_PAYLOAD), STREAMING_OK);
    EXPECT_EQ(session_->CachedFrames(), 0u);
}

TEST_F(SessionTest, AnAudioOnlySessionKeepsNothing) {
    session_ = Session::Create(SessionConfig{"/a", 0, false, true});
    EXPECT_EQ(Audio(1), STREAMING_OK);
    EXPECT_EQ(Video(STREAMING_FRAME_I, 2), STREAMING_ERR_FRAME);
    EXPECT_EQ(session_->CachedFrames(), 0u);
}

TEST_F(SessionTest, TheDirectoryFindsLiveSessionsOnly) {
    const std::uint64_t id = session_->id();
    EXPECT_EQ(Session::Find(id), session_);
    session_.reset();
    EXPECT_EQ(Session::Find(id), nullptr);
}

TEST(LivefeedTimeLine, WidensTheMillisecondWord) {
    struct Step {
        std::uint32_t word;
        std::int64_t widened;
    };
    const Step steps[] = {
        {0xFFFF'FF00u, 0xFFFF'FF00},   {0xFFFF'FFD8u, 0xFFFF'FFD8},  // +40 ms
        {0x0000'0010u, 0x1'0000'0010},                               // over the wrap
        {0x0000'0008u, 0x1'0000'0008},  // audio a little earlier than the picture
        {0x0000'0038u, 0x1'0000'0038}, {0xFFFF'FFF0u, 0xFFFF'FFF0},  // and back before the wrap
        {0x7FFF'0000u, 0x1'7FFF'0000},  // far ahead, within half the range
    };
    TimeLine line;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.word);
        EXPECT_EQ(line.Widen(step.word), step.widened);
    }
}

}  // namespace
}  // namespace livefeed
