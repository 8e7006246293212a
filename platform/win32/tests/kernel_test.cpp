// Events, threads, waits, APCs, critical sections and thread message queues, with real threads.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "win32/windows.h"

namespace {

// Owns one handle and closes it when the scope ends unless it is null; the implicit conversion
// lets it go straight into the Win32 calls.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    operator HANDLE() const { return h; }
};

// Exits with 1 only if the event was signalled within five seconds and 0 otherwise, so the exit
// codes tell which waiters were released.
DWORD WINAPI WaitOnEvent(LPVOID param) {
    return WaitForSingleObject(static_cast<HANDLE>(param), 5000) == WAIT_OBJECT_0 ? 1 : 0;
}

// Two zero-timeout waits per case: the first shows the initial state, the second whether a
// successful wait consumed the signal.
TEST(Win32Events, InitialStateAndResetKinds) {
    struct Case {
        BOOL manual, initial;
        DWORD first, second;
    };
    const Case cases[] = {
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto-reset consumes the signal
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual-reset stays signalled
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        // A new event per case, closed at the end of the iteration.
        Handle event(CreateEventW(nullptr, c.manual, c.initial, nullptr));
        EXPECT_EQ(WaitForSingleObject(event, 0), c.first);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.second);
    }
}

TEST(Win32Events, AutoResetReleasesExactlyOneOfTwoWaiters) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle t1(CreateThread(nullptr, 0, WaitOnEvent, event.h, 0, nullptr));
    Handle t2(CreateThread(nullptr, 0, WaitOnEvent, event.h, 0, nullptr));
    // The pause gives both threads time to block on the event before it is set once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(event);
    HANDLE threads[] = {t1, t2};
    // WAIT_OBJECT_0 is 0, so first is 0 or 1 and 1 - first is the other thread; if t2 wins, first
    // is 1 and threads[0] is the one still waiting.
    const DWORD first = WaitForMultipleObjects(2, threads, FALSE, 5000);
    ASSERT_LT(first, WAIT_OBJECT_0 + 2);
    // The other waiter is still blocked; signal again to release it.
    EXPECT_EQ(WaitForSingleObject(threads[1 - first], 100), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(threads[1 - first], 5000), WAIT_OBJECT_0);
    DWORD c1 = 0, c2 = 0;
    GetExitCodeThread(t1, &c1);
    GetExitCodeThread(t2, &c2);
    // Both waiters exit with 1 only if each was released by one of the two sets; a timed-out
    // waiter would leave the sum at 1.
    EXPECT_EQ(c1 + c2, 2u);
}

// No pause is needed: a manual-reset event stays set, so a thread that starts waiting late passes
// too.
TEST(Win32Events, ManualResetReleasesAllWaiters) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(CreateThread(nullptr, 0, WaitOnEvent, event.h, 0, nullptr));
    SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, 5000), WAIT_OBJECT_0);
    for (HANDLE t : threads) {
        DWORD code = 0;
        GetExitCodeThread(t, &code);
        EXPECT_EQ(code, 1u);
        // These threads are not wrapped in Handle, so each is closed here.
        CloseHandle(t);
    }
}

TEST(Win32Waits, MultipleObjectsAnyAndAll) {
    Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    HANDLE both[] = {a, b};
    // a is unset manual-reset and b is set auto-reset, so index 1 wins and the wait consumes b's
    // signal.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(b);
    // a is still unset, so wait-all times out.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    // A wait-all that times out consumes nothing.
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);   // auto-reset member consumed
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // manual member stays set
    // With two signalled, the lowest index wins.
    SetEvent(b);
    // a stayed set and b is set again; with both ready, index 0 is reported and b keeps its
    // signal.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
}

TEST(Win32Waits, TimedWaitTimesOutAfterItsTime) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

