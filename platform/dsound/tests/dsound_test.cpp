// The DirectSound stand-in with real threads and the real clock: the play cursor, notifications on
// every turn, lock regions, injected failures and lost buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <cstdlib>

#include "dsound/dsound.h"
#include "dsound/dsound_test_hooks.h"
#include "testing/temp_dir.h"
#include "testing/virtual_clock.h"
#include "testing/wait_until.h"
#include "win32/windows.h"

namespace {

// Any non-null value serves; SetCooperativeLevel refuses a null window, as
// PrimaryFormatNeedsPriorityLevel checks.
HWND FakeWindow() {
    return reinterpret_cast<HWND>(0x1234);
}

// 16-bit mono PCM uses 2-byte blocks, so 8000 Hz gives 16000 bytes a second and a 3200-byte buffer
// plays in 200 ms.
WAVEFORMATEX Mono16(DWORD rate) {
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
}

class DsoundTest : public ::testing::Test {
  protected:
    // Hooks are reset before the device is created, so an injected failure or a capture left by an
    // earlier test cannot affect it. The priority level lets the primary buffer's SetFormat
    // succeed.
    void SetUp() override {
        dsound_test::ResetHooks();
        ASSERT_EQ(DirectSoundCreate8(nullptr, &device_, nullptr), DS_OK);
        ASSERT_EQ(device_->SetCooperativeLevel(FakeWindow(), DSSCL_PRIORITY), DS_OK);
    }
    // Interfaces are released from the notify interface down to the device. LiveBuffers then shows
    // that every buffer the test created was freed, including any it released itself.
    void TearDown() override {
        if (notify_) notify_->Release();
        if (buffer_) buffer_->Release();
        if (device_) device_->Release();
        dsound_test::ResetHooks();
        EXPECT_EQ(dsound_test::LiveBuffers(), 0);
    }
    // format_ lives in the fixture because desc points at it. DSBCAPS_CTRLPOSITIONNOTIFY is
    // required for the notify interface (see NotifyInterfaceOnlyWithItsFlag). Once the buffer
    // exists, the result is QueryInterface's.
    HRESULT CreateBuffer(DWORD bytes, WAVEFORMATEX format) {
        format_ = format;
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags =
            DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &format_;
        desc.guid3DAlgorithm = DS3DALG_DEFAULT;
        HRESULT hr = device_->CreateSoundBuffer(&desc, &buffer_, nullptr);
        if (FAILED(hr)) return hr;
        return buffer_->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify_));
    }
    void Fill(BYTE value) {
        void* p1;
        DWORD n1;
        // DSBLOCK_ENTIREBUFFER ignores offset and size and returns the whole buffer as the first
        // region.
        ASSERT_EQ(buffer_->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        std::memset(p1, value, n1);
        ASSERT_EQ(buffer_->Unlock(p1, n1, nullptr, 0), DS_OK);
    }

    LPDIRECTSOUND8 device_ = nullptr;
    LPDIRECTSOUNDBUFFER buffer_ = nullptr;
    LPDIRECTSOUNDNOTIFY notify_ = nullptr;
    WAVEFORMATEX format_{};
};

