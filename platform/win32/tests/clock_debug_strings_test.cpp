// The clock (real and virtual), debugger output and string conversions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing/debug_capture.h"
#include "testing/virtual_clock.h"
#include "win32/windows.h"

using platform::VirtualClock;
using testing_support::DebugCapture;
using testing_support::VirtualClockScope;

namespace {

TEST(Win32Clock, AutoModeRunsLongSleepsInstantly) {
    // Auto mode starts the tick count at 1000. A sleep then moves the virtual clock by its whole
    // length at once, so an hour passes in well under two real seconds.
    VirtualClockScope clock(VirtualClock::Mode::kAuto, 1000);
    const auto start = std::chrono::steady_clock::now();
    Sleep(3600 * 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(GetTickCount(), 1000u + 3600u * 1000u);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // A timeout on an event that is never set also runs on the virtual clock: 1000 + 3,600,000 +
    // 60,000 ms.
    EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount(), 1000u + 3660u * 1000u);
    CloseHandle(event);
}

TEST(Win32Clock, TickCountWrapsAt32Bits) {
    // The count starts 16 ms below 2^32. Advancing 0x20 wraps the 32-bit count to 0x10, while the
    // 64-bit count carries into bit 32.
    VirtualClockScope clock(VirtualClock::Mode::kManual, 0xFFFFFFF0ull);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    clock.Advance(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);
    EXPECT_EQ(GetTickCount64(), 0x100000010ull);
    // DWORD subtraction is taken mod 2^32, so an interval across the wrap still comes out right:
    // 0x10 - 0xFFFFFFF0 = 0x20.
    EXPECT_EQ(static_cast<DWORD>(GetTickCount() - 0xFFFFFFF0u), 0x20u);
}

TEST(Win32Clock, ManualModeSleepEndsWhenTimeIsAdvanced) {
    VirtualClockScope clock(VirtualClock::Mode::kManual, 0);
    std::atomic<bool> started{false}, done{false};
    std::atomic<DWORD> before{0}, after{0};
    std::thread sleeper([&] {
        started = true;
        before = GetTickCount();
        Sleep(500);
        after = GetTickCount();
        done = true;
    });
    while (!started) std::this_thread::yield();
    // Real time alone never ends a virtual sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    // Step the time until the sleeper wakes; it must not wake before its 500 ms have passed.
    for (int step = 0; step < 5000 && !done; ++step) {
        clock.Advance(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sleeper.join();
    ASSERT_TRUE(done.load());
    // The elapsed time may pass 500 by up to one step, but it must never be less.
    EXPECT_GE(after - before, 500u);
}

TEST(Win32Clock, ManualModeWaitStillSeesItsEvent) {
    VirtualClockScope clock(VirtualClock::Mode::kManual, 0);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD result = 0;
    // In manual mode the clock never moves here, so the 1000 ms timeout cannot run out and only
    // SetEvent can end the wait.
    std::thread waiter([&] { result = WaitForSingleObject(event, 1000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(event);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(event);
}

// A wait until a clock time: time that passes before the waiter blocks does not push its
// deadline back, as it would a relative timeout taken after a clock reading.
TEST(Win32Clock, WaitUntilADeadlineOnTheClock) {
    {
        VirtualClockScope clock(VirtualClock::Mode::kManual, 100);
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // The deadline is 140. Advancing to 150 puts it in the past, so the wait returns
        // WAIT_TIMEOUT at once, where a relative 40 ms timeout taken now would wait until 190.
        const std::uint64_t deadline = GetTickCount64() + 40;
        clock.Advance(50);  // lands between the reading and the wait
        EXPECT_EQ(platform::WaitForSingleObjectUntil(event, deadline), WAIT_TIMEOUT);

        std::atomic<bool> done{false};
        std::atomic<DWORD> result{0};
        std::thread waiter([&] {
            result = platform::WaitForSingleObjectUntil(event, 300);
            done = true;
        });
        // The clock goes from 150 to 299, one short of the deadline of 300, so the waiter must
        // still be blocked after 30 real ms.
        clock.Advance(149);  // 299
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(done.load());
        // Reaching 300 releases the waiter with WAIT_TIMEOUT, and the clock stays at 300.
        clock.Advance(1);
        waiter.join();
        EXPECT_EQ(result.load(), WAIT_TIMEOUT);
        EXPECT_EQ(GetTickCount64(), 300u);

        SetEvent(event);
        // The auto-reset event was never consumed by the timed-out waits, so it is still set and
        // is returned at once.
        EXPECT_EQ(platform::WaitForSingleObjectUntil(event, 1000), WAIT_OBJECT_0);
        CloseHandle(event);
    }
    // The real clock: the wait ends once its time has come.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const std::uint64_t deadline = GetTickCount64() + 20;
    // On the real clock the timeout must not return before GetTickCount64 reaches the deadline.
    EXPECT_EQ(platform::WaitForSingleObjectUntil(event, deadline), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount64(), deadline);
    CloseHandle(event);
}

TEST(Win32Clock, LocalTimeFollowsTheVirtualClock) {
    SYSTEMTIME base{};
    // The base time is half a second before midnight at the end of February in a leap year.
    base.wYear = 2024, base.wMonth = 2, base.wDay = 28, base.wHour = 23, base.wMinute = 59,
    base.wSecond = 59, base.wMilliseconds = 500;
    VirtualClockScope clock(VirtualClock::Mode::kManual, 0);
    clock.clock().SetLocalTime(base);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2024);
    EXPECT_EQ(now.wDay, 28);
    EXPECT_EQ(now.wDayOfWeek, 3);  // a Wednesday
    // The 500 ms cross midnight into 29 February, and the weekday moves from 3 to 4, counting
    // Sunday as 0.
    clock.Advance(500);
    GetLocalTime(&now);
    EXPECT_EQ(now.wMonth, 2);
    EXPECT_EQ(now.wDay, 29);  // leap day
    EXPECT_EQ(now.wHour, 0);
    EXPECT_EQ(now.wSecond, 0);
    EXPECT_EQ(now.wDayOfWeek, 4);
}

TEST(Win32Clock, CalendarRoundTrips) {
    // -86400000 is exactly one day before the epoch, which checks that negative values round-trip
    // as well.
    for (std::int64_t ms : {0ll, 951782400000ll, 4102444799999ll, -86400000ll}) {
        EXPECT_EQ(platform::EpochMsFromSystemTime(platform::SystemTimeFromEpochMs(ms)), ms);
    }
    const SYSTEMTIME t = platform::SystemTimeFromEpochMs(0);
    EXPECT_EQ(t.wYear, 1970);
    // Day 0 of the epoch is counted as weekday 4, with Sunday as 0.
    EXPECT_EQ(t.wDayOfWeek, 4);
}

TEST(Win32DebugOutput, CapturesEachCallAsOneEntry) {
    DebugCapture capture;
    OutputDebugStringA("[WDM]packet queue overflow\n");
    OutputDebugStringW(u"[ZKVSDK]caf\u00e9 !!\n");
    // A null pointer adds no entry, so only the two calls before it are captured.
    OutputDebugStringA(nullptr);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"[WDM]packet queue overflow\n",
                                                         "[ZKVSDK]caf\xc3\xa9 !!\n"}));
    EXPECT_EQ(capture.Count("[WDM]packet queue overflow\n"), 1);
}

TEST(Win32Strings, Conversions) {
    EXPECT_EQ(platform::Utf8ToUtf16("a\xc3\xa9\xf0\x9f\x98\x80"), u"a\u00e9\U0001F600");
    EXPECT_EQ(platform::Utf16ToUtf8(u"a\u00e9\U0001F600"), "a\xc3\xa9\xf0\x9f\x98\x80");
    // 0xFF can never start a sequence, and 0xC3 lacks its continuation byte, so each becomes one
    // U+FFFD.
    EXPECT_EQ(platform::Utf8ToUtf16("\xff\xc3"), u"\uFFFD\uFFFD");  // invalid and truncated
    WCHAR wide[8];
    // With no buffer the call returns the size it needs. Because the length is -1, that size
    // includes the terminator: 3 + 1.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    // A buffer of 3 units cannot hold 4, so the call gives 0 and sets ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char narrow[8];
    // The count of 3 includes the terminating zero.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"xy", -1, narrow, 8, nullptr, nullptr), 3);
    EXPECT_STREQ(narrow, "xy");
}

}  // namespace

namespace {

// FILETIMEs against the standard library's civil calendar, from 1601 to far beyond 9999, and the
// values the platform refuses.
TEST(Win32Clock, FileTimeToSystemTimeFollowsTheCivilCalendar) {
    using namespace std::chrono;
    constexpr std::uint64_t kTo1970 = 116444736000000000ull;  // 100-ns ticks, 1601 to 1970
    std::uint64_t x = 88172645463325252ull;
    // The edge cases are the start of 1601, the epoch, one tick before it, and the largest value
    // with the top bit clear.
    std::vector<std::uint64_t> ticks = {0, kTo1970, kTo1970 - 1, (1ull << 63) - 1};
    for (int i = 0; i < 2000; ++i) {
        // A xorshift step from a fixed seed gives the same 2000 values on every run. Shifting
        // right by one keeps each value below 2^63.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        ticks.push_back(x >> 1);
    }
    for (std::uint64_t t : ticks) {
        SCOPED_TRACE(t);
        const FILETIME file_time{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
        SYSTEMTIME got{};
        ASSERT_TRUE(FileTimeToSystemTime(&file_time, &got));
        // kTo1970 is a multiple of 10000, so kTo1970 - 1 gives ms = -1, and floor<days> then
        // places it at 23:59:59.999 on the day before the epoch.
        const std::int64_t ms =
            static_cast<std::int64_t>(t / 10000) - static_cast<std::int64_t>(kTo1970 / 10000);
        const sys_time<milliseconds> when{milliseconds(ms)};
        const auto day = floor<days>(when);
        const year_month_day date{day};
        const hh_mm_ss<milliseconds> clock{when - day};
        EXPECT_EQ(got.wYear, static_cast<int>(date.year()));
        EXPECT_EQ(got.wMonth, static_cast<unsigned>(date.month()));
        EXPECT_EQ(got.wDay, static_cast<unsigned>(date.day()));
        // c_encoding counts Sunday as 0, the same as wDayOfWeek.
        EXPECT_EQ(got.wDayOfWeek, weekday{day}.c_encoding());
        EXPECT_EQ(got.wHour, clock.hours().count());
        EXPECT_EQ(got.wMinute, clock.minutes().count());
        EXPECT_EQ(got.wSecond, clock.seconds().count());
        EXPECT_EQ(got.wMilliseconds, clock.subseconds().count());
    }
    // These field values are checked after the refused call to show that a failure leaves the
    // output unchanged.
    SYSTEMTIME untouched{1, 2, 3, 4, 5, 6, 7, 8};
    // A high word of 0x80000000 makes the value 2^63, one past the largest value accepted above.
    const FILETIME too_late{0, 0x80000000u};
    EXPECT_FALSE(FileTimeToSystemTime(&too_late, &untouched));
    EXPECT_EQ(untouched.wYear, 1);
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, &untouched));
    EXPECT_FALSE(FileTimeToSystemTime(&too_late, nullptr));
}

}  // namespace
