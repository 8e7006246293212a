// The live-audio player end to end on the DirectSound stand-in, with real threads and the real
// clock: what the looping buffer plays against a separate decode of the same ADPCM, switching
// players, a failure at each DirectSound step, a failed refill, the feed's bounded wait and a lost
// buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "audio_preview_player.h"
#include "dsound/dsound_test_hooks.h"
#include "audio_test_support.h"
#include "g726/g72x_decoder.h"

namespace {

using capture::CAudioPreviewPlayer;
using Clock = std::chrono::steady_clock;
using audio_test::AsSamples;
using audio_test::Bytes;
using audio_test::DecodeInSteps;
using audio_test::MatchInOrder;
using audio_test::Samples;

HWND Window() {
    return reinterpret_cast<HWND>(0x5150);
}

Bytes Adpcm(std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(bytes);
    for (auto& b : out) b = static_cast<BYTE>(random());
    return out;
}

void Feed(CAudioPreviewPlayer& player, const Bytes& adpcm, std::size_t part = 300) {
    for (std::size_t at = 0; at < adpcm.size(); at += part)
        player.InputAudio(adpcm.data() + at, static_cast<DWORD>(std::min(part, adpcm.size() - at)));
}

class AudioPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dsound_test::ResetHooks();
        dsound_test::CapturePlayed(true);
        dsound_test::PaceByWriter(true);  // a loaded machine delays the sound, never reorders it
    }
    void TearDown() override {
        dsound_test::ResetHooks();
        EXPECT_EQ(dsound_test::LiveBuffers(), 0);
    }
    // Collects played sound until `expected` has appeared whole (or a generous timeout).
    long PlayUntil(const Samples& expected, Samples& played) {
        const auto until = Clock::now() + std::chrono::seconds(20);
        long found = 0;
        while (Clock::now() < until) {
            const Samples more = AsSamples(dsound_test::TakePlayed());
            played.insert(played.end(), more.begin(), more.end());
            found = MatchInOrder(played, expected);
            if (found < 0 || found == static_cast<long>(expected.size())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return found;
    }
};

TEST_F(AudioPlayerTest, PlaysTheDecodedStreamInOrderWithSilenceWhereTheRingRanDry) {
    const Bytes first = Adpcm(3000, 1);   // one second
    const Bytes second = Adpcm(1800, 2);  // 0.6 s after a gap
    CG72xDecoder reference;
    Samples expected = DecodeInSteps(reference, first);
    const Samples later = DecodeInSteps(reference, second);
    expected.insert(expected.end(), later.begin(), later.end());

    CAudioPreviewPlayer player;
    ASSERT_EQ(player.Start(Window()), S_OK);
    Feed(player, first, 480);
    Samples played;
    const Samples first_part(expected.begin(), expected.begin() + 8000);
    ASSERT_EQ(PlayUntil(first_part, played), 8000);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the ring runs dry
    Feed(player, second, 300);
    ASSERT_EQ(PlayUntil(expected, played), static_cast<long>(expected.size()));
    player.Stop();

    // The first second plays without a break after the buffer's silent first turn, then silence.
    const auto at = std::search(played.begin(), played.end(), first_part.begin(), first_part.end());
    ASSERT_NE(at, played.end());
    EXPECT_GE(at - played.begin(), 1600);
    ASSERT_LT(at + 8000, played.end());
    EXPECT_EQ(*(at + 8000), 0);
}

TEST_F(AudioPlayerTest, ASwitchStartsANewPlayerWithAFreshDecoder) {
    const Bytes a = Adpcm(1500, 3), b = Adpcm(1500, 4);
    {
        CAudioPreviewPlayer first;
        ASSERT_EQ(first.Start(Window()), S_OK);
        Feed(first, a);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        first.Stop();
        first.InputAudio(a.data(), 300);  // a feed after the stop is ignored
        first.Stop();                     // and a second stop is harmless
    }
    EXPECT_EQ(dsound_test::LiveBuffers(), 0);
    dsound_test::TakePlayed();

    CG72xDecoder fresh;
    const Samples expected = DecodeInSteps(fresh, b);
    CAudioPreviewPlayer second;
    ASSERT_EQ(second.Start(Window()), S_OK);
    Feed(second, b);
    Samples played;
    EXPECT_EQ(PlayUntil(expected, played), static_cast<long>(expected.size()));
}

TEST_F(AudioPlayerTest, AFailureAtEachStartStepLeavesAudioOffAndStopSafe) {
    using dsound_test::Call;
    const Call steps[] = {Call::kCreate,
                          Call::kSetCooperativeLevel,
                          Call::kCreatePrimaryBuffer,
                          Call::kSetFormat,
                          Call::kCreateSecondaryBuffer,
                          Call::kQueryNotify,
                          Call::kSetNotificationPositions,
                          Call::kGetStatus,
                          Call::kSetCurrentPosition,
                          Call::kPlay};
    const HRESULT failure = static_cast<HRESULT>(0x88780078u);
    const Bytes adpcm = Adpcm(600, 5);
    for (Call step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        dsound_test::ResetHooks();
        dsound_test::FailCall(step, failure, {.times = platform::FaultCount::kAlways});
        CAudioPreviewPlayer player;
        EXPECT_EQ(player.Start(Window()), failure);
        const auto before = Clock::now();
        Feed(player, adpcm);  // takes nothing and does not wait
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
        player.Stop();
        EXPECT_EQ(dsound_test::LiveBuffers(), 0);
    }
    // Without a window the cooperative level is refused.
    dsound_test::ResetHooks();
    CAudioPreviewPlayer player;
    EXPECT_EQ(player.Start(nullptr), DSERR_INVALIDPARAM);
}

TEST_F(AudioPlayerTest, AFailedRefillOrAFullPlayerNeverHoldsUpTheFeed) {
    CAudioPreviewPlayer player;
    ASSERT_EQ(player.Start(Window()), S_OK);
    dsound_test::FailCall(dsound_test::Call::kLock, E_FAIL,
                          {.times = platform::FaultCount::kAlways});  // the notify thread ends
    const Bytes adpcm = Adpcm(3000, 6);
    // Far more than the input buffer and the ring hold: the surplus is dropped.
    auto longest = Clock::duration::zero();
    for (int i = 0; i < 40; ++i) {
        const auto before = Clock::now();
        player.InputAudio(adpcm.data(), static_cast<DWORD>(adpcm.size()));
        longest = std::max(longest, Clock::now() - before);
    }
    EXPECT_LT(longest, std::chrono::seconds(1));  // bounded by the feed's short wait
    const Bytes huge(20000, 0x55);
    player.InputAudio(huge.data(), static_cast<DWORD>(huge.size()));  // never fits: dropped
    player.Stop();
}

TEST_F(AudioPlayerTest, ALostBufferIsRestoredAndPlaysOn) {
    const Bytes adpcm = Adpcm(6000, 7);  // two seconds
    CAudioPreviewPlayer player;
    ASSERT_EQ(player.Start(Window()), S_OK);
    Feed(player, adpcm);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dsound_test::LoseBuffers(/*restore_refusals=*/2);
    // The next refill restores the buffer (after two refusals) and refills it whole.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (dsound_test::CallCount(dsound_test::Call::kRestore) < 3 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dsound_test::CallCount(dsound_test::Call::kRestore), 3);
    dsound_test::TakePlayed();
    long sound = 0;
    const auto listen_until = Clock::now() + std::chrono::seconds(10);
    while (sound <= 1000 && Clock::now() < listen_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (auto s : AsSamples(dsound_test::TakePlayed())) sound += s != 0;
    }
    EXPECT_GT(sound, 1000);  // decoded sound plays again
    player.Stop();
}

}  // namespace
