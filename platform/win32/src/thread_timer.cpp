// Thread timers. Each thread's timers hang off its ThreadState under the kernel lock; the message
// calls of message_queue.cpp ask here for a due WM_TIMER once no posted message matches, and wait
// no longer than the earliest due time.
#include "win32/thread_timer.h"

#include <algorithm>
#include <vector>

#include "kernel_internal.h"
#include "win32/clock.h"
#include "win32/window.h"

namespace platform::detail {

// A null window marks a thread timer; due and period are in milliseconds of NowMs.
struct ThreadTimer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT period = 0;
    std::uint64_t due = 0;
    TIMERPROC procedure = nullptr;
};

struct ThreadTimers {
    std::vector<ThreadTimer> timers;
    // Source of ids for window-less timers; it starts at 1 and skips 0 when it wraps.
    UINT_PTR next_id = 1;
};

namespace {

bool FilterTakesTimers(UINT min, UINT max) {
    // A 0, 0 range means no filter, so timer messages are always allowed.
    return (min == 0 && max == 0) || (WM_TIMER >= min && WM_TIMER <= max);
}

bool Matches(const ThreadTimer& timer, HWND window) {
    // A null window matches every timer of the thread, window-less ones included.
    return !window || timer.window == window;
}

ThreadTimers& TimersOfLocked(ThreadState& thread) {
    if (!thread.timers) thread.timers = std::make_shared<ThreadTimers>();
    return *thread.timers;
}

// Timers are keyed by the (window, id) pair, so equal ids on different windows are distinct
// timers.
std::vector<ThreadTimer>::iterator FindLocked(ThreadTimers& list, HWND window, UINT_PTR id) {
    return std::find_if(list.timers.begin(), list.timers.end(),
                        [&](const ThreadTimer& t) { return t.window == window && t.id == id; });
}

}  // namespace

bool TakeTimerMessageLocked(ThreadState& thread, MSG* msg, HWND window, UINT min, UINT max,
                            bool remove) {
    // Picks the due timer with the earliest due time; on a tie the first one in the list wins.
    if (!thread.timers || !FilterTakesTimers(min, max)) return false;
    const std::uint64_t now = NowMs();
    ThreadTimer* earliest = nullptr;
    for (ThreadTimer& timer : thread.timers->timers)
        if (Matches(timer, window) && timer.due <= now && (!earliest || timer.due < earliest->due))
            earliest = &timer;
    if (!earliest) return false;
    *msg = MSG{};
    msg->hwnd = earliest->window;
    msg->message = WM_TIMER;
    msg->wParam = earliest->id;
    // Carries the procedure so that DispatchTimerMessage can check that the timer still has it.
    msg->lParam = reinterpret_cast<LPARAM>(earliest->procedure);
    msg->time = static_cast<DWORD>(now);
    // Rescheduling counts from now, not from the missed due time, so lateness yields a single
    // message: with period 100, due 1000 and now 1350, the next due time is 1450. Without remove
    // the timer stays due and is found again.
    if (remove) earliest->due = now + earliest->period;
    return true;
}

std::optional<std::uint64_t> NextTimerDueLocked(ThreadState& thread, HWND window, UINT min,
                                                UINT max) {
    if (!thread.timers || !FilterTakesTimers(min, max)) return std::nullopt;
    std::optional<std::uint64_t> next;
    for (const ThreadTimer& timer : thread.timers->timers)
        if (Matches(timer, window) && (!next || timer.due < *next)) next = timer.due;
    return next;
}

bool DispatchTimerMessage(const MSG& msg) {
    TIMERPROC procedure = nullptr;
    {
        ThreadState& self = CurrentThread();
        // The lock is left before the procedure runs, so the procedure can call SetTimer or
        // KillTimer, which take the same lock.
        std::lock_guard lock(KernelLock());
        if (!self.timers) return false;
        auto it = FindLocked(*self.timers, msg.hwnd, msg.wParam);
        if (it == self.timers->timers.end() ||
            reinterpret_cast<LPARAM>(it->procedure) != msg.lParam)
            return false;
        procedure = it->procedure;
    }
    procedure(msg.hwnd, WM_TIMER, msg.wParam, GetTickCount());
    return true;
}

void KillWindowTimers(HWND window) {
    // The timers are stored on the window's owning thread, which may differ from the caller.
    const DWORD owner = GetWindowThreadProcessId(window, nullptr);
    std::lock_guard lock(KernelLock());
    auto thread = FindThreadLocked(owner);
    if (!thread || !thread->timers) return;
    auto& timers = thread->timers->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const ThreadTimer& t) { return t.window == window; }),
                 timers.end());
}

}  // namespace platform::detail

using namespace platform::detail;

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
    if (window) {
        const DWORD owner = GetWindowThreadProcessId(window, nullptr);
        if (owner == 0) return 0;  // ERROR_INVALID_WINDOW_HANDLE is set
        if (owner != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    // elapse is clamped into [USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM].
    const UINT period = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    ThreadState& self = CurrentThread();
    std::lock_guard lock(KernelLock());
    ThreadTimers& list = TimersOfLocked(self);
    auto it = FindLocked(list, window, id);
    // A window-less call with id 0, or with an id this thread does not hold, gets a fresh id; an
    // id it already holds resets that timer.
    if (!window && (id == 0 || it == list.timers.end())) {
        // A fresh id, never one of this thread's other window-less timers.
        do {
            id = list.next_id++;
            if (list.next_id == 0) list.next_id = 1;
        } while (id == 0 || FindLocked(list, nullptr, id) != list.timers.end());
        it = list.timers.end();
    }
    // An existing timer keeps its place and only has its period, due time and procedure replaced.
    if (it == list.timers.end()) {
        list.timers.push_back(ThreadTimer{window, id, 0, 0, nullptr});
        it = list.timers.end() - 1;
    }
    it->period = period;
    // The first firing comes one period after this call, even for a timer being reset.
    it->due = NowMs() + period;
    it->procedure = procedure;
    if (window) return id == 0 ? 1 : id;
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    // Window-less timers are looked up on the calling thread, window timers on the window's owner,
    // so any thread may kill a window's timer.
    DWORD owner = GetCurrentThreadId();
    if (window) {
        owner = GetWindowThreadProcessId(window, nullptr);
        if (owner == 0) return FALSE;
    }
    std::lock_guard lock(KernelLock());
    auto thread = FindThreadLocked(owner);
    if (thread && thread->timers) {
        auto& list = *thread->timers;
        auto it = FindLocked(list, window, id);
        if (it != list.timers.end()) {
            list.timers.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
