// End to end with the real filters: a recording of real H.264 and ADPCM plays through a file
// graph into a window (a PNG among the build's artefacts) and through the DirectSound stand-in,
// and ends with one EC_COMPLETE; a stream graph fed the simulated card's packets shows pictures.
#include <algorithm>
#include <cstring>
#include <thread>

#include "dsound/dsound_test_hooks.h"
#include "g726/g72x_decoder.h"
#include "graph_fixture.h"
#include "testing/packet_builder.h"
#include "testing/stream/live_media.h"
#include "testing/wait_until.h"
#include "win32/kernel.h"
#include "win32/window.h"

namespace reelkit_test {
namespace {

using platform::com::ComPtr;
using reelkit::CDXGraph;

constexpr int kFrames = 25;
constexpr UINT kPortFiveMessage = reelkit::kPlayNotifyBase + 5;

std::string Artefact(const std::string& name) {
    return std::string(ZKV_REELKIT_PNG_DIR) + "/" + name;
}

// How many distinct colours a window shows (a black or blank window shows one).
std::size_t Colours(HWND window) {
    const platform::SurfaceLock surface = platform::LockWindowSurface(window);
    std::vector<std::uint32_t> seen;
    for (int y = 0; y < surface.height(); y += 7)
        for (int x = 0; x < surface.width(); x += 7) seen.push_back(surface.at(x, y));
    std::sort(seen.begin(), seen.end());
    return static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

class Playback : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        RegisterLibraries();
        dsound_test::PaceByWriter(true);
        dsound_test::CapturePlayed(true);
        window_ = platform::CreateSurfaceWindow(352, 288);
    }
    void TearDown() override {
        graph_.Release();
        DestroyWindow(window_);
        dsound_test::ResetHooks();
        GraphFixture::TearDown();
    }
    CDXGraph graph_;
    HWND window_ = nullptr;
};

TEST_F(Playback, ARecordingPlaysToItsEndInTheWindowAndThroughTheSoundDevice) {
    const std::filesystem::path file = WriteRecording("play.vexa", kFrames);
    ASSERT_TRUE(graph_.Create());
    ASSERT_TRUE(graph_.BuildFileGraph(file.string().c_str()));
    EXPECT_EQ(graph_.GetFileTotalFrames(), 2 * kFrames - 1);  // video and audio packets count
    ASSERT_TRUE(graph_.SetDisplayWindow(window_));
    ASSERT_TRUE(graph_.SetNotifyWindow(window_, kPortFiveMessage));
    double duration = 0;
    ASSERT_TRUE(graph_.GetDuration(&duration));
    EXPECT_GT(duration, 0.5);
    ASSERT_TRUE(graph_.Run());

    // The events as the notification window drains them, until the end of the file.
    int completes = 0;
    const auto drain = [&] {
        MSG msg{};
        while (PeekMessageW(&msg, window_, kPortFiveMessage, kPortFiveMessage, PM_REMOVE)) {
        }
        const ComPtr<IMediaEventEx> events = graph_.GetMediaEvent();
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            completes += code == EC_COMPLETE;
            events->FreeEventParams(code, p1, p2);
        }
        return completes > 0;
    };
    ASSERT_TRUE(testing_support::WaitUntil(drain, std::chrono::seconds(60)));
    drain();
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(graph_.GetCurrentFrameNum(), 2 * kFrames - 1);

    // The last picture stays in the window and in the renderer's snapshot.
    graph_.Repaint();
    EXPECT_TRUE(platform::SaveWindowPng(window_, Artefact("file_graph_last_picture.png")));
    EXPECT_GT(Colours(window_), 8u);
    std::vector<BYTE> image(405558);
    DWORD size = 0;
    ASSERT_TRUE(graph_.GetBitmap(image.data(), static_cast<DWORD>(image.size()), &size));
    EXPECT_EQ(size, 405558u);

    // Every ADPCM byte of the file was decoded and played, in order.
    CG72xDecoder decoder;
    std::vector<std::uint8_t> expected;
    const auto parsed = testing_support::ParseRecording(testing_support::ReadFileBytes(file));
    ASSERT_TRUE(parsed);
    for (const auto& packet : parsed->packets) {
        if (packet.header.frame_type != ZKV_FRAME_TYPE_AUDIO) continue;
        std::vector<std::uint8_t> pcm(packet.payload.size() * 8 / 3 * 2);
        std::uint32_t written = 0;
        ASSERT_EQ(DecodeAudio(&decoder, packet.payload.data(),
                              static_cast<std::uint32_t>(packet.payload.size()), pcm.data(),
                              static_cast<std::uint32_t>(pcm.size()), &written),
                  1);
        expected.insert(expected.end(), pcm.begin(), pcm.begin() + written);
    }
    ASSERT_FALSE(expected.empty());
    // Compared without the silence the device plays while it waits for sound.
    const auto sound_of = [](const std::vector<std::uint8_t>& bytes) {
        std::vector<std::int16_t> sound;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            std::int16_t sample;
            std::memcpy(&sample, bytes.data() + i, 2);
            if (sample != 0) sound.push_back(sample);
        }
        return sound;
    };
    const std::vector<std::int16_t> wanted = sound_of(expected);
    std::vector<std::uint8_t> played;
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        const auto more = dsound_test::TakePlayed();
        played.insert(played.end(), more.begin(), more.end());
        const std::vector<std::int16_t> heard = sound_of(played);
        return std::search(heard.begin(), heard.end(), wanted.begin(), wanted.end()) != heard.end();
    }));

    EXPECT_TRUE(graph_.Stop());
    graph_.Release();
    EXPECT_FALSE(graph_.GetBitmap(image.data(), static_cast<DWORD>(image.size()), &size));
    EXPECT_EQ(graph_.GetFileTotalFrames(), 200);
}

