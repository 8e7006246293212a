// Timer queues: timers that call a function after a due time and then every period, on the
// platform clock (so a VirtualClock drives them in tests).
//
// Each queue has one timer thread. A callback runs on that thread with WT_EXECUTEINTIMERTHREAD,
// otherwise on one of the queue's worker threads. One timer never runs two callbacks at once: a
// periodic timer that comes due while its callback still runs, or that is late by several
// periods (a clock that jumped), fires once and keeps its phase (the next time is the first
// period boundary after now). Timer threads wait on the clock but never move a VirtualClock:
// in auto mode a timer fires only when something else moves the time.
// Every call is safe from any thread.
#pragma once

#include "win32/types.h"

using WAITORTIMERCALLBACK = void (*)(PVOID parameter, BOOLEAN timer_or_wait_fired);

#define WT_EXECUTEDEFAULT 0x00000000u
#define WT_EXECUTEONLYONCE 0x00000008u
#define WT_EXECUTELONGFUNCTION 0x00000010u
#define WT_EXECUTEINTIMERTHREAD 0x00000020u

HANDLE CreateTimerQueue();
// Deletes every timer of the queue, then the queue. `completion` INVALID_HANDLE_VALUE waits for
// running callbacks to finish; NULL returns at once; an event is set once they have finished.
BOOL DeleteTimerQueueEx(HANDLE queue, HANDLE completion);

// A timer on `queue` (NULL = the process's default queue) that first fires `due_time` ms from
// now, then every `period` ms (0 = once). The callback receives `parameter` and TRUE.
BOOL CreateTimerQueueTimer(PHANDLE timer, HANDLE queue, WAITORTIMERCALLBACK callback,
                           PVOID parameter, DWORD due_time, DWORD period, ULONG flags);
// Cancels the timer; a callback that was due but not started is dropped. With `completion`
// INVALID_HANDLE_VALUE the call waits until a running callback has returned (called from that
// callback itself it cannot wait: FALSE, ERROR_IO_PENDING). With NULL or an event it does not
// wait: while a callback runs the result is FALSE with ERROR_IO_PENDING, and the event is set
// when the callback has returned. The timer handle is invalid afterwards in every case.
BOOL DeleteTimerQueueTimer(HANDLE queue, HANDLE timer, HANDLE completion);
