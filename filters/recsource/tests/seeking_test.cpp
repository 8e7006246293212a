// Seeking in a real graph: a seek lands on a key frame chosen from a byte estimate of the time
// asked (the last key frame for a time beyond the end, the first for no usable duration), the
// video pin moves the whole graph there, and the audio pin follows whichever pin the graph asks
// first; times start again at 0. A damaged header met while playing moves the graph to the next
// key frame. Renderers run on a virtual clock that moves by itself.
#include <thread>

#include "reader_test_support.h"

namespace recsource_test {
namespace {

using testing_support::dshow::TestRenderer;

constexpr int kFrames = 60;
constexpr int kKeyInterval = 10;

// 60 frames 40 ms apart, a key frame every 10, an audio packet behind each frame.
RecordingBuilder Steady(KeyOffsetRule rule = KeyOffsetRule::kRecordingStore) {
    RecordingBuilder builder;
    builder.Rule(rule).Frames(kFrames, kKeyInterval, 400, 60);
    return builder;
}

// Packet indices: video frame f is packet 2f, its audio 2f + 1.
std::uint32_t VideoPacket(int frame) {
    return static_cast<std::uint32_t>(2 * frame);
}

// The key frame (a frame number) that a seek to `time` lands on in Steady(): the byte offset
// in proportion to the time over the end of the last video payload, then the first key frame at
// or behind the first packet at or behind that offset; past the last key frame, the last one.
int LandingFrame(const RecordingBuilder& builder, REFERENCE_TIME time) {
    const auto offsets = builder.Offsets();
    const std::size_t last_video = 2 * (kFrames - 1);
    const std::int64_t end = offsets[last_video] + 400;
    const REFERENCE_TIME duration = (kFrames - 1) * kFrameTime + 400000;
    std::int64_t target =
        static_cast<std::int64_t>(static_cast<__int128>(end) * time / 1000 * 1000 / duration);
    target = std::clamp<std::int64_t>(target, offsets[0], offsets[last_video]);
    for (int frame = 0; frame < kFrames; frame += kKeyInterval)
        if (offsets[2 * frame] >= target) return frame;
    return kFrames - kKeyInterval;
}

REFERENCE_TIME FrameTime(int frame) {
    return static_cast<REFERENCE_TIME>(frame) * static_cast<REFERENCE_TIME>(kFrameTime);
}

// The first shown sample of a renderer after `skip` ones.
TestRenderer::Shown FirstShown(TestRenderer& renderer, std::size_t skip = 0) {
    EXPECT_TRUE(renderer.WaitForShown(skip + 1));
    const auto shown = renderer.ShownSamples();
    return shown.size() > skip ? shown[skip] : TestRenderer::Shown{};
}

TEST_F(ReaderTest, SeeksLandOnAKeyFrameAndTheAudioFollowsIt) {
    struct Case {
        const char* name;
        REFERENCE_TIME time;
        KeyOffsetRule rule;
        bool audio_first;
    };
    const Case cases[] = {
        {"mid-file", FrameTime(23), KeyOffsetRule::kRecordingStore, false},
        {"mid-file, audio asked first", FrameTime(23), KeyOffsetRule::kRecordingStore, true},
        {"on a key frame", FrameTime(30), KeyOffsetRule::kCaptureEngine, false},
        {"before the start", -FrameTime(5), KeyOffsetRule::kRecordingStore, false},
        {"beyond the end", FrameTime(500), KeyOffsetRule::kRecordingStore, false},
        {"beyond the end, capture rule", FrameTime(500), KeyOffsetRule::kCaptureEngine, true},
        {"after the last key frame", FrameTime(57), KeyOffsetRule::kRecordingStore, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingBuilder builder = Steady(c.rule);
        const int landing = LandingFrame(builder, c.time);
        Reader reader;
        ASSERT_EQ(reader.Load(Write(builder)), S_OK);
        GraphRig rig(reader, c.audio_first);
        ASSERT_EQ(rig.control->Pause(), S_OK);
        EXPECT_EQ(rig.SeekTo(c.time), S_OK);
        // The graph and both pins took the key frame's time.
        EXPECT_EQ(rig.Position(), FrameTime(landing));
        for (IPin* pin : {reader.video(), reader.audio()}) {
            LONGLONG current = -1, stop = -1;
            reader.seeking(pin)->GetPositions(&current, &stop);
            EXPECT_EQ(current, FrameTime(landing));
        }
        ASSERT_EQ(rig.control->Run(), S_OK);
        const auto video = FirstShown(rig.video);
        EXPECT_EQ(video.number, VideoPacket(landing));
        EXPECT_EQ(video.start, 0);
        const auto audio = FirstShown(rig.audio);
        EXPECT_EQ(audio.number, VideoPacket(landing) + 1);
        EXPECT_EQ(audio.start, 0);
        ASSERT_TRUE(WaitForNumber(rig.video, VideoPacket(kFrames - 1)));
        ASSERT_TRUE(WaitForNumber(rig.audio, VideoPacket(kFrames - 1) + 1));
        // From there to the end, nothing left out.
        const auto numbers = GraphRig::Numbers(rig.video);
        EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kFrames - landing));
        EXPECT_EQ(numbers.back(), VideoPacket(kFrames - 1));
        EXPECT_EQ(GraphRig::Numbers(rig.audio).back(), VideoPacket(kFrames - 1) + 1);
    }
}

TEST_F(ReaderTest, TheSameSeekTwiceLandsOnTheSameKeyFrameWithTimesFromZero) {
    const RecordingBuilder builder = Steady();
    const int landing = LandingFrame(builder, FrameTime(33));
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    GraphRig rig(reader);
    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_TRUE(rig.video.WaitForShown(3));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Stopped, nothing is on its way to a renderer any more.
        ASSERT_EQ(rig.control->Stop(), S_OK);
        const std::size_t video_before = rig.video.ShownSamples().size();
        const std::size_t audio_before = rig.audio.ShownSamples().size();
        EXPECT_EQ(rig.SeekTo(FrameTime(33)), S_OK);
        ASSERT_EQ(rig.control->Run(), S_OK);
        const auto video = FirstShown(rig.video, video_before);
        EXPECT_EQ(video.number, VideoPacket(landing));
        EXPECT_EQ(video.start, 0);
        const auto audio = FirstShown(rig.audio, audio_before);
        EXPECT_EQ(audio.number, VideoPacket(landing) + 1);
        EXPECT_EQ(audio.start, 0);
        ASSERT_TRUE(rig.video.WaitForShown(video_before + 3));
    }
}