// At four times the speed (the port's ZKV_Kino_Fast twice) every picture is shown, with its
// time divided by four, and the file ends with them: of each 40 ms of sound, which has 10 ms of
// time at that rate, only the first quarter is played. Played whole, the sound kept the end of
// the file until all of it had played at its own speed, four times later than the pictures.
TEST_F(Playback, AtFourTimesTheSpeedTheFileEndsWithItsPicturesAndPlaysAQuarterOfItsSound) {
    constexpr int kFastFrames = 100;
    const std::filesystem::path file = WriteRecording("fast.vexa", kFastFrames);
    ASSERT_TRUE(graph_.Create());
    ASSERT_TRUE(graph_.BuildFileGraph(file.string().c_str()));
    ASSERT_TRUE(graph_.SetDisplayWindow(window_));
    ASSERT_TRUE(graph_.SetRate(4.0));
    ASSERT_TRUE(graph_.Run());
    int completes = 0;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            const ComPtr<IMediaEventEx> events = graph_.GetMediaEvent();
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                completes += code == EC_COMPLETE;
                events->FreeEventParams(code, p1, p2);
            }
            return completes > 0;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(graph_.GetCurrentFrameNum(), 2 * kFastFrames - 1);
    // What the sound device played by the end, against the file's sound (100 packets of 40 ms
    // at 8000 samples a second): a quarter, and the last packet whole.
    const std::vector<std::uint8_t> played = dsound_test::TakePlayed();
    std::size_t heard = 0;
    for (std::size_t i = 0; i + 1 < played.size(); i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, played.data() + i, 2);
        heard += sample != 0;
    }
    constexpr std::size_t kFileSamples = kFastFrames * 320;
    EXPECT_GT(heard, kFileSamples / 8);
    EXPECT_LT(heard, kFileSamples / 3);
    EXPECT_TRUE(graph_.Stop());
}

TEST_F(Playback, AStreamGraphFedTheCardsPacketsShowsPictures) {
    testing_support::LiveMedia media(352, 288, 25);
    ASSERT_TRUE(media.ok());
    auto head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    ASSERT_TRUE(graph_.Create());
    ASSERT_TRUE(graph_.BuildStreamGraph(head.data(), static_cast<DWORD>(head.size()), 0));
    ASSERT_TRUE(graph_.IsVideoConnected());
    ASSERT_TRUE(graph_.IsAudioConnected());
    ASSERT_TRUE(graph_.SetDisplayWindow(window_));
    ASSERT_TRUE(graph_.Run());

    std::vector<std::vector<BYTE>> video, audio;
    for (int n = 0; n < 30; ++n) {
        const testing_support::LiveFrame frame = media.Next();
        testing_support::PacketFields fields;
        fields.frame_type = static_cast<std::uint32_t>(frame.type);
        fields.timestamp = frame.timestamp;
        fields.width = 352;
        fields.height = 288;
        video.push_back(testing_support::MakePacket(fields, frame.video));
        fields.frame_type = ZKV_FRAME_TYPE_AUDIO;
        audio.push_back(testing_support::MakePacket(fields, frame.audio));
    }
    std::atomic<bool> stop{false};
    // The two feeders, each retrying a packet the receiver does not take yet.
    const auto feed = [&](std::vector<std::vector<BYTE>>& packets, bool is_video) {
        for (auto& packet : packets) {
            while (!stop) {
                const LONG size = static_cast<LONG>(packet.size());
                if (is_video ? graph_.PushVideoFrame(packet.data(), size)
                             : graph_.PushAudioFrame(packet.data(), size))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };
    std::thread video_feeder(feed, std::ref(video), true);
    std::thread audio_feeder(feed, std::ref(audio), false);
    std::vector<BYTE> image(405558);
    DWORD size = 0;
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return graph_.GetBitmap(image.data(), static_cast<DWORD>(image.size()), &size); }));
    video_feeder.join();
    audio_feeder.join();
    graph_.Repaint();
    EXPECT_TRUE(platform::SaveWindowPng(window_, Artefact("stream_graph_picture.png")));
    EXPECT_GT(Colours(window_), 8u);
    int width = 0, height = 0;
    graph_.GetVideoSize(&width, &height);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    stop = true;
    EXPECT_TRUE(graph_.Stop());
}

}  // namespace
}  // namespace reelkit_test
