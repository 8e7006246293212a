// Thread timers: they fire only while their thread pumps, one WM_TIMER for expirations that piled
// up, after posted messages, on the thread that set them, for ten minutes of the virtual clock;
// window timers and their WM_TIMER; replacing and killing; a forged WM_TIMER is never called.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/virtual_clock.h"
#include "win32/windows.h"
#include "win32/thread_timer.h"

using platform::VirtualClock;
using testing_support::VirtualClockScope;

namespace {

using namespace std::chrono_literals;

struct Fire {
    HWND window;
    UINT_PTR id;
    DWORD tick;
};
thread_local std::vector<Fire> t_fires;  // what TimerProc saw, per thread

void TimerProc(HWND window, UINT message, UINT_PTR id, DWORD tick) {
    EXPECT_EQ(message, WM_TIMER);
    t_fires.push_back({window, id, tick});
}

// Takes and dispatches what the queue holds now; the number of messages.
int Pump() {
    MSG msg;
    int n = 0;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
        ++n;
    }
    return n;
}

class ThreadTimers : public ::testing::Test {
  protected:
    void SetUp() override { t_fires.clear(); }
};

TEST_F(ThreadTimers, FireOnlyWhileTheThreadPumps) {
    VirtualClockScope clock(VirtualClock::Mode::kManual, 1000);
    const UINT_PTR id = SetTimer(nullptr, 0, 200, TimerProc);
    ASSERT_NE(id, 0u);

    EXPECT_EQ(Pump(), 0);  // not due yet
    clock.Advance(199);
    EXPECT_EQ(Pump(), 0);
    clock.Advance(1);
    EXPECT_EQ(Pump(), 1);
    ASSERT_EQ(t_fires.size(), 1u);
    EXPECT_EQ(t_fires[0].window, nullptr);
    EXPECT_EQ(t_fires[0].id, id);
    EXPECT_EQ(t_fires[0].tick, 1200u);

    // Five periods without pumping come out as one WM_TIMER; the next is a full period later.
    clock.Advance(1000);
    EXPECT_EQ(t_fires.size(), 1u);
    EXPECT_EQ(Pump(), 1);
    EXPECT_EQ(t_fires.size(), 2u);
    clock.Advance(199);
    EXPECT_EQ(Pump(), 0);
    clock.Advance(1);
    EXPECT_EQ(Pump(), 1);

    // Peeking without removing shows the WM_TIMER but leaves it due.
    clock.Advance(200);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, id);
    EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(&TimerProc));
    EXPECT_EQ(Pump(), 1);

    EXPECT_TRUE(KillTimer(nullptr, id));
    clock.Advance(10000);
    EXPECT_EQ(Pump(), 0);
    EXPECT_FALSE(KillTimer(nullptr, id));
    EXPECT_EQ(t_fires.size(), 4u);
}

TEST_F(ThreadTimers, PostedMessagesComeFirstAndFiltersApply) {
    VirtualClockScope clock(VirtualClock::Mode::kManual);
    const UINT_PTR id = SetTimer(nullptr, 0, 50, TimerProc);
    clock.Advance(50);
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 5, 0, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 5u);
    // A filter that leaves WM_TIMER out never gets it.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(msg.wParam, id);
    KillTimer(nullptr, id);
}

