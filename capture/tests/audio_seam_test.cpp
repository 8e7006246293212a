// The manager's live-audio switching and feed, with a recording stand-in for the player.
#include <gtest/gtest.h>

#include "capture_test_support.h"

namespace {

using capture::CCaptureManager;
using capture::IAudioPreview;
using capture_test::Feed;
using capture_test::Record;

// What the stand-in players did, in order ("start 3", "stop", "input 200").
std::vector<std::string> g_events;
// The result every fake Start returns; SetUp resets it to 0 before each test, so only the
// failed-start test sees -5.
int g_start_result = 0;

// Logs each call into g_events; InputAudio logs the length and the first byte, so every feed it
// receives must hold at least one byte.
class FakePlayer : public IAudioPreview {
  public:
    int Start(HWND) override {
        g_events.push_back("start");
        return g_start_result;
    }
    void Stop() override { g_events.push_back("stop"); }
    void InputAudio(const BYTE* data, DWORD length) override {
        g_events.push_back("input " + std::to_string(length) + " " + std::to_string(data[0]));
    }
};

// The factory handed to the manager; each call returns a new recording player.
std::unique_ptr<IAudioPreview> MakeFake() {
    return std::make_unique<FakePlayer>();
}

HWND Window(std::uintptr_t n) {
    return reinterpret_cast<HWND>(n);
}

class AudioSeamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_events.clear();
        g_start_result = 0;
    }
    // Returns what was logged since the last call and empties the log, so each expectation sees
    // only the steps since the previous Take.
    std::vector<std::string> Take() { return std::exchange(g_events, {}); }
    // gtest builds a new fixture for each test, so every test starts with an unused manager.
    CCaptureManager manager{&MakeFake};
};

TEST_F(AudioSeamTest, Switching) {
    manager.StartVideoPreview(3, Window(0x30));
    manager.StartVideoPreview(5, Window(0x50));
    manager.SetAudioPreview(3, TRUE);
    EXPECT_EQ(Take(), (std::vector<std::string>{"start"}));
    EXPECT_TRUE(manager.audio_on());
    EXPECT_EQ(manager.audio_channel(), 3);
    manager.SetAudioPreview(3, TRUE);  // the same channel: nothing
    EXPECT_TRUE(Take().empty());
    manager.SetAudioPreview(5, TRUE);
    EXPECT_EQ(Take(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(manager.audio_channel(), 5);
    manager.SetAudioPreview(9, FALSE);  // any channel turns it off
    EXPECT_EQ(Take(), (std::vector<std::string>{"stop"}));
    EXPECT_FALSE(manager.audio_on());
    EXPECT_EQ(manager.audio_channel(), -1);
    // Without preview, or previewed without a window: nothing.
    manager.SetAudioPreview(7, TRUE);
    manager.StartVideoPreview(8, nullptr);
    manager.SetAudioPreview(8, TRUE);
    EXPECT_TRUE(Take().empty());
}

TEST_F(AudioSeamTest, StopVideoPreviewOfAnyChannelStopsThePlayer) {
    manager.StartVideoPreview(5, Window(0x50));
    manager.SetAudioPreview(5, TRUE);
    Take();
    // Channel 2 was never previewed, yet its stop still stops the player serving channel 5; only
    // channel 2's preview flag changes.
    manager.StopVideoPreview(2);
    EXPECT_EQ(Take(), (std::vector<std::string>{"stop"}));
    EXPECT_EQ(manager.audio_channel(), -1);
    EXPECT_FALSE(manager.GetChannel(2)->preview_on());
    EXPECT_TRUE(manager.GetChannel(5)->preview_on());
}

TEST_F(AudioSeamTest, FailedStartLeavesAudioOffAndThePlayerTakesNothing) {
    g_start_result = -5;
    manager.StartVideoPreview(1, Window(0x10));
    manager.SetAudioPreview(1, TRUE);
    EXPECT_FALSE(manager.audio_on());
    // The failed start still records channel 1 as the audio channel while audio stays off, so the
    // feed that follows logs nothing.
    EXPECT_EQ(manager.audio_channel(), 1);
    Feed(manager, 1, Record::Audio(1, 200));
    EXPECT_EQ(Take(), (std::vector<std::string>{"start"}));
}

TEST_F(AudioSeamTest, FeedTakesTheServedChannelsAudioWhateverItsCaptureState) {
    manager.StartVideoPreview(2, Window(0x20));
    manager.SetAudioPreview(2, TRUE);
    Take();
    manager.SetStreamType(2, ZKV_STREAM_TYPE_VIDEO);
    Record record = Record::Video(0, 1, 10).WithAudio(1, 200);
    Feed(manager, 2, record);  // not capturing, video-only stream: fed all the same
    Feed(manager, 3, record);  // another channel: not fed
    Record low = Record::Audio(2, 100);
    // Worked case: the first 160 record bytes are copied, padded to 240, the length field at byte
    // 4 becomes 240 and byte 40 becomes 0xAB, so 100 bytes from offset 40 are fed and logged as
    // "input 100 171".
    low.fixed.audio_offset = 40;  // below 88: no packet, but the feed takes it
    auto bytes = low.Bytes();
    std::vector<std::uint8_t> padded(bytes.begin(), bytes.begin() + 160);
    padded.resize(240);
    padded[40] = 0xAB;
    zkv::StoreU32(padded.data() + 4, 240);
    manager.OnCaptureNew(2, padded.data(), padded.size());
    // Audio beyond the record is not fed.
    Record far = Record::Audio(3, 100);
    far.fixed.audio_offset = 100000;
    Feed(manager, 2, far);
    // Channel 3's record and the record whose audio starts at 100000 add nothing to the log.
    EXPECT_EQ(Take(), (std::vector<std::string>{"input 200 1", "input 100 171"}));
}

TEST_F(AudioSeamTest, WithoutAFactoryAudioStaysOff) {
    CCaptureManager plain;
    plain.StartVideoPreview(0, Window(0x1));
    EXPECT_EQ(plain.SetAudioPreview(0, TRUE), 0);
    EXPECT_FALSE(plain.audio_on());
    // With no factory there is no player to feed, and stopping preview still returns 0.
    Feed(plain, 0, Record::Audio(1, 100));
    EXPECT_EQ(plain.StopVideoPreview(0), 0);
    EXPECT_EQ(plain.audio_channel(), -1);
}

TEST_F(AudioSeamTest, DestroyingTheManagerStopsThePlayer) {
    {
        // This manager goes out of scope with audio on, so its player's stop is the last event
        // logged.
        CCaptureManager local{&MakeFake};
        local.StartVideoPreview(0, Window(0x1));
        local.SetAudioPreview(0, TRUE);
    }
    EXPECT_EQ(Take(), (std::vector<std::string>{"start", "stop"}));
}

}  // namespace