TEST(Win32Waits, BadHandlesFail) {
    // A value that no creating call in this test returned.
    HANDLE bogus = reinterpret_cast<HANDLE>(0x12345);
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    // A handle of another kind is no event.
    Handle thread(CreateThread(nullptr, 0, WaitOnEvent, nullptr, CREATE_SUSPENDED, nullptr));
    // Cleared first, so the error checked next is the one SetEvent set.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(thread));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ResetEvent(thread));
    ResumeThread(thread);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
}

TEST(Win32Handles, OpenHandleCountFollowsEveryOpenAndClose) {
    const DWORD before = platform::OpenHandleCount();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    HANDLE thread = CreateThread(nullptr, 0, WaitOnEvent, event, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Three more: the event, its duplicate and the thread.
    EXPECT_EQ(platform::OpenHandleCount(), before + 3);
    // Pseudo-handles and refused closes change nothing.
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x12345)));
    // Pseudo-handles come from no open, so comparing them leaves the count alone.
    EXPECT_EQ(GetCurrentThread(), GetCurrentThread());
    EXPECT_EQ(platform::OpenHandleCount(), before + 3);

    // Closing one of two handles of an object counts, although the object lives on.
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_EQ(platform::OpenHandleCount(), before + 2);
    SetEvent(event);
    // The event is manual-reset, so setting it lets the thread's wait succeed and the thread end.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    // A thread that ended keeps its handle open until it is closed.
    EXPECT_EQ(platform::OpenHandleCount(), before + 2);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    // The second close of event failed, so the count is back where it started.
    EXPECT_EQ(platform::OpenHandleCount(), before);
}

// Sum of the values passed to CountingApc; each APC test resets it.
std::atomic<int> g_apc_runs{0};
void CountingApc(ULONG_PTR value) {
    g_apc_runs += static_cast<int>(value);
}

// Shared with the waiter thread: ready is set before its wait, and alertable_result holds the
// wait's outcome.
struct ApcWaiter {
    HANDLE ready;
    DWORD alertable_result = 0;
    DWORD later_result = 0;
};

DWORD WINAPI AlertableWaiter(LPVOID param) {
    auto* w = static_cast<ApcWaiter*>(param);
    // Set before the wait begins; an APC queued in between stays queued and runs once the
    // alertable wait starts.
    SetEvent(w->ready);
    Handle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Waits alertably on an event nobody sets, so within five seconds only an APC can end the
    // wait.
    w->alertable_result = WaitForSingleObjectEx(never, 5000, TRUE);
    return 0;
}

