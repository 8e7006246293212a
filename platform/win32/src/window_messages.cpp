// Messages to windows: the default procedure, posting, sending and dispatching. Posted and sent
// messages go through the owner thread's queue (kernel_internal.h ThreadState), so a procedure
// always runs on the thread that created its window; a sender on another thread waits for the
// owner to pump, and gives up when the window or its thread goes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kernel_internal.h"
#include "win32/thread_timer.h"
#include "win32/window.h"
#include "window_internal.h"

using namespace platform::detail;

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                        LPARAM lparam) {
    return procedure ? procedure(window, message, wparam, lparam) : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SETTEXT: {
            {
                std::lock_guard lock(WindowTable().lock);
                auto object = FindLocked(window);
                if (!object) return FALSE;
                object->text = ToString(reinterpret_cast<LPCWSTR>(lparam));
            }
            Notify(window, platform::WindowEvent::kTextChanged);
            return TRUE;
        }
        case WM_GETTEXT: {
            std::lock_guard lock(WindowTable().lock);
            auto object = FindLocked(window);
            if (!object) return 0;
            return CopyText(object->text, reinterpret_cast<LPWSTR>(lparam),
                            static_cast<int>(std::min<WPARAM>(wparam, 0x7FFFFFFF)));
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard lock(WindowTable().lock);
            auto object = FindLocked(window);
            return object ? static_cast<LRESULT>(object->text.size()) : 0;
        }
        default:
            return 0;
    }
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    DWORD thread_id = GetCurrentThreadId();
    if (window) {
        auto object = FindOrFail(window);
        if (!object) return FALSE;
        thread_id = object->thread_id;
    }
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    msg.time = static_cast<DWORD>(NowMs());
    std::lock_guard lock(KernelLock());
    auto thread = FindThreadLocked(thread_id);
    if (!thread) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    PostLocked(*thread, msg);
    return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto object = FindOrFail(window);
    if (!object) return 0;
    if (object->thread_id == GetCurrentThreadId())
        return CallProcedure(window, message, wparam, lparam);

    struct Reply {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        LRESULT result = 0;
    };
    auto reply = std::make_shared<Reply>();
    {
        std::lock_guard lock(KernelLock());
        auto thread = FindThreadLocked(object->thread_id);
        if (!thread) return 0;
        thread->sent.push_back([reply, window, message, wparam, lparam] {
            const LRESULT result = CallProcedure(window, message, wparam, lparam);
            std::lock_guard reply_lock(reply->mutex);
            reply->result = result;
            reply->done = true;
            reply->cv.notify_all();
        });
        WakeThreadLocked(*thread);
    }
    // The owner runs the call when it pumps; give up when the window or its thread goes away.
    std::unique_lock lock(reply->mutex);
    while (!reply->done) {
        if (reply->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return reply->done; }))
            break;
        lock.unlock();
        const bool alive = IsWindow(window) && ThreadAlive(object->thread_id);
        lock.lock();
        if (!alive && !reply->done) return 0;
    }
    return reply->result;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg && msg->message == WM_TIMER && msg->lParam) {
        // A timer's procedure runs instead of the window's; one that is not a live timer's
        // procedure is never called.
        DispatchTimerMessage(*msg);
        return 0;
    }
    if (!msg || !msg->hwnd) return 0;
    auto object = FindOrFail(msg->hwnd);
    if (!object) return 0;
    if (object->thread_id != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}  // no keyboard input exists
