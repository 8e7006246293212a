// The playback SDK's hidden notification window (class "cdcdcdcd", title "cccccc") on a thread
// of its own, through which the ports' graph events arrive (message ZKV_PLAY_NOTIFY_BASE +
// port), and the procedure put on the applications' display windows.
//
// The window is brought up once per process by the port table's first initialisation and
// lives until the library is unloaded, which ends its thread.
#pragma once

#include "win32/types.h"
#include "win32/window.h"

namespace reelkit {

// How long the first initialisation waits for the notification window.
inline constexpr DWORD kNotifyWindowWaitMs = 30000;

// Starts the notification thread unless it runs, and waits up to `timeoutMs` for its window.
// False when the window could not be created (the thread then ended) or did not come up in time;
// a later call tries again, without a second thread while the first one still starts.
bool StartNotifyWindow(DWORD timeoutMs = kNotifyWindowWaitMs);
// Ends the notification thread (bounded) and takes its window and class away.
void StopNotifyWindow();
// The notification window, or NULL before it exists.
HWND NotifyWindow();

LRESULT NotifyWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Chains every message to the window's own procedure; then, for a window bound to a port,
// keeps the port's video fitted (WM_SIZE) and repainted (WM_PAINT).
LRESULT DisplayWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace reelkit