TEST(Win32Apcs, AlertableWaitRunsApcQueuedFromAnotherThread) {
    g_apc_runs = 0;
    ApcWaiter w{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    Handle thread(CreateThread(nullptr, 0, AlertableWaiter, &w, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(w.ready, 5000), WAIT_OBJECT_0);
    // A nonzero result means queued; 3 is added to the counter when the APC runs.
    EXPECT_EQ(QueueUserAPC(CountingApc, thread, 3), 1u);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(w.alertable_result, WAIT_IO_COMPLETION);
    EXPECT_EQ(g_apc_runs.load(), 3);
    CloseHandle(w.ready);
}

TEST(Win32Apcs, NonAlertableWaitLeavesApcsQueued) {
    g_apc_runs = 0;
    // Queued to the calling thread through its pseudo-handle.
    EXPECT_EQ(QueueUserAPC(CountingApc, GetCurrentThread(), 1), 1u);
    Sleep(1);  // not alertable
    EXPECT_EQ(g_apc_runs.load(), 0);
    EXPECT_EQ(SleepEx(1000, TRUE), WAIT_IO_COMPLETION);  // runs at once
    EXPECT_EQ(g_apc_runs.load(), 1);
    // The queue is empty now, so a zero-length alertable sleep returns 0.
    EXPECT_EQ(SleepEx(0, TRUE), 0u);
}

DWORD WINAPI ReturnParam(LPVOID param) {
    // The pointer-sized parameter carries the exit code: 42 in goes out as 42.
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(param));
}

TEST(Win32Threads, SuspendedThreadRunsAfterResumeAndKeepsExitCode) {
    DWORD id = 0;
    Handle thread(
        CreateThread(nullptr, 0, ReturnParam, reinterpret_cast<LPVOID>(42), CREATE_SUSPENDED, &id));
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(thread), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    // ResumeThread returns the suspend count before the call, 1 for a thread created suspended.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
}

// The name the system shows for the calling thread (top -H, debuggers).
std::string SystemNameOfThisThread() {
    // Sixteen bytes fit a name of up to 15 characters and its terminator; "preview of channel 12"
    // comes back as its first 15, "preview of chan".
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

struct NamedThread {
    // Both manual-reset, so a set before the other side waits is not lost.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string first, second;
    ~NamedThread() {
        CloseHandle(go);
        CloseHandle(seen);
    }
};

// Reads its system name once at start, signals seen, waits for go, then reads it again, so the
// test can rename it in between.
DWORD WINAPI ReportName(LPVOID param) {
    auto* named = static_cast<NamedThread*>(param);
    named->first = SystemNameOfThisThread();
    SetEvent(named->seen);
    WaitForSingleObject(named->go, 5000);
    named->second = SystemNameOfThisThread();
    return 0;
}

TEST(Win32Threads, ADescriptionNamesTheThreadForTheSystem) {
    // Named while suspended: the thread has its name from its first instruction on; renamed
    // while it runs: the system's name follows. Names longer than the system keeps are cut.
    NamedThread named;
    Handle thread(CreateThread(nullptr, 0, ReportName, &named, CREATE_SUSPENDED, nullptr));
    ASSERT_TRUE(thread);
    EXPECT_EQ(SetThreadDescription(thread, u"reader 3"), S_OK);
    ResumeThread(thread);
    ASSERT_EQ(WaitForSingleObject(named.seen, 5000), WAIT_OBJECT_0);
    // Renamed after the first reading and before go, so only the second reading can show it.
    EXPECT_EQ(SetThreadDescription(thread, u"preview of channel 12"), S_OK);
    SetEvent(named.go);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(named.first, "reader 3");
    EXPECT_EQ(named.second, "preview of chan");

    std::string own;
    // A thread created outside CreateThread names itself through the pseudo-handle.
    std::thread([&] {
        EXPECT_EQ(SetThreadDescription(GetCurrentThread(), u"delivery"), S_OK);
        own = SystemNameOfThisThread();
    }).join();
    EXPECT_EQ(own, "delivery");
    EXPECT_EQ(SetThreadDescription(thread, nullptr), E_POINTER);
    EXPECT_NE(SetThreadDescription(reinterpret_cast<HANDLE>(0x12345), u"x"), S_OK);
}

DWORD WINAPI ReportNice(LPVOID param) {
    // Cleared so that a result of -1, which is a valid nice value, can be told apart from a
    // failure by errno.
    errno = 0;
    *static_cast<int*>(param) = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return 0;
}

TEST(Win32Threads, APriorityBelowNormalLowersTheThreadsShareOfTheProcessor) {
    // Set while suspended: the thread runs at that weight from its start; the others keep theirs.
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    for (const auto& [priority, nice] :
         {std::pair{THREAD_PRIORITY_BELOW_NORMAL, 5}, std::pair{THREAD_PRIORITY_LOWEST, 10},
          std::pair{THREAD_PRIORITY_IDLE, 19}}) {
        int seen = -100;
        Handle thread(CreateThread(nullptr, 0, ReportNice, &seen, CREATE_SUSPENDED, nullptr));
        ASSERT_TRUE(thread);
        EXPECT_TRUE(SetThreadPriority(thread, priority));
        EXPECT_EQ(GetThreadPriority(thread), priority);
        ResumeThread(thread);
        ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
        // The expected value is never below the creating thread's own nice: with own at 10,
        // BELOW_NORMAL (5) expects 10.
        EXPECT_EQ(seen, std::max(nice, own)) << priority;
    }
    // Setting other threads' priorities left the test thread's nice unchanged.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), own);
}

TEST(Win32Threads, CurrentThreadIdIsStablePerThread) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(mine, GetCurrentThreadId());
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST(Win32CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    // Entered twice by the same thread; another thread's try fails while it is held.
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    bool other_got_it = true;
    std::thread([&] { other_got_it = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other_got_it);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other_got_it = TryEnterCriticalSection(&cs);
        // Left only if taken, so the section is free for the counting below.
        if (other_got_it) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other_got_it);
    // Counting under contention.
    int counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& w : workers) w.join();
    // Four workers times 1000 increments each; any lost update would leave fewer.
    EXPECT_EQ(counter, 4000);
    DeleteCriticalSection(&cs);
}

struct QueueThread {
    HANDLE ready;
    std::vector<UINT> received;
};

DWORD WINAPI MessageLoop(LPVOID param) {
    auto* q = static_cast<QueueThread*>(param);
    MSG msg;
    // Peeking creates the thread's message queue, so ready is set only once posts to this thread
    // can succeed.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // make the queue
    SetEvent(q->ready);
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) q->received.push_back(msg.message);
    // GetMessageW returns FALSE on WM_QUIT, whose wParam (7 here) becomes the exit code; -1 from
    // an error gives 99.
    return got == FALSE ? static_cast<DWORD>(msg.wParam) : 99;
}