TEST_F(ReaderTest, ASeekBeforeTheFirstSampleMovesTheStartOfDelivery) {
    const RecordingBuilder builder = Steady();
    const int landing = LandingFrame(builder, FrameTime(41));
    ASSERT_GT(landing, 0);
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    GraphRig rig(reader);
    EXPECT_EQ(rig.SeekTo(FrameTime(41)), S_OK);  // stopped: no streaming thread yet
    ASSERT_EQ(rig.control->Run(), S_OK);
    EXPECT_EQ(FirstShown(rig.video).number, VideoPacket(landing));
    EXPECT_EQ(FirstShown(rig.audio).number, VideoPacket(landing) + 1);
    EXPECT_GE(reader.counts()->GetCurrentFrameNum(), 2 * landing + 1);
}

TEST_F(ReaderTest, TheEndOfBothStreamsCompletesAndASeekAfterItRestartsDelivery) {
    // On the real clock, at four times the speed, from frame 45.
    const RecordingBuilder builder = Steady();
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    GraphRig rig(reader, false, true);
    ASSERT_EQ(rig.seeking->SetRate(4.0), S_OK);
    ASSERT_EQ(rig.SeekTo(FrameTime(45)), S_OK);
    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_TRUE(rig.WaitForComplete());
    const std::size_t video_before = rig.video.ShownSamples().size();
    const std::size_t audio_before = rig.audio.ShownSamples().size();
    EXPECT_EQ(GraphRig::Numbers(rig.video).back(), VideoPacket(kFrames - 1));
    EXPECT_EQ(GraphRig::Numbers(rig.audio).back(), VideoPacket(kFrames - 1) + 1);

    const int landing = LandingFrame(builder, FrameTime(40));
    EXPECT_EQ(rig.SeekTo(FrameTime(40)), S_OK);
    EXPECT_EQ(FirstShown(rig.video, video_before).number, VideoPacket(landing));
    EXPECT_EQ(FirstShown(rig.audio, audio_before).number, VideoPacket(landing) + 1);
    EXPECT_TRUE(rig.WaitForComplete());
    EXPECT_EQ(rig.video.ShownSamples().size(), video_before + (kFrames - landing));
}

