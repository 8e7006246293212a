// Live audio asked for while a preview is starting, through the channel exports, with the sound
// going to a WAV file (ZKV_DSOUND_WAV) in real time. The preview thread tells the capture engine
// about the preview only once its Direct3D objects exist; the tests hold it just before that
// point (its channel's preview lock, which it takes on the way) to make requests in between, and
// check what plays once it goes on: the channel's tone, nothing, the last channel asked for.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "channel_probe.h"
#include "dsound/dsound_test_hooks.h"
#include "live_audio.h"
#include "testing/tone.h"
#include "win32/window.h"
#include "zkv/boardkit.h"

namespace boardkit_test {
namespace {

// Waits are generous: the machine may have two cores and run under a sanitizer and load.
constexpr std::chrono::seconds kPatience{60};

// The WAV file of the process: the DirectSound stand-in opens it with the first sound buffer
// and appends every buffer's sound to it, so it is named once, before any buffer exists.
const std::filesystem::path& WavFile() {
    static testing_support::TempDir dir;
    static const std::filesystem::path path = [] {
        std::filesystem::path file = dir.path() / "live_audio.wav";
        setenv("ZKV_DSOUND_WAV", file.c_str(), 1);
        return file;
    }();
    return path;
}

// The 16-bit samples of the WAV file behind its 44-byte header (none before it exists).
std::vector<std::int16_t> WavSamples() {
    std::ifstream in(WavFile(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples;
    for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + at, 2);
        samples.push_back(s);
    }
    return samples;
}

// The samples from `from` on without the silence the player fills in while it waits for sound.
std::vector<std::int16_t> SoundSince(std::size_t from) {
    const std::vector<std::int16_t> all = WavSamples();
    std::vector<std::int16_t> sound;
    constexpr std::size_t kSilentRun = 32;
    std::size_t zeros = 0;
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i] == 0) {
            ++zeros;
            continue;
        }
        // A short run of zeros belongs to the tone; a long one is a gap.
        if (zeros < kSilentRun) sound.insert(sound.end(), zeros, 0);
        zeros = 0;
        sound.push_back(all[i]);
    }
    return sound;
}

// Waits for two seconds of sound after sample `from`; its tone's frequency, or 0.
double ToneSince(std::size_t from) {
    std::vector<std::int16_t> sound;
    Eventually(
        [&] {
            sound = SoundSince(from);
            return sound.size() >= 16000;
        },
        kPatience);
    return testing_support::ToneFrequency(sound);
}

double ToneOf(int channel) {
    return 500.0 + 250.0 * (channel % 4);
}

// Keeps a channel's preview thread short of telling the capture engine about its preview.
class PreviewGate {
  public:
    explicit PreviewGate(ZKV_CHANNEL_HANDLE h) : lock_(Probe(*Channel(h)).preview_lock()) {}
    void Open() { lock_.unlock(); }

  private:
    std::unique_lock<std::mutex> lock_;
};

class LiveAudioStart : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        // The sound plays in real time, and so does the board: no virtual clock here.
        platform::SetClock(nullptr);
        WavFile();
        dsound_test::ResetHooks();
        // A loaded machine only delays the sound; the cursor never replays a stale part.
        dsound_test::PaceByWriter(true);
        for (HWND& window : windows_) {
            window = platform::CreateSurfaceWindow(352, 240);
            ASSERT_NE(window, nullptr);
        }
        // In decoded mode nothing draws on the board's reader thread (no channel captures
        // pictures), so a held preview lock stops the preview thread alone, never the sound.
        boardkit::ProcessSdk().SetPreviewMode(ZKV_PREVIEW_DECODED);
        ASSERT_EQ(Init(), 4);
        // Sound only: the board encodes no pictures, so the tones come in time on any machine.
        // At 25 frames a second each record carries 120 bytes of sound, whole groups of G.726
        // codes, so a player that starts at any record decodes the tone from its first byte.
        for (unsigned n = 0; n < 4; ++n) {
            channels_[n] = ZKV_ChannelOpen(n);
            ASSERT_EQ(ZKV_SetStreamType(channels_[n], ZKV_STREAM_TYPE_AUDIO), ZKV_OK);
            ASSERT_EQ(ZKV_SetIBPMode(channels_[n], 25, 0, 0, 25), ZKV_OK);
        }
    }
    void TearDown() override {
        for (ZKV_CHANNEL_HANDLE h : channels_)
            if (h) ZKV_StopVideoPreview(h);
        EXPECT_EQ(dsound_test::LiveBuffers(), 0);
        BoardFixture::TearDown();
        dsound_test::ResetHooks();
        for (HWND window : windows_)
            if (window) DestroyWindow(window);
    }
    int StartPreview(int n) {
        return ZKV_StartVideoPreview(channels_[n], windows_[n], &dest_, 0, 0, 0);
    }
    bool Running(int n) {
        return Eventually([&] { return Channel(channels_[n])->PreviewRunning() == 1; }, kPatience);
    }
    static int PlayersMade() { return dsound_test::CallCount(dsound_test::Call::kCreate); }

    HWND windows_[4] = {};
    const RECT dest_{0, 0, 352, 240};
    ZKV_CHANNEL_HANDLE channels_[4] = {};
};

