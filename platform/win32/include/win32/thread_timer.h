// Thread timers: SetTimer and KillTimer. A timer belongs to the thread that set it (for a window
// timer, the window's thread, which must be the caller). It fires only while that thread pumps
// messages: when GetMessageW or PeekMessageW finds no posted message and a timer is due, they
// hand out a WM_TIMER (wParam the timer's id, lParam its TIMERPROC or 0); DispatchMessageW then
// calls the procedure, or the window procedure when there is none. Expirations that pile up
// while the thread does not pump come out as one WM_TIMER, and the next one is due a full
// period after it was taken. Due times are on the platform clock, so a VirtualClock drives them.
#pragma once

#include "win32/types.h"

using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD tick);

#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

// With a window: creates or replaces the timer (window, id) and returns id (1 for id 0); the
// window must belong to the calling thread (else 0, ERROR_ACCESS_DENIED). Without a window: an
// id of an existing timer of the calling thread replaces that timer, any other id is ignored and
// a new id is returned. The period is clamped to USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM ms.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
// Without a window only a timer of the calling thread can be killed; a window timer from any
// thread. A pending WM_TIMER of the timer is never handed out afterwards. FALSE when there is no
// such timer.
BOOL KillTimer(HWND window, UINT_PTR id);