TEST_F(ReaderTest, ADamagedHeaderRepositionsTheWholeGraphAtTheNextKeyFrame) {
    RecordingBuilder builder = Steady();
    builder.BadMagicAt(2 * 22 + 1);  // the audio packet of frame 22
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    GraphRig rig(reader);
    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_TRUE(WaitForNumber(rig.video, VideoPacket(kFrames - 1)));
    ASSERT_TRUE(WaitForNumber(rig.audio, VideoPacket(kFrames - 1) + 1));
    const auto video = rig.video.ShownSamples();
    // Frames 0 to 21, then key frame 30 at time 0 (22 loses its successor, 23 to 29 have no key
    // frame), then on to the end.
    std::vector<std::uint32_t> expected;
    for (int f = 0; f < 22; ++f) expected.push_back(VideoPacket(f));
    for (int f = 30; f < kFrames; ++f) expected.push_back(VideoPacket(f));
    EXPECT_EQ(GraphRig::Numbers(rig.video), expected);
    ASSERT_EQ(video.size(), expected.size());
    EXPECT_EQ(video[22].start, 0);
    // The audio was moved with the graph: the packet behind key frame 30 starts at 0 again.
    bool moved = false;
    for (const auto& shown : rig.audio.ShownSamples())
        moved = moved || (shown.number == VideoPacket(30) + 1 && shown.start == 0);
    EXPECT_TRUE(moved);
    EXPECT_EQ(GraphRig::Numbers(rig.audio).back(), VideoPacket(kFrames - 1) + 1);
    // The graph's position follows the new time line: it never went back before the key frame.
    ASSERT_EQ(rig.control->Pause(), S_OK);
    EXPECT_GE(rig.Position(), FrameTime(30));
}

TEST_F(ReaderTest, TheGraphsRateReachesBothPins) {
    const RecordingBuilder builder = Steady();
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    GraphRig rig(reader);
    EXPECT_EQ(rig.seeking->SetRate(2.0), S_OK);
    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_TRUE(rig.video.WaitForShown(3));
    ASSERT_TRUE(rig.audio.WaitForShown(3));
    for (TestRenderer* renderer : {&rig.video, &rig.audio}) {
        const auto shown = renderer->ShownSamples();
        EXPECT_EQ(shown[1].start, FrameTime(1) / 2);
        EXPECT_EQ(shown[1].stop, FrameTime(2) / 2);
    }
    EXPECT_EQ(rig.seeking->SetRate(0.0), E_FAIL);
    double rate = 0;
    reader.seeking(reader.video())->GetRate(&rate);
    EXPECT_EQ(rate, 2.0) << "a refused rate changes nothing";
}

TEST_F(ReaderTest, SeeksFromManyThreadsWhilePlayingNeitherHangNorRace) {
    RecordingBuilder builder = Steady();
    builder.BadMagicAt(2 * 45 + 1);
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    Watchdog watchdog("concurrent seeks");
    GraphRig rig(reader);
    ASSERT_EQ(rig.control->Run(), S_OK);
    std::vector<std::thread> seekers;
    for (int t = 0; t < 3; ++t) {
        seekers.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                EXPECT_TRUE(SUCCEEDED(rig.SeekTo(FrameTime((t * 17 + i * 7) % kFrames))));
                reader.counts()->GetCurrentFrameNum();
                double rate = 1.0;
                rig.seeking->GetRate(&rate);
            }
        });
    }
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(rig.control->Pause(), S_OK);
        ASSERT_EQ(rig.control->Run(), S_OK);
    }
    for (std::thread& seeker : seekers) seeker.join();
    ASSERT_EQ(rig.control->Stop(), S_OK);
    const std::size_t before = rig.video.ShownSamples().size();
    EXPECT_EQ(rig.SeekTo(FrameTime(50)), S_OK);
    ASSERT_EQ(rig.control->Run(), S_OK);
    EXPECT_TRUE(WaitForNumber(rig.video, VideoPacket(kFrames - 1), before));
    EXPECT_EQ(rig.control->Stop(), S_OK);
}

}  // namespace
}  // namespace recsource_test
