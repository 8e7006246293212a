// The primary thread on a manual virtual clock, with a board whose reads wait for the test: the
// clock text rebuilt every second inside the read wait, the daily date command, a stop while a
// read is pending, reads that fail to start or fail when they complete.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "board_clock.h"
#include "board_sdk.h"
#include "cardsim/cardsim.h"
#include "device_manager.h"
#include "testing/debug_capture.h"
#include "testing/virtual_clock.h"
#include "win32/clock.h"
#include "win32/fileapi.h"
#include "win32/kernel.h"
#include "win32/strings.h"

namespace boardkit_test {
namespace {

using namespace std::chrono_literals;
using platform::VirtualClock;

std::int64_t Local(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    return platform::EpochMsFromSystemTime(SYSTEMTIME{y, mo, 0, d, h, mi, s, 0});
}

// Real-time polling, never the platform clock (which only the test moves).
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class PrimaryThread : public ::testing::Test {
  protected:
    void Start(std::int64_t local_epoch_ms) {
        clock_ = std::make_unique<testing_support::VirtualClockScope>(VirtualClock::Mode::kManual,
                                                                      0, local_epoch_ms);
        cardsim::ResetAll();
        ASSERT_TRUE(cardsim::SetBoardCount(1));
        cardsim::SetRunning(0);
        cardsim::SetAutoStream(0, false);
        const std::u16string path = cardsim::DevicePath(0);
        board_.m_hDevice = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(board_.m_hDevice, INVALID_HANDLE_VALUE);
    }
    void Run() {
        boardkit::StartPrimaryThread(board_);
        ASSERT_NE(board_.m_hPrimaryThread, nullptr);
    }
    void WaitIdle() {
        ASSERT_TRUE(Eventually([] { return cardsim::PendingReads(0) == 1; }));
        // Let the timer thread settle into its wait before the clock moves.
        std::this_thread::sleep_for(300ms);
    }
    bool Ended() {
        DWORD code = 0;
        return GetExitCodeThread(board_.m_hPrimaryThread, &code) && code != STILL_ACTIVE;
    }
    // Moves the clock in small steps until `done` holds.
    bool StepUntil(const std::function<bool()>& done, std::uint64_t step_ms, int steps) {
        for (int i = 0; i < steps; ++i) {
            if (Eventually(done, 20ms)) return true;
            clock_->Advance(step_ms);
        }
        return Eventually(done, 2s);
    }
    std::string Text() {
        WCHAR text[125];
        boardkit::CopyOsdClockText(board_, text);
        return platform::Utf16ToUtf8(text);
    }
    int DateCommands() {
        int n = 0;
        for (const auto& r : cardsim::Requests(0))
            if (r.kind == cardsim::RequestKind::kDspCommand && r.command().command == 244 &&
                r.command().channel == 1)
                ++n;
        return n;
    }
    void TearDown() override {
        if (board_.m_hPrimaryThread) {
            SetEvent(board_.m_hStopEvent);
            EXPECT_TRUE(Eventually([this] { return Ended(); }));
            WaitForSingleObject(board_.m_hPrimaryThread, INFINITE);
            CloseHandle(board_.m_hPrimaryThread);
            board_.m_hPrimaryThread = nullptr;
        }
        if (board_.m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(board_.m_hDevice);
        board_.m_hDevice = INVALID_HANDLE_VALUE;
        cardsim::ResetAll();
        clock_.reset();
    }

    testing_support::DebugCapture debug_;
    std::unique_ptr<testing_support::VirtualClockScope> clock_;
    boardkit::CDeviceManager board_;
};

const WORD kClockLine[] = {40,  20,     0x9000, '-',    0x9003, '-',    0x9004,
                           ' ', 0x9007, ':',    0x9009, ':',    0x900A, 0};

TEST_F(PrimaryThread, TheClockTextIsRebuiltEverySecondWhileTheReadWaits) {
    Start(Local(2010, 1, 5, 8, 3, 8));
    boardkit::StoreOsdClockFormat(board_, kClockLine);
    Run();
    WaitIdle();
    clock_->Advance(990);
    EXPECT_EQ(Text(), "");
    ASSERT_TRUE(StepUntil([this] { return !Text().empty(); }, 2, 400));
    EXPECT_EQ(Text(), "2010-01-05 08:03:09");
    clock_->Advance(990 - (clock_->Now() - 1000));
    ASSERT_TRUE(StepUntil([this] { return Text() == "2010-01-05 08:03:10"; }, 2, 400));
    EXPECT_EQ(cardsim::PendingReads(0), 1);  // still the one read, never a second
}

TEST_F(PrimaryThread, WithoutAClockLineTheTextStaysAsItWas) {
    Start(Local(2010, 1, 5, 8, 3, 8));
    Run();
    WaitIdle();
    for (int i = 0; i < 5; ++i) {
        clock_->Advance(1000);
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(Text(), "");
}

TEST_F(PrimaryThread, TheDailyCommandCarriesTomorrowsDate) {
    // Started at 10:25:40 the date timer first fires 26 hours later, at 12:25:40 next day.
    Start(Local(2010, 12, 30, 10, 25, 40));
    Run();
    WaitIdle();
    cardsim::ClearRequests(0);
    clock_->Advance(26ull * 3600000 - 1000);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(DateCommands(), 0);
    ASSERT_TRUE(StepUntil([this] { return DateCommands() == 1; }, 50, 100));
    EXPECT_EQ(cardsim::Settings(0).next_date_bcd, 0x20110101u);
    for (const auto& r : cardsim::Requests(0)) {
        if (r.kind != cardsim::RequestKind::kDspCommand || r.command().command != 244) continue;
        const std::vector<BYTE> want = {0x01, 0x01, 0x11, 0x20, 0, 0, 0, 0};
        EXPECT_EQ(r.data(), want);
    }
    std::this_thread::sleep_for(100ms);
    clock_->Advance(24ull * 3600000 - 1000);
    ASSERT_TRUE(StepUntil([this] { return DateCommands() == 2; }, 50, 100));
    EXPECT_EQ(cardsim::Settings(0).next_date_bcd, 0x20110102u);
}

TEST_F(PrimaryThread, AStopWhileAReadIsPendingCancelsItAndEndsTheThread) {
    Start(Local(2010, 1, 5, 8, 3, 8));
    Run();
    WaitIdle();
    SetEvent(board_.m_hStopEvent);
    ASSERT_TRUE(Eventually([this] { return Ended(); }, 5s));
    EXPECT_EQ(cardsim::PendingReads(0), 0);
    EXPECT_EQ(board_.m_hClockTimer, nullptr);
    EXPECT_EQ(board_.m_hDateTimer, nullptr);
}

TEST_F(PrimaryThread, AReadThatCannotStartEndsTheLoopByItself) {
    Start(Local(2010, 1, 5, 8, 3, 8));
    cardsim::Fault fault;
    fault.kind = cardsim::RequestKind::kStreamRead;
    fault.action = cardsim::FaultAction::kRefuse;
    cardsim::InjectFault(0, fault);
    Run();
    ASSERT_TRUE(Eventually([this] { return Ended(); }, 5s));
    EXPECT_EQ(board_.m_hClockTimer, nullptr);
    EXPECT_EQ(cardsim::PendingReads(0), 0);
}

TEST_F(PrimaryThread, FailedAndShortReadsAreSkippedAndTheNextReadStarts) {
    Start(Local(2010, 1, 5, 8, 3, 8));
    Run();
    ASSERT_TRUE(Eventually([] { return cardsim::PendingReads(0) == 1; }));
    board_.m_Channels[0].SetVideoSignal(5);
    ASSERT_TRUE(cardsim::FailRead(0, 31));
    ASSERT_TRUE(Eventually([] { return cardsim::PendingReads(0) == 1; }));
    // A read that returns a head and one fixed part with a valid signal word is not parsed.
    std::vector<BYTE> bytes(168, 0);
    bytes[8 + 44] = 1;
    bytes[8 + 48] = 9;
    ASSERT_TRUE(cardsim::CompleteRead(0, bytes));
    ASSERT_TRUE(Eventually([] { return cardsim::PendingReads(0) == 1; }));
    EXPECT_EQ(board_.m_Channels[0].VideoSignal(), 5);
    // A whole block is.
    bytes.resize(8 + 4 * 160, 0);
    for (int k = 1; k < 4; ++k) bytes[8 + 160 * k + 40] = 0xFF;
    ASSERT_TRUE(cardsim::CompleteRead(0, bytes));
    EXPECT_TRUE(Eventually([this] { return board_.m_Channels[0].VideoSignal() == 9; }));
    EXPECT_FALSE(Ended());
}

TEST_F(PrimaryThread, OnlyTheBytesAReadReturnedAreLookedAt) {
    // The block is reused from read to read without being cleared: what a longer read left
    // behind the bytes of a shorter one is never taken for records.
    Start(Local(2010, 1, 5, 8, 3, 8));
    Run();
    ASSERT_TRUE(Eventually([] { return cardsim::PendingReads(0) == 1; }));
    auto put32 = [](std::vector<BYTE>& b, std::size_t at, std::uint32_t v) {
        std::memcpy(b.data() + at, &v, 4);
    };
    // Record 1 carries 600 bytes of video; records 2 to 4 give channels 1 to 3 signal word 9.
    constexpr std::size_t kFirst = 160 + 600;
    std::vector<BYTE> bytes(8 + kFirst + 3 * 160, 0);
    put32(bytes, 8 + 4, kFirst);
    bytes[8 + 46] = 1;
    for (std::uint32_t k = 1; k < 4; ++k) {
        const std::size_t at = 8 + kFirst + 160 * (k - 1);
        put32(bytes, at + 4, 160);
        put32(bytes, at + 40, k);
        bytes[at + 44] = 1;
        put32(bytes, at + 48, 9);
    }
    ASSERT_TRUE(cardsim::CompleteRead(0, bytes));
    ASSERT_TRUE(Eventually([this] { return board_.m_Channels[3].VideoSignal() == 9; }));
    for (int k = 1; k < 4; ++k) board_.m_Channels[k].SetVideoSignal(5);
    // The same bytes cut to a head and four fixed parts: record 1 now reaches past the read,
    // and the walk ends there, although the rest of it is still in the reader's block.
    ASSERT_TRUE(Eventually([] { return cardsim::PendingReads(0) == 1; }));
    bytes.resize(8 + 4 * 160);
    ASSERT_TRUE(cardsim::CompleteRead(0, bytes));
    ASSERT_TRUE(Eventually([] { return cardsim::PendingReads(0) == 1; }));
    for (int k = 1; k < 4; ++k) EXPECT_EQ(board_.m_Channels[k].VideoSignal(), 5) << k;
}

}  // namespace
}  // namespace boardkit_test
