// The DirectSound renderer in a graph fed by the harness's source: the types it takes, the PCM
// it plays (captured through the DirectSound stand-in's test hooks), the volume and balance of
// IBasicAudio (its own and the graph's), pacing of timed samples on the virtual clock, the end of
// the stream after the sound has played, and playing on without a sound device.
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "dshow/renderer_test_hooks.h"
#include "dsound/dsound.h"
#include "dsound/dsound_test_hooks.h"
#include "graph_test_support.h"
#include "renderer_test_support.h"
#include "testing/debug_capture.h"
#include "testing/virtual_clock.h"

namespace {

using graph_test::Query;
using graph_test::Ref;
using testing_support::WaitUntil;
using testing_support::dshow::TestSource;

CMediaType Pcm(DWORD rate, WORD channels, WORD bits, WORD tag = WAVE_FORMAT_PCM) {
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
    return type;
}

// 16-bit samples that are never 0, so that the silence around them can be told apart.
std::vector<std::int16_t> Signal(std::size_t count, int seed = 0) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int magnitude = 200 + static_cast<int>((i * 7919 + seed * 131) % 30000);
        samples[i] = static_cast<std::int16_t>(i % 2 ? -magnitude : magnitude);
    }
    return samples;
}

std::vector<BYTE> Bytes(const std::vector<std::int16_t>& samples) {
    std::vector<BYTE> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// The 16-bit samples played, without the silence.
std::vector<std::int16_t> PlayedSound() {
    const std::vector<std::uint8_t> played = dsound_test::TakePlayed();
    std::vector<std::int16_t> sound;
    for (std::size_t i = 0; i + 1 < played.size(); i += 2) {
        std::int16_t s;
        std::memcpy(&s, played.data() + i, 2);
        if (s != 0) sound.push_back(s);
    }
    return sound;
}

class AudioRendererTest : public renderer_test::RendererGraphTest {
  protected:
    void SetUp() override {
        dsound_test::ResetHooks();
        // A loaded machine only delays the sound, it never loses or repeats a part.
        dsound_test::PaceByWriter(true);
        RendererGraphTest::SetUp();
        AddRenderer(CLSID_DSoundRender, u"Audio Render");
        audio_ = Query<IBasicAudio>(renderer_.get(), IID_IBasicAudio);
        ASSERT_TRUE(audio_);
    }
    void TearDown() override {
        audio_.reset();
        RendererGraphTest::TearDown();
        EXPECT_EQ(dsound_test::LiveBuffers(), 0);  // released at Stop
        dsound_test::ResetHooks();
    }
    HRESULT ConnectSource(const CMediaType& type) {
        return RendererGraphTest::ConnectSource({type}, 65536);
    }
    // Pauses with the first piece queued, runs, pushes the others untimed, ends the stream and
    // waits for EC_COMPLETE.
    void PlayThrough(const std::vector<std::vector<std::int16_t>>& pieces) {
        ASSERT_EQ(control_->Pause(), S_OK);
        CuePiece(pieces.front());
        ASSERT_EQ(control_->Run(), S_OK);
        pusher_.join();
        for (std::size_t i = 1; i < pieces.size(); ++i)
            ASSERT_EQ(PushUntimed(Bytes(pieces[i])), S_OK);
        ASSERT_EQ(source_->EndOfStream(), S_OK);
        LONG code = 0;
        ASSERT_EQ(events_->WaitForCompletion(30000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
    }
    // In a paused graph: pushes `piece` on a thread, where the renderer holds it, and waits
    // until the pause is complete.
    void CuePiece(const std::vector<std::int16_t>& piece) {
        pusher_ = std::thread([this, bytes = Bytes(piece)] { PushUntimed(bytes); });
        OAFilterState state = -1;
        ASSERT_EQ(control_->GetState(30000, &state), S_OK);
        EXPECT_EQ(state, State_Paused);
    }

    Ref<IBasicAudio> audio_;
};

TEST_F(AudioRendererTest, AcceptsPcmOnly) {
    struct Case {
        const char* what;
        CMediaType type;
        bool accepted;
    };
    CMediaType bad_block = Pcm(8000, 1, 16);
    reinterpret_cast<WAVEFORMATEX*>(bad_block.Format())->nBlockAlign = 4;
    CMediaType short_block = Pcm(8000, 1, 16);
    short_block.cbFormat = 16;
    CMediaType adpcm = Pcm(1500, 1, 16, WAVE_FORMAT_G723_ADPCM);
    adpcm.SetSubtype(&MEDIASUBTYPE_G723_ADPCM);
    CMediaType pcm_tag_0 = Pcm(8000, 1, 16, 0);
    const Case cases[] = {
        {"8 kHz mono 16-bit", Pcm(8000, 1, 16), true},
        {"44.1 kHz stereo 16-bit", Pcm(44100, 2, 16), true},
        {"22.05 kHz mono 8-bit", Pcm(22050, 1, 8), true},
        {"24-bit", Pcm(48000, 2, 24), false},
        {"three channels", Pcm(8000, 3, 16), false},
        {"inconsistent block size", bad_block, false},
        {"short format block", short_block, false},
        {"ADPCM", adpcm, false},
        {"PCM subtype with format tag 0", pcm_tag_0, false},
        {"video", renderer_test::TypeOf(renderer_test::kIyuv, 352, 288), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RendererPin()->QueryAccept(&c.type), c.accepted ? S_OK : S_FALSE) << c.what;
}

TEST_F(AudioRendererTest, PlaysThePcmItReceivesThenCompletes) {
    dsound_test::CapturePlayed(true);
    ASSERT_EQ(ConnectSource(Pcm(8000, 1, 16)), S_OK);
    std::vector<std::vector<std::int16_t>> pieces;
    std::vector<std::int16_t> all;
    for (int i = 0; i < 4; ++i) {
        pieces.push_back(Signal(2000, i));  // a quarter of a second each
        all.insert(all.end(), pieces.back().begin(), pieces.back().end());
    }
    PlayThrough(pieces);
    EXPECT_EQ(PlayedSound(), all);
}

TEST_F(AudioRendererTest, VolumeIsInHundredthsOfADecibel) {
    EXPECT_EQ(audio_->put_Volume(1), E_INVALIDARG);
    EXPECT_EQ(audio_->put_Volume(-10001), E_INVALIDARG);
    EXPECT_EQ(audio_->put_Balance(10001), E_INVALIDARG);
    LONG volume = 1;
    EXPECT_EQ(audio_->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, 0);
    // Through the graph, as a player sets it.
    Ref<IBasicAudio> graph_audio = Query<IBasicAudio>(graph_.get(), IID_IBasicAudio);
    ASSERT_TRUE(graph_audio);
    EXPECT_EQ(graph_audio->put_Volume(-600), S_OK);
    EXPECT_EQ(audio_->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, -600);

    dsound_test::CapturePlayed(true);
    ASSERT_EQ(ConnectSource(Pcm(8000, 1, 16)), S_OK);
    const std::vector<std::int16_t> signal = Signal(4000);
    PlayThrough({signal});
    const std::vector<std::int16_t> played = PlayedSound();
    ASSERT_EQ(played.size(), signal.size());
    const double gain = std::pow(10.0, -600 / 2000.0);  // -6 dB
    for (std::size_t i = 0; i < signal.size(); ++i)
        ASSERT_NEAR(played[i], signal[i] * gain, 1.0) << "sample " << i;
}

TEST_F(AudioRendererTest, SilenceAtMinusTenThousand) {
    dsound_test::CapturePlayed(true);
    ASSERT_EQ(audio_->put_Volume(-10000), S_OK);
    ASSERT_EQ(ConnectSource(Pcm(8000, 1, 16)), S_OK);
    PlayThrough({Signal(4000)});
    EXPECT_TRUE(PlayedSound().empty());
}

TEST_F(AudioRendererTest, MutingAppliesToSoundAlreadyQueued) {
    dsound_test::CapturePlayed(true);
    ASSERT_EQ(ConnectSource(Pcm(8000, 1, 16)), S_OK);
    // A second of sound is queued while paused, then muted before the graph runs.
    ASSERT_EQ(control_->Pause(), S_OK);
    CuePiece(Signal(8000));
    ASSERT_EQ(audio_->put_Volume(-10000), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    pusher_.join();
    ASSERT_EQ(source_->EndOfStream(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(30000, &code), S_OK);
    EXPECT_TRUE(PlayedSound().empty());
}

TEST_F(AudioRendererTest, BalanceAttenuatesOneSide) {
    dsound_test::CapturePlayed(true);
    ASSERT_EQ(audio_->put_Balance(2000), S_OK);  // right: the left 20 dB lower
    ASSERT_EQ(ConnectSource(Pcm(8000, 2, 16)), S_OK);
    const std::vector<std::int16_t> signal = Signal(4000);  // 2000 frames
    PlayThrough({signal});
    const std::vector<std::int16_t> played = PlayedSound();
    ASSERT_EQ(played.size(), signal.size());
    for (std::size_t i = 0; i < signal.size(); i += 2) {
        ASSERT_NEAR(played[i], signal[i] * 0.1, 1.0) << "left " << i;
        ASSERT_EQ(played[i + 1], signal[i + 1]) << "right " << i;
    }
}

TEST_F(AudioRendererTest, TimedSamplesAreQueuedShortlyBeforeTheirTime) {
    testing_support::VirtualClockScope clock(platform::VirtualClock::Mode::kManual);
    ASSERT_EQ(ConnectSource(Pcm(8000, 1, 16)), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    std::atomic<int> pushed{0};
    pusher_ = std::thread([&] {
        for (int i = 0; i < 2; ++i) {
            TestSource::Sample sample;
            sample.data = Bytes(Signal(2000, i));
            sample.start = i * 250 * MILLISECONDS;
            sample.stop = (i + 1) * 250 * MILLISECONDS;
            sample.sync_point = true;
            if (source_->Push(sample) != S_OK) return;
            ++pushed;
        }
    });
    // The first is due at once; the second waits until 100 ms before its time.
    ASSERT_TRUE(WaitUntil([&] { return pushed == 1; }));
    ASSERT_TRUE(WaitUntil([] { return dshow_test::SamplesWaitingForClock() == 1; }));
    clock.Advance(149);
    EXPECT_EQ(pushed, 1);
    clock.Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return pushed == 2; }));
    pusher_.join();
}

// At four times the speed each sample carries a second of sound in a quarter of a second of
// time: only the quarter that fits is played, so the sound ends with its stream instead of
// falling behind it (where the end of the stream came after all of the sound had played).
// Samples a little shorter than their sound, and the last without a length of time, play whole.
TEST_F(AudioRendererTest, AFastRatePlaysThePartOfEachSampleThatFitsItsTime) {
    dsound_test::CapturePlayed(true);
    ASSERT_EQ(ConnectSource(Pcm(8000, 1, 16)), S_OK);
    struct Piece {
        REFERENCE_TIME start, stop;
        std::size_t played;  // samples of the piece's 8000 that are played
    };
    const Piece pieces[] = {
        {0, 250 * MILLISECONDS, 2000},                     // rate 4
        {250 * MILLISECONDS, 500 * MILLISECONDS, 2000},    // rate 4
        {500 * MILLISECONDS, 1480 * MILLISECONDS, 8000},   // the card's clock a little fast
        {1480 * MILLISECONDS, 1480 * MILLISECONDS, 8000},  // the last: no length of time
    };
    std::vector<std::int16_t> expected;
    ASSERT_EQ(control_->Run(), S_OK);
    pusher_ = std::thread([&] {
        for (std::size_t i = 0; i < std::size(pieces); ++i) {
            const std::vector<std::int16_t> sound = Signal(8000, static_cast<int>(i));
            expected.insert(expected.end(), sound.begin(),
                            sound.begin() + static_cast<std::ptrdiff_t>(pieces[i].played));
            TestSource::Sample sample;
            sample.data = Bytes(sound);
            sample.start = pieces[i].start;
            sample.stop = pieces[i].stop;
            sample.sync_point = true;
            if (source_->Push(sample) != S_OK) return;
        }
        source_->EndOfStream();
    });
    pusher_.join();
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(PlayedSound(), expected);
}

TEST_F(AudioRendererTest, WithoutASoundDeviceTheStreamStillCompletes) {
    testing_support::DebugCapture debug;
    dsound_test::FailCall(dsound_test::Call::kCreate, DSERR_NODRIVER,
                          {.times = platform::FaultCount::kAlways});
    ASSERT_EQ(ConnectSource(Pcm(8000, 1, 16)), S_OK);
    PlayThrough({Signal(800), Signal(800)});
    bool reported = false;
    for (const std::string& line : debug.Lines())
        reported = reported || line.find("Audio Render") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(AudioRendererTest, FlushDropsTheQueuedSound) {
    dsound_test::CapturePlayed(true);
    ASSERT_EQ(ConnectSource(Pcm(8000, 1, 16)), S_OK);
    ASSERT_EQ(control_->Pause(), S_OK);
    CuePiece(Signal(8000, 1));
    ASSERT_EQ(source_->BeginFlush(), S_OK);
    pusher_.join();  // the flush releases the held sample
    ASSERT_EQ(source_->EndFlush(), S_OK);
    const std::vector<std::int16_t> after = Signal(2000, 2);
    CuePiece(after);
    ASSERT_EQ(control_->Run(), S_OK);
    pusher_.join();
    ASSERT_EQ(source_->EndOfStream(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(PlayedSound(), after);
}

}  // namespace