TEST_F(LiveAudioStart, AskedForRightAfterThePreviewStartItPlaysTheChannelsTone) {
    const std::size_t mark = WavSamples().size();
    {
        PreviewGate gate(channels_[1]);
        ASSERT_EQ(StartPreview(1), ZKV_OK);
        ASSERT_EQ(ZKV_StartVideoCapture(channels_[1]), ZKV_OK);
        EXPECT_EQ(ZKV_SetAudioPreview(channels_[1], 1), ZKV_OK);
        EXPECT_EQ(boardkit::KeptLiveAudioRequest(), Channel(channels_[1]));
        EXPECT_EQ(PlayersMade(), 0);  // the engine does not know the preview yet
    }
    ASSERT_TRUE(Running(1));
    EXPECT_EQ(boardkit::KeptLiveAudioRequest(), nullptr);
    EXPECT_EQ(PlayersMade(), 1);
    EXPECT_GT(dsound_test::LiveBuffers(), 0);
    EXPECT_NEAR(ToneSince(mark), ToneOf(1), ToneOf(1) * 0.05);

    // Off and on again behave as before, and the preview's stop ends the sound.
    EXPECT_EQ(ZKV_SetAudioPreview(channels_[1], 0), ZKV_OK);
    EXPECT_EQ(dsound_test::LiveBuffers(), 0);
    EXPECT_EQ(ZKV_SetAudioPreview(channels_[1], 1), ZKV_OK);
    EXPECT_GT(dsound_test::LiveBuffers(), 0);
    EXPECT_EQ(ZKV_StopVideoPreview(channels_[1]), ZKV_OK);
    EXPECT_EQ(dsound_test::LiveBuffers(), 0);
    EXPECT_EQ(ZKV_StopVideoCapture(channels_[1]), ZKV_OK);
}

TEST_F(LiveAudioStart, AskedForAndTurnedOffBeforeThePreviewReachesTheEngineNothingPlays) {
    const std::size_t mark = WavSamples().size();
    {
        PreviewGate gate(channels_[2]);
        ASSERT_EQ(StartPreview(2), ZKV_OK);
        EXPECT_EQ(ZKV_SetAudioPreview(channels_[2], 1), ZKV_OK);
        EXPECT_EQ(ZKV_SetAudioPreview(channels_[2], 0), ZKV_OK);
        EXPECT_EQ(boardkit::KeptLiveAudioRequest(), nullptr);
    }
    ASSERT_TRUE(Running(2));
    EXPECT_EQ(PlayersMade(), 0);
    EXPECT_EQ(WavSamples().size(), mark);
    // The preview did reach the engine: a request now plays at once.
    EXPECT_EQ(ZKV_SetAudioPreview(channels_[2], 1), ZKV_OK);
    EXPECT_EQ(PlayersMade(), 1);
}

