// The notification window's thread and the two window procedures.
#include "notify_window.h"

#include <atomic>
#include <mutex>

#include "play_port.h"
#include "port_table.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win32/kernel.h"
#include "win32/module.h"

namespace reelkit {

namespace {

constexpr char16_t kClassName[] = u"cdcdcdcd";
constexpr char16_t kTitle[] = u"cccccc";
constexpr int kColorWindow = 5;
// How long the unload waits for the notification thread to leave its loop; it may be inside a
// file-end message that an application window's thread no longer answers.
constexpr DWORD kStopWaitMs = 5000;

// Trivially destructible, so that they outlive the port table's destruction at unload.
std::mutex g_startLock;
std::atomic<HWND> g_notifyWindow{nullptr};
HANDLE g_thread = nullptr;  // under g_startLock
HANDLE g_ready = nullptr;   // auto-reset, signalled once the window exists
DWORD g_threadId = 0;

DWORD NotifyWindowThread(LPVOID) {
    WCHAR path[257] = {};
    GetModuleFileNameW(nullptr, path, 256);
    HINSTANCE instance = GetModuleHandleW(path);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &NotifyWndProc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(kColorWindow + 1));
    window_class.lpszClassName = kClassName;
    if (!RegisterClassExW(&window_class)) return 1;

    HWND window = CreateWindowExW(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                  CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
    if (!window) {
        UnregisterClassW(kClassName, instance);
        return 1;
    }
    g_notifyWindow = window;
    SetEvent(g_ready);
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);

    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    g_notifyWindow = nullptr;
    DestroyWindow(window);
    UnregisterClassW(kClassName, instance);
    return 0;
}

}  // namespace

bool StartNotifyWindow(DWORD timeoutMs) {
    std::lock_guard lock(g_startLock);
    if (g_notifyWindow.load()) return true;
    if (!g_ready) g_ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_ready) return false;
    if (g_thread && WaitForSingleObject(g_thread, 0) == WAIT_OBJECT_0) {
        // The last attempt's thread gave up; try afresh.
        CloseHandle(g_thread);
        g_thread = nullptr;
    }
    if (!g_thread) {
        // A platform thread: it owns a window and takes its messages (reelkit's rule, stated in
        // stream_input.cpp). Not joined without a limit: StopNotifyWindow waits a bounded time.
        g_thread = CreateThread(nullptr, 0, &NotifyWindowThread, nullptr, 0, &g_threadId);
        if (!g_thread) return false;
        SetThreadDescription(g_thread, u"kino notify");
    }
    const HANDLE waits[2] = {g_ready, g_thread};
    const DWORD result = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    return result == WAIT_OBJECT_0 && g_notifyWindow.load();
}

void StopNotifyWindow() {
    std::lock_guard lock(g_startLock);
    if (g_thread) {
        PostThreadMessageW(g_threadId, WM_QUIT, 0, 0);
        if (WaitForSingleObject(g_thread, kStopWaitMs) == WAIT_OBJECT_0) {
            CloseHandle(g_thread);
            g_thread = nullptr;
        }
    }
}

HWND NotifyWindow() {
    return g_notifyWindow.load();
}

LRESULT NotifyWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message >= ZKV_PLAY_NOTIFY_BASE && message < ZKV_PLAY_NOTIFY_BASE + kMaxPorts) {
        if (const PlayerPtr player =
                g_portTable.Find(static_cast<int>(message - ZKV_PLAY_NOTIFY_BASE)))
            player->OnGraphEvent(wparam, lparam);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT DisplayWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const WNDPROC original = g_portTable.OriginalProcedure(window);
    const LRESULT result = original && original != &DisplayWndProc
                               ? CallWindowProcW(original, window, message, wparam, lparam)
                               : DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_SIZE || message == WM_PAINT) {
        const int port = g_portTable.FindPortByWindow(window);
        if (port != kNoPort)
            if (const PlayerPtr player = g_portTable.Find(port))
                player->OnDisplayMessage(window, message);
    }
    return result;
}

}  // namespace reelkit
