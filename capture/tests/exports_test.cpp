// The exported C interface of the shared library, on its one process instance.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_test_support.h"
#include "capture_test_support.h"
#include "dsound/dsound_test_hooks.h"
#include "win32/window.h"

namespace {

using capture_test::Collector;
using capture_test::Info;
using capture_test::Record;

int Submit(int channel, const Record& record) {
    const auto bytes = record.Bytes();
    return CAP_OnCaptureNew(channel, reinterpret_cast<const ZKV_CAPTURE_RECORD*>(bytes.data()));
}

TEST(ExportsTest, AnswersWithoutEffect) {
    EXPECT_EQ(CAP_EndCapture(), 0);
    EXPECT_EQ(OnCapture(nullptr), static_cast<int>(0x80004005u));
    ZKV_CAPTURE_RECORD record{};
    EXPECT_EQ(OnCapture(&record), 0);
    EXPECT_EQ(CAP_SetAudioPreview(1, 1), 0);  // no preview: nothing
    EXPECT_EQ(CAP_StopVideoPreview(1), 0);
    EXPECT_EQ(CAP_StopVideoCapture(99), 0);
    EXPECT_EQ(Submit(98, Record::Video(0, 1, 8)), 1);  // not capturing
}

TEST(ExportsTest, RecordsInPacketsOutAtTheCallback) {
    Collector collector;
    ASSERT_EQ(CAP_BeginCapture(4), 0);
    ASSERT_EQ(CAP_RegisterStreamDirectReadCallback(&Collector::Callback, &collector), 0);
    const ZKV_STREAM_INFO info = Info(352, 288);
    ASSERT_EQ(CAP_SetStreamType(2, 3), 0);
    ASSERT_EQ(CAP_StartMotionDetection(2), 0);
    ASSERT_EQ(CAP_StartVideoCapture(2, &info), 0);
    ZKV_MOTION_BITMAP bitmap{};
    bitmap.rows[0] = 1;
    ASSERT_EQ(Submit(2, Record::Video(0, 10, 2000).WithAudio(10, 300)), 0);
    ASSERT_EQ(Submit(2, Record::Video(2, 20, 100).WithMotion(bitmap)), 0);
    ASSERT_TRUE(collector.WaitFor(5));
    std::vector<int> types;
    for (const auto& b : collector.Blocks()) types.push_back(b.type);
    EXPECT_EQ(types, (std::vector<int>{128, 1, 8, 2, 16}));
    EXPECT_EQ(+collector.Blocks()[1].header().width, 352);

    ZKV_FRAMES_STATISTICS stats{};
    EXPECT_EQ(CAP_GetFramesStatistics(2, &stats), 0);
    EXPECT_EQ(+stats.video_frames, 2u);
    ZKV_MOTION_REGION region{0, 324, 484, -1};
    EXPECT_EQ(CAP_SetupMotionDetection(2, &region, 1), 0);
    int hit = -1;
    EXPECT_EQ(CAP_MotionAnalyzer(2, &bitmap, 0, &hit), 0);
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(CAP_StopMotionDetection(2), 0);
    EXPECT_EQ(CAP_StopVideoCapture(2), 0);
    EXPECT_EQ(CAP_RegisterStreamDirectReadCallback(nullptr, nullptr), 0);
}

// Live audio through the exports: the previewed channel's ADPCM plays, decoded in order, and the
// preview's stop ends it.
TEST(ExportsTest, LiveAudioPlaysThePreviewedChannelsSound) {
    dsound_test::ResetHooks();
    dsound_test::CapturePlayed(true);
    dsound_test::PaceByWriter(true);
    const HWND window = platform::CreateSurfaceWindow(16, 16);
    ASSERT_EQ(CAP_StartVideoPreview(6, window), 0);
    ASSERT_EQ(CAP_SetAudioPreview(6, 1), 0);

    audio_test::Bytes adpcm(6000);
    for (std::size_t i = 0; i < adpcm.size(); ++i) adpcm[i] = static_cast<BYTE>(i * 37 + 11);
    CG72xDecoder reference;
    const audio_test::Samples expected = audio_test::DecodeInSteps(reference, adpcm);
    for (std::size_t at = 0; at < adpcm.size(); at += 300) {
        Record r = Record::Audio(static_cast<std::uint32_t>(at), 0);
        r.audio.assign(adpcm.begin() + static_cast<long>(at),
                       adpcm.begin() + static_cast<long>(at + 300));
        Submit(6, r);                      // not capturing: the record still feeds the player
        Submit(7, Record::Audio(1, 300));  // another channel's sound is not played
    }
    audio_test::Samples played;
    long found = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const auto more = audio_test::AsSamples(dsound_test::TakePlayed());
        played.insert(played.end(), more.begin(), more.end());
        found = audio_test::MatchInOrder(played, expected);
        if (found < 0 || found == static_cast<long>(expected.size())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(found, static_cast<long>(expected.size()));
    EXPECT_EQ(CAP_StopVideoPreview(6), 0);
    EXPECT_EQ(dsound_test::LiveBuffers(), 0);
    dsound_test::ResetHooks();
    DestroyWindow(window);
}

// A preview window must be a live window: a handle that names none (stale, or an X window id
// cast to one) is refused, with the last error, and turns nothing on.
TEST(ExportsTest, PreviewRefusesAHandleThatNamesNoWindow) {
    const HWND stale = platform::CreateSurfaceWindow(8, 8);
    DestroyWindow(stale);
    for (HWND bogus : {stale, reinterpret_cast<HWND>(0x1c00007)}) {
        SetLastError(0);
        EXPECT_EQ(CAP_StartVideoPreview(5, bogus), 1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
    EXPECT_EQ(CAP_StartVideoPreview(5, nullptr), 0);  // no window: the preview without sound
    EXPECT_EQ(CAP_StopVideoPreview(5), 0);
}

}  // namespace
