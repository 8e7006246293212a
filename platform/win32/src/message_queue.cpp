// The thread message queues: posting to a thread, peeking and getting (posted messages first,
// then the thread's due timers), the quit message, and the wait that also wakes for a message.
// A queue belongs to its thread (kernel_internal.h ThreadState); any thread may post to it, under
// the kernel lock, and only its own thread takes from it.
#include <mutex>

#include "kernel_internal.h"
#include "win32/kernel.h"

using namespace platform::detail;

namespace {

bool MessageMatches(const MSG& msg, HWND window, UINT min, UINT max) {
    if (window && msg.hwnd != window) return false;
    if (min == 0 && max == 0) return true;
    return msg.message >= min && msg.message <= max;
}

bool TakeMessageLocked(ThreadState& self, LPMSG msg, HWND window, UINT min, UINT max, bool remove) {
    for (auto it = self.messages.begin(); it != self.messages.end(); ++it) {
        if (!MessageMatches(*it, window, min, max)) continue;
        *msg = *it;
        if (remove) self.messages.erase(it);
        return true;
    }
    return false;
}

}  // namespace

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
    std::lock_guard lock(KernelLock());
    auto thread = FindThreadLocked(thread_id);
    if (!thread) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MSG msg{};
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    msg.time = static_cast<DWORD>(NowMs());
    PostLocked(*thread, msg);
    return TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT min, UINT max, UINT remove) {
    if (!msg) return FALSE;
    ThreadState& self = CurrentThread();
    std::unique_lock lock(KernelLock());
    RunSentLocked(lock, self);
    const bool take = (remove & PM_REMOVE) != 0;
    return TakeMessageLocked(self, msg, window, min, max, take) ||
                   TakeTimerMessageLocked(self, msg, window, min, max, take)
               ? TRUE
               : FALSE;
}

BOOL GetMessageW(LPMSG msg, HWND window, UINT min, UINT max) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    ThreadState& self = CurrentThread();
    std::unique_lock lock(KernelLock());
    for (;;) {
        RunSentLocked(lock, self);
        if (TakeMessageLocked(self, msg, window, min, max, true))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        if (TakeTimerMessageLocked(self, msg, window, min, max, true)) return TRUE;
        BlockLocked(lock, self, NextTimerDueLocked(self, window, min, max));
    }
}

void PostQuitMessage(int exit_code) {
    ThreadState& self = CurrentThread();
    std::lock_guard lock(KernelLock());
    MSG msg{};
    msg.message = WM_QUIT;
    msg.wParam = static_cast<WPARAM>(exit_code);
    PostLocked(self, msg);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                DWORD milliseconds, DWORD) {
    return WaitCore(count, handles, wait_all != FALSE, milliseconds, false, true);
}