TEST_F(DsoundTest, PrimaryFormatNeedsPriorityLevel) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    LPDIRECTSOUNDBUFFER primary = nullptr;
    ASSERT_EQ(device_->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
    const WAVEFORMATEX f = Mono16(22050);
    EXPECT_EQ(primary->SetFormat(&f), DS_OK);
    WAVEFORMATEX bad = f;
    bad.nBlockAlign = 3;
    // Mono 16-bit needs a 2-byte block, so a block of 3 is refused.
    EXPECT_EQ(primary->SetFormat(&bad), DSERR_BADFORMAT);
    ASSERT_EQ(device_->SetCooperativeLevel(FakeWindow(), DSSCL_NORMAL), DS_OK);
    // At the normal level the same valid format is refused, because setting the primary format
    // needs priority.
    EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
    primary->Release();
    EXPECT_EQ(device_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
}

TEST_F(DsoundTest, LockGivesOneOrTwoRegions) {
    ASSERT_EQ(CreateBuffer(3200, Mono16(8000)), DS_OK);
    void *p1, *p2;
    DWORD n1, n2;
    // 1600 + 1600 ends exactly at the buffer's end, so nothing wraps and the second region is
    // empty.
    ASSERT_EQ(buffer_->Lock(1600, 1600, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 1600u);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(buffer_->Unlock(p1, n1, p2, n2), DS_OK);
    // This lock wraps: 200 bytes run from 3000 to the end, then 800 from the start, so the first
    // region sits 3000 bytes past the second.
    ASSERT_EQ(buffer_->Lock(3000, 1000, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(n2, 800u);
    EXPECT_EQ(static_cast<BYTE*>(p1) - static_cast<BYTE*>(p2), 3000);
    EXPECT_EQ(buffer_->Unlock(p1, n1, p2, n2), DS_OK);
    // An offset equal to the buffer size is out of range, as is a size one byte larger than the
    // buffer; the Unlock pointer lies outside the buffer.
    EXPECT_EQ(buffer_->Lock(3200, 10, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer_->Lock(0, 3201, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer_->Unlock(static_cast<BYTE*>(p1) + 5000, 1, nullptr, 0), DSERR_INVALIDPARAM);
}

TEST_F(DsoundTest, CursorPlaysInRealTimeAndNotifiesEveryTurn) {
    ASSERT_EQ(CreateBuffer(3200, Mono16(8000)), DS_OK);
    HANDLE half = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE end = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Each position is the last byte of a half: 1599 ends bytes 0..1599, and 3199 ends the buffer.
    const DSBPOSITIONNOTIFY positions[] = {{1599, half}, {3199, end}};
    ASSERT_EQ(notify_->SetNotificationPositions(2, positions), DS_OK);
    Fill(0x11);
    // Capture starts before Play so that every played byte can be checked against the fill.
    dsound_test::CapturePlayed(true);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(buffer_->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Positions cannot be changed while the buffer plays.
    EXPECT_EQ(notify_->SetNotificationPositions(2, positions), DSERR_INVALIDCALL);  // playing
    // Three turns: each notification fires once per turn, in order.
    for (int turn = 0; turn < 3; ++turn) {
        // The events are auto-reset, so each wait consumes one signal and the half and end waits
        // alternate turn by turn.
        ASSERT_EQ(WaitForSingleObject(half, 5000), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(end, 5000), WAIT_OBJECT_0);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(550));  // 3 turns of 200 ms, less the last bytes
    DWORD status = 0;
    ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    ASSERT_EQ(buffer_->Stop(), DS_OK);
    const auto played = dsound_test::TakePlayed();
    EXPECT_GE(played.size(), 3u * 3200 - 2);
    // Everything captured is the fill value, so nothing but the buffer's content reached the
    // output.
    for (BYTE b : played) ASSERT_EQ(b, 0x11);
    CloseHandle(half);
    CloseHandle(end);
}

// The cursor thread sleeps until the cursor passes the next notification offset, not every few
// milliseconds, and a stopped buffer's thread sleeps until it is played again. On a manual
// virtual clock moved in 10 ms steps: a thread that woke at each step would move its cursor
// about 25 times per notification here.
TEST_F(DsoundTest, TheCursorThreadWakesOnlyWhenANotificationIsDue) {
    // A manual clock moves only when the test advances it, so each step below decides when the
    // cursor may move.
    testing_support::VirtualClockScope clock(platform::VirtualClock::Mode::kManual, 1000);
    ASSERT_EQ(CreateBuffer(16000, Mono16(8000)), DS_OK);  // a second a turn
    HANDLE quarter = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE three_quarters = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // At 16000 bytes a second, 4000 bytes take 250 ms, so offset 3998 has been passed by the 250
    // ms mark and 11998 by 750 ms.
    const DSBPOSITIONNOTIFY positions[] = {{3998, quarter}, {11998, three_quarters}};
    ASSERT_EQ(notify_->SetNotificationPositions(2, positions), DS_OK);
    // The cursor thread runs on its own, so the event is polled until it appears rather than
    // tested once.
    const auto signalled = [](HANDLE event) {
        return testing_support::WaitUntil(
            [&] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; });
    };
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const int before = dsound_test::CursorPasses();
    // Two turns: each notification when the clock has moved its quarter of a second past it.
    std::uint64_t moved = 0;
    for (int turn = 0; turn < 2; ++turn) {
        for (HANDLE event : {quarter, three_quarters}) {
            // In turn 1 the quarter event is due at 1250 ms of clock and the three-quarters event
            // at 1750 ms.
            const std::uint64_t due = event == quarter ? turn * 1000 + 250 : turn * 1000 + 750;
            while (moved < due) {
                clock.Advance(10);
                moved += 10;
            }
            ASSERT_TRUE(signalled(event)) << "turn " << turn;
        }
    }
    // Four notifications span 175 steps of 10 ms; a bound of 8 passes allows about two per
    // notification.
    EXPECT_LE(dsound_test::CursorPasses() - before, 8);
    // Stopped: two more seconds of clock give no notification and no pass.
    ASSERT_EQ(buffer_->Stop(), DS_OK);
    const int stopped = dsound_test::CursorPasses();
    // 200 steps of 10 ms make two seconds, in which a playing buffer would have signalled each
    // event twice.
    for (int step = 0; step < 200; ++step) clock.Advance(10);
    EXPECT_EQ(WaitForSingleObject(quarter, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_LE(dsound_test::CursorPasses() - stopped, 1);
    CloseHandle(quarter);
    CloseHandle(three_quarters);
}

// A paced cursor waits for a late writer instead of replaying the half it already played: the
// writer below refills each half 300 ms after its notification (longer than a half plays), and
// what is played is still every written half once, in order.
TEST_F(DsoundTest, APacedCursorWaitsForALateWriter) {
    ASSERT_EQ(CreateBuffer(3200, Mono16(8000)), DS_OK);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // One auto-reset event serves both halves, so each signal means one more half has just been
    // played.
    const DSBPOSITIONNOTIFY positions[] = {{1599, event}, {3199, event}};
    ASSERT_EQ(notify_->SetNotificationPositions(2, positions), DS_OK);
    // Zeros mark the initial content so it can be told apart from the written values 1 to 5.
    Fill(0);
    // With pacing, the cursor does not move into a half until the writer has refilled it.
    dsound_test::PaceByWriter(true);
    dsound_test::CapturePlayed(true);
    ASSERT_EQ(buffer_->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    constexpr int kHalves = 5;
    DWORD offset = 0;
    // Each notification is answered 300 ms late, three times the 100 ms a half plays, and the half
    // just played gets the next value: offset 0 gets 1, 1600 gets 2, 0 gets 3, and so on.
    for (BYTE value = 1; value <= kHalves; ++value) {
        ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(buffer_->Lock(offset, 1600, &p1, &n1, &p2, &n2, 0), DS_OK);
        std::memset(p1, value, n1);
        ASSERT_EQ(buffer_->Unlock(p1, n1, nullptr, 0), DS_OK);
        offset = (offset + 1600) % 3200;
    }
    // The initial content and the first halves are played; wait for the last one to go out.
    std::vector<std::uint8_t> played;
    // Polls for at most 500 × 10 ms = 5 s, until one half's worth of the last value has been
    // captured.
    for (int i = 0; i < 500 && std::count(played.begin(), played.end(), kHalves) < 1600; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto more = dsound_test::TakePlayed();
        played.insert(played.end(), more.begin(), more.end());
    }
    ASSERT_EQ(buffer_->Stop(), DS_OK);
    // 0 (the initial content, both halves), then 1 .. kHalves, each exactly one half long.
    std::vector<std::pair<BYTE, std::size_t>> runs;
    for (BYTE b : played) {
        if (runs.empty() || runs.back().first != b) runs.push_back({b, 0});
        ++runs.back().second;
    }
    // Only the first kHalves + 1 runs are checked; anything captured after them before Stop is
    // not.
    ASSERT_GE(runs.size(), std::size_t{kHalves} + 1);
    EXPECT_EQ(runs[0].first, 0);
    EXPECT_EQ(runs[0].second, 3200u);
    for (int k = 1; k <= kHalves; ++k) {
        EXPECT_EQ(runs[k].first, k);
        EXPECT_EQ(runs[k].second, 1600u) << k;
    }
    CloseHandle(event);
}

TEST_F(DsoundTest, ReadingThePositionLosesNoPlayedByteAndNoNotification) {
    ASSERT_EQ(CreateBuffer(3200, Mono16(8000)), DS_OK);  // 0.2 s
    // Manual-reset events stay signalled, so both can be checked after the loop without having
    // been waited on.
    HANDLE passed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // DSBPN_OFFSETSTOP fires when the buffer stops, here at the end of its single pass.
    const DSBPOSITIONNOTIFY positions[] = {{1000, passed}, {DSBPN_OFFSETSTOP, stopped}};
    ASSERT_EQ(notify_->SetNotificationPositions(2, positions), DS_OK);
    Fill(0x33);
    dsound_test::CapturePlayed(true);
    ASSERT_EQ(buffer_->Play(0, 0, 0), DS_OK);  // once through, then it stops
    DWORD status = DSBSTATUS_PLAYING;
    // Reads the position as fast as it can while the cursor thread plays, until the buffer stops
    // by itself. These reads must not cost a played byte or a notification.
    while (status & DSBSTATUS_PLAYING) {
        DWORD play = 0, write = 0;
        ASSERT_EQ(buffer_->GetCurrentPosition(&play, &write), DS_OK);
        ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
    }
    // Every byte reached the output once, and both notifications came.
    EXPECT_EQ(dsound_test::TakePlayed(), std::vector<std::uint8_t>(3200, 0x33));
    EXPECT_EQ(WaitForSingleObject(passed, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(stopped, 0), WAIT_OBJECT_0);
    CloseHandle(passed);
    CloseHandle(stopped);
}

TEST_F(DsoundTest, InjectedFailuresAnswerTheGivenResult) {
    // kAlways fails every create until the hooks are reset, and the out pointer stays null.
    dsound_test::FailCall(dsound_test::Call::kCreate, DSERR_NODRIVER,
                          {.times = platform::FaultCount::kAlways});
    LPDIRECTSOUND8 other = nullptr;
    EXPECT_EQ(DirectSoundCreate8(nullptr, &other, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(other, nullptr);
    dsound_test::ResetHooks();
    // With skip = 1 and times = 1, the first Lock passes, the second fails and the third passes
    // again. CreateBuffer does not lock, so these three are the only Lock calls.
    dsound_test::FailCall(dsound_test::Call::kLock, E_FAIL, {.skip = 1, .times = 1});
    ASSERT_EQ(CreateBuffer(3200, Mono16(8000)), DS_OK);
    void* p1;
    DWORD n1;
    EXPECT_EQ(buffer_->Lock(0, 100, &p1, &n1, nullptr, nullptr, 0), DS_OK);
    EXPECT_EQ(buffer_->Lock(0, 100, &p1, &n1, nullptr, nullptr, 0), E_FAIL);
    EXPECT_EQ(buffer_->Lock(0, 100, &p1, &n1, nullptr, nullptr, 0), DS_OK);
    // Failed calls are counted too.
    EXPECT_EQ(dsound_test::CallCount(dsound_test::Call::kLock), 3);
}

TEST_F(DsoundTest, LostBufferRefusesUntilRestoredAndPlaysSilence) {
    ASSERT_EQ(CreateBuffer(3200, Mono16(8000)), DS_OK);
    Fill(0x22);
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Every live buffer is lost, and Restore is refused twice before it succeeds, as the three
    // calls below check.
    dsound_test::LoseBuffers(/*restore_refusals=*/2);
    DWORD status = 0;
    ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
    EXPECT_TRUE(status & DSBSTATUS_BUFFERLOST);
    void* p1;
    DWORD n1;
    EXPECT_EQ(buffer_->Lock(0, 100, &p1, &n1, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    // Capture starts after the loss, so every captured byte comes from the lost buffer, and each
    // is silence rather than the 0x22 fill.
    dsound_test::CapturePlayed(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (BYTE b : dsound_test::TakePlayed()) ASSERT_EQ(b, 0);
    EXPECT_EQ(buffer_->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer_->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer_->Restore(), DS_OK);
    ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
    EXPECT_FALSE(status & DSBSTATUS_BUFFERLOST);
    EXPECT_EQ(buffer_->Lock(0, 100, &p1, &n1, nullptr, nullptr, 0), DS_OK);
}

TEST_F(DsoundTest, NotifyInterfaceOnlyWithItsFlag) {
    // Without DSBCAPS_CTRLPOSITIONNOTIFY the notify interface is refused; buffer_ is kept in the
    // fixture so TearDown releases it.
    format_ = Mono16(8000);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = 3200;
    desc.lpwfxFormat = &format_;
    ASSERT_EQ(device_->CreateSoundBuffer(&desc, &buffer_, nullptr), DS_OK);
    void* notify = nullptr;
    EXPECT_EQ(buffer_->QueryInterface(IID_IDirectSoundNotify, &notify), E_NOINTERFACE);
    // With a 2-byte block, 3201 bytes is not a whole number of samples.
    desc.dwBufferBytes = 3201;  // not whole samples
    LPDIRECTSOUNDBUFFER odd = nullptr;
    EXPECT_EQ(device_->CreateSoundBuffer(&desc, &odd, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(DsoundTest, WavFileReceivesWhatWasPlayed) {
    testing_support::TempDir dir;
    const std::string path = (dir.path() / "played.wav").string();
    // The variable only needs to be set while the buffer is created; it is removed right after, so
    // later buffers do not write to this file.
    setenv("ZKV_DSOUND_WAV", path.c_str(), 1);
    ASSERT_EQ(CreateBuffer(3200, Mono16(8000)), DS_OK);
    unsetenv("ZKV_DSOUND_WAV");
    Fill(0x33);
    ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // 300 ms at 16000 bytes a second is about 4800 bytes, well over the 1000 data bytes the size
    // check asks for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(buffer_->Stop(), DS_OK);
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(file.size(), 44u + 1000);
    EXPECT_EQ(std::string(file.data(), 4), "RIFF");
    EXPECT_EQ(std::string(file.data() + 8, 8), "WAVEfmt ");
    std::uint32_t data_bytes = 0, rate = 0;
    // Offset 24 holds the sample rate and offset 40 the data chunk's size.
    std::memcpy(&rate, file.data() + 24, 4);
    std::memcpy(&data_bytes, file.data() + 40, 4);
    EXPECT_EQ(rate, 8000u);
    // The header is rewritten on every write, so its data size equals the bytes after the 44-byte
    // header.
    EXPECT_EQ(data_bytes, file.size() - 44);
    for (std::size_t i = 44; i < file.size(); ++i) ASSERT_EQ(file[i], 0x33);
}

}  // namespace