// Two previews starting, live audio asked for on one and then the other: whichever preview
// reaches the engine first, the sound ends on the channel asked for last, and the first is never
// played.
TEST_F(LiveAudioStart, SwitchingChannelsDuringStartUpEndsWithTheLastAskedFor) {
    const bool last_runs_first[] = {true, false};
    for (const bool last_first : last_runs_first) {
        SCOPED_TRACE(last_first ? "the last asked for runs first"
                                : "the first asked for runs first");
        dsound_test::ResetHooks();
        dsound_test::PaceByWriter(true);
        {
            PreviewGate gate1(channels_[1]), gate2(channels_[2]);
            ASSERT_EQ(StartPreview(1), ZKV_OK);
            ASSERT_EQ(StartPreview(2), ZKV_OK);
            EXPECT_EQ(ZKV_SetAudioPreview(channels_[1], 1), ZKV_OK);
            EXPECT_EQ(ZKV_SetAudioPreview(channels_[2], 1), ZKV_OK);
            EXPECT_EQ(boardkit::KeptLiveAudioRequest(), Channel(channels_[2]));
            if (last_first) {
                gate2.Open();
                ASSERT_TRUE(Running(2));
                gate1.Open();
                ASSERT_TRUE(Running(1));
            } else {
                gate1.Open();
                ASSERT_TRUE(Running(1));
                EXPECT_EQ(PlayersMade(), 0);
                gate2.Open();
                ASSERT_TRUE(Running(2));
            }
        }
        const std::size_t mark = WavSamples().size();
        EXPECT_EQ(PlayersMade(), 1);
        EXPECT_NEAR(ToneSince(mark), ToneOf(2), ToneOf(2) * 0.05);
        EXPECT_EQ(ZKV_StopVideoPreview(channels_[1]), ZKV_OK);  // any preview's stop ends it
        EXPECT_EQ(dsound_test::LiveBuffers(), 0);
        EXPECT_EQ(ZKV_StopVideoPreview(channels_[2]), ZKV_OK);
    }
}

// A channel plays; another channel's preview starts and live audio is asked for there: the first
// plays on until the second's preview reaches the engine, then the second plays.
TEST_F(LiveAudioStart, ASwitchFromAPlayingChannelTakesEffectWhenTheNewPreviewRuns) {
    ASSERT_EQ(StartPreview(0), ZKV_OK);
    ASSERT_TRUE(Running(0));
    const std::size_t first = WavSamples().size();
    EXPECT_EQ(ZKV_SetAudioPreview(channels_[0], 1), ZKV_OK);
    {
        PreviewGate gate(channels_[3]);
        ASSERT_EQ(StartPreview(3), ZKV_OK);
        EXPECT_EQ(ZKV_SetAudioPreview(channels_[3], 1), ZKV_OK);
        EXPECT_NEAR(ToneSince(first), ToneOf(0), ToneOf(0) * 0.05);
        EXPECT_EQ(PlayersMade(), 1);
    }
    ASSERT_TRUE(Running(3));
    const std::size_t second = WavSamples().size();
    EXPECT_EQ(PlayersMade(), 2);
    EXPECT_NEAR(ToneSince(second), ToneOf(3), ToneOf(3) * 0.05);
}

// A stop or a close of the channel while its preview is starting leaves live audio off: the
// request is dropped before the preview thread is told to end, so it never starts the sound on
// its way out.
TEST_F(LiveAudioStart, StoppingOrClosingDuringStartUpLeavesAudioOff) {
    struct Case {
        const char* name;
        int (*end)(ZKV_CHANNEL_HANDLE);
    };
    const Case cases[] = {{"stop", ZKV_StopVideoPreview}, {"close", ZKV_ChannelClose}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = WavSamples().size();
        ZKV_CHANNEL_HANDLE h = channels_[1] = ZKV_ChannelOpen(1);
        int result = -1;
        PreviewGate gate(h);
        ASSERT_EQ(StartPreview(1), ZKV_OK);
        EXPECT_EQ(ZKV_SetAudioPreview(h, 1), ZKV_OK);
        std::thread ender([&] { result = c.end(h); });
        const bool dropped =
            Eventually([] { return !boardkit::KeptLiveAudioRequest(); }, kPatience);
        gate.Open();
        ender.join();
        EXPECT_TRUE(dropped);
        EXPECT_EQ(result, ZKV_OK);
        EXPECT_EQ(Probe(*Channel(h)).preview_thread(), nullptr);
        EXPECT_EQ(PlayersMade(), 0);
        EXPECT_EQ(dsound_test::LiveBuffers(), 0);
        EXPECT_EQ(WavSamples().size(), mark);
    }
}

}  // namespace
}  // namespace boardkit_test