TEST_F(ThreadTimers, TenMinutesOnTheVirtualClockWhileGetMessageWaits) {
    // A GetMessage loop waits for the switch timer of a recording writer: 600000 ms.
    VirtualClockScope clock(VirtualClock::Mode::kAuto, 5000);
    auto proc = [](HWND, UINT, UINT_PTR, DWORD tick) {
        t_fires.push_back({nullptr, 0, tick});
        if (t_fires.size() == 3) PostQuitMessage(0);
    };
    const UINT_PTR id = SetTimer(nullptr, 101, 600000, proc);
    EXPECT_NE(id, 0u);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    ASSERT_EQ(t_fires.size(), 3u);
    EXPECT_EQ(t_fires[0].tick, 605000u);
    EXPECT_EQ(t_fires[1].tick, 1205000u);
    EXPECT_EQ(t_fires[2].tick, 1805000u);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(ThreadTimers, IdsOfWindowlessTimers) {
    VirtualClockScope clock(VirtualClock::Mode::kManual);
    // An id that names no timer of this thread is ignored; one that does replaces that timer.
    const UINT_PTR first = SetTimer(nullptr, 101, 100, TimerProc);
    const UINT_PTR second = SetTimer(nullptr, 101, 100, TimerProc);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(SetTimer(nullptr, first, 300, TimerProc), first);
    clock.Advance(100);
    Pump();
    ASSERT_EQ(t_fires.size(), 1u);  // only `second`: `first` now runs every 300 ms
    EXPECT_EQ(t_fires[0].id, second);
    clock.Advance(200);
    Pump();
    ASSERT_EQ(t_fires.size(), 3u);
    EXPECT_TRUE(KillTimer(nullptr, first));
    EXPECT_TRUE(KillTimer(nullptr, second));
}

TEST_F(ThreadTimers, BelongToTheThreadThatSetThem) {
    VirtualClockScope clock(VirtualClock::Mode::kManual);
    const UINT_PTR mine = SetTimer(nullptr, 0, 100, TimerProc);
    const UINT_PTR also_mine = SetTimer(nullptr, 0, 100, TimerProc);

    std::mutex lock;
    std::condition_variable changed;
    int other_fires = 0;
    DWORD other_thread = 0;
    std::thread other([&] {
        // Another thread cannot kill this thread's timers; its own timer fires on it.
        EXPECT_FALSE(KillTimer(nullptr, also_mine));
        SetTimer(nullptr, 0, 100, nullptr);
        {
            std::lock_guard guard(lock);
            other_thread = GetCurrentThreadId();
        }
        changed.notify_all();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message != WM_TIMER) continue;
            std::lock_guard guard(lock);
            ++other_fires;
            changed.notify_all();
        }
    });
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 30s, [&] { return other_thread != 0; }));
    }
    clock.Advance(100);
    Pump();
    ASSERT_EQ(t_fires.size(), 2u);
    EXPECT_EQ(t_fires[0].id + t_fires[1].id, mine + also_mine);
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, 30s, [&] { return other_fires >= 1; }));
    }
    PostThreadMessageW(other_thread, WM_QUIT, 0, 0);
    other.join();
    EXPECT_EQ(t_fires.size(), 2u);
    KillTimer(nullptr, mine);
    KillTimer(nullptr, also_mine);
}

std::vector<std::pair<UINT, WPARAM>> g_window_messages;

LRESULT TimerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER) g_window_messages.emplace_back(message, wparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(ThreadTimers, WindowTimersAndForgedTimerMessages) {
    VirtualClockScope clock(VirtualClock::Mode::kManual);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = TimerWindowProc;
    window_class.lpszClassName = u"TimerWindowClass";
    ASSERT_NE(RegisterClassExW(&window_class), 0);
    HWND window = CreateWindowExW(0, u"TimerWindowClass", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    g_window_messages.clear();

    // Without a procedure the window procedure gets WM_TIMER with the id; a second SetTimer of
    // the same id replaces the first.
    EXPECT_EQ(SetTimer(window, 7, 100, nullptr), 7u);
    EXPECT_EQ(SetTimer(window, 7, 400, nullptr), 7u);
    EXPECT_EQ(SetTimer(window, 8, 100, TimerProc), 8u);
    clock.Advance(100);
    Pump();
    EXPECT_TRUE(g_window_messages.empty());
    ASSERT_EQ(t_fires.size(), 1u);
    EXPECT_EQ(t_fires[0].window, window);
    EXPECT_EQ(t_fires[0].id, 8u);
    clock.Advance(300);
    Pump();
    EXPECT_EQ(g_window_messages, (std::vector<std::pair<UINT, WPARAM>>{{WM_TIMER, 7}}));

    // Only the thread of the window may set its timers.
    std::thread([&] {
        EXPECT_EQ(SetTimer(window, 9, 100, nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }).join();

    // A WM_TIMER posted with a procedure that is no timer's is not called.
    static std::atomic<int> forged_calls{0};
    auto forged = [](HWND, UINT, UINT_PTR, DWORD) { ++forged_calls; };
    PostMessageW(window, WM_TIMER, 8, reinterpret_cast<LPARAM>(+forged));
    PostThreadMessageW(GetCurrentThreadId(), WM_TIMER, 1, reinterpret_cast<LPARAM>(+forged));
    Pump();
    EXPECT_EQ(forged_calls.load(), 0);

    // Destroying the window ends its timers.
    DestroyWindow(window);
    EXPECT_FALSE(KillTimer(window, 7));
    clock.Advance(1000);
    EXPECT_EQ(Pump(), 0);
    EXPECT_TRUE(UnregisterClassW(u"TimerWindowClass", nullptr));
}

}  // namespace