TEST(Win32Messages, PostedMessagesArriveInOrderUntilQuit) {
    QueueThread q{CreateEventW(nullptr, FALSE, FALSE, nullptr), {}};
    DWORD id = 0;
    Handle thread(CreateThread(nullptr, 0, MessageLoop, &q, 0, &id));
    ASSERT_EQ(WaitForSingleObject(q.ready, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 1, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 2, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 7, 0));
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(q.received, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    // An id taken to belong to no thread.
    EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    CloseHandle(q.ready);
}

TEST(Win32Messages, MsgWaitWakesForAMessageOrAnObject) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE handles[] = {event};
    MSG msg;
    // Empties the test thread's queue, so an earlier message cannot end the first wait.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    const DWORD self = GetCurrentThreadId();
    std::thread([self] { PostThreadMessageW(self, WM_APP, 1, 2); }).join();
    // WAIT_OBJECT_0 + 1, one past the single handle, means a message arrived rather than the
    // event.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 2);
    SetEvent(event);
    // With the queue emptied and the event set, the index of the event comes back.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
}

TEST(Win32Interlocked, CountsAcrossThreads) {
    // The Interlocked calls take a pointer to volatile LONG.
    volatile LONG value = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) InterlockedIncrement(&value);
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(value, 4000);
    // Each call returns the old value, except decrement, which returns the new: 4000 becomes 5, 5
    // becomes 9, and 9 drops to 8.
    EXPECT_EQ(InterlockedCompareExchange(&value, 5, 4000), 4000);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedDecrement(&value), 8);
}

// A thread-local whose destructor runs after the platform's own per-thread state has gone, as
// static destructors do on the main thread at exit.
struct LateUser {
    // Null by default, so a LateUser that was never given a flag does nothing when destroyed.
    std::atomic<bool>* ok = nullptr;
    ~LateUser() {
        if (!ok) return;
        // Auto-reset and created set, so the zero-timeout wait succeeds at once.
        HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
        const bool waited = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        Sleep(1);
        *ok = waited && GetCurrentThreadId() != 0 && CloseHandle(event);
    }
};

TEST(Win32Threads, CallsAfterTheThreadsPlatformStateIsGoneStillWork) {
    std::atomic<bool> ok{false};
    std::thread([&] {
        thread_local LateUser late;  // constructed before the platform's slot: destroyed after it
        late.ok = &ok;
        // The first platform call on this thread comes after late exists.
        EXPECT_NE(GetCurrentThreadId(), 0u);
    }).join();
    // The flag is set only in the destructor at thread exit, and join ensures that has run.
    EXPECT_TRUE(ok.load());
}

}  // namespace
