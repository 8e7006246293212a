// Kernel objects and waits: handles, events, threads, alertable waits with user APCs,
// recursive critical sections, thread message queues and the thread-local last error.
// Every call is safe from any thread. A closed or unknown handle is refused with
// ERROR_INVALID_HANDLE, never dereferenced.
#pragma once

#include "win32/types.h"

// Wait results.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
using PAPCFUNC = void (*)(ULONG_PTR);

// Errors.
DWORD GetLastError();
void SetLastError(DWORD error);

// Handles.
BOOL CloseHandle(HANDLE handle);
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
#define DUPLICATE_SAME_ACCESS 0x00000002u

// Events.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Threads. CreateThread runs the routine on a new thread; the handle is signalled when the
// routine returns, and GetExitCodeThread then answers its result (STILL_ACTIVE before).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, LPDWORD thread_id);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
// A priority below normal gives the thread a smaller share of a busy processor (a higher nice
// value: 5 below normal, 10 lowest, 19 idle), from its start when it was created suspended;
// normal and above leave the system's weight as it is. GetThreadPriority answers what was set.
BOOL SetThreadPriority(HANDLE thread, int priority);
// Names a thread by what it does, for a person reading the system's thread list (top -H) or a
// debugger: the calling thread's pseudo-handle, a thread that runs, or one created suspended
// (named when it starts). The system keeps the first 15 bytes of the UTF-8 name.
HRESULT SetThreadDescription(HANDLE thread, LPCWSTR description);
int GetThreadPriority(HANDLE thread);
HANDLE GetCurrentThread();  // a pseudo-handle that stands for the calling thread
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);

// Waits. Alertable waits run the calling thread's queued APCs and then return
// WAIT_IO_COMPLETION.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL wait_all,
                               DWORD milliseconds, BOOL alertable);
void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data);

// Critical sections: recursive locks owned by the thread that entered them.
struct CRITICAL_SECTION {
    void* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// Interlocked operations on 32-bit words.
LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);

// Thread message queues. A thread's queue exists from its first message call or from the
// first message posted to it; messages of windows go to the queue of the window's thread.
#define WM_NULL 0x0000u
#define WM_QUIT 0x0012u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define WM_APP 0x8000u
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define QS_ALLINPUT 0x04FFu
#define QS_POSTMESSAGE 0x0008u
#define QS_ALLPOSTMESSAGE 0x0100u

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
#define PostThreadMessage PostThreadMessageW
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, UINT remove);
#define PeekMessage PeekMessageW
#define PeekMessageA PeekMessageW
// Blocks until a message arrives; FALSE for WM_QUIT, -1 on a bad argument.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max);
#define GetMessage GetMessageW
#define GetMessageA GetMessageW
void PostQuitMessage(int exit_code);
// As WaitForMultipleObjects, plus WAIT_OBJECT_0 + count when the calling thread's queue holds a
// message.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                DWORD milliseconds, DWORD wake_mask);

namespace platform {

// The number of handles open in the process: every value CloseHandle would still accept
// (events, threads, files, devices, timer queues and timers; pseudo-handles are not counted).
// Lets a test see that a piece of work closed every handle it opened.
DWORD OpenHandleCount();

}  // namespace platform
