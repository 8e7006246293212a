// Internals of the kernel-object layer, shared by the files of platform/win32: the kernel lock,
// the handle table, waitable objects and per-thread state (APC queue, message queue).
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "win32/kernel.h"

namespace platform::detail {

// One lock guards every kernel object's state, the handle table and every thread's queues.
std::mutex& KernelLock();

struct ThreadState;

// Threads to wake once the kernel lock is released. A woken thread first takes the kernel lock
// again, so waking it while the lock is still held makes it block on the lock at once, and its
// waker must then wake it a second time on unlock. Signalling calls therefore collect their
// waiters under the lock and wake them after: declare the DeferredWakes before the lock guard,
// so that it is destroyed, and wakes, after the guard has unlocked.
class DeferredWakes {
  public:
    DeferredWakes() {}
    DeferredWakes(const DeferredWakes&) = delete;
    DeferredWakes& operator=(const DeferredWakes&) = delete;
    ~DeferredWakes() {
        if (count_ == 0) return;
        WakeAll();
        for (std::size_t i = 0; i < std::min(count_, kInline); ++i) few_[i].state.~shared_ptr();
    }
    // Kernel lock held. Keeps the thread's state alive until it has been woken.
    void Add(ThreadState& thread);

  private:
    void WakeAll();
    // The usual few waiters are held inline, so that a wake allocates nothing; more spill into
    // `more_`. A slot is constructed only when it is used, so that a signal nobody waits for
    // costs nothing here.
    static constexpr std::size_t kInline = 4;
    union Slot {
        Slot() {}
        ~Slot() {}
        std::shared_ptr<ThreadState> state;
    };
    std::array<Slot, kInline> few_;
    std::size_t count_ = 0;
    std::vector<std::shared_ptr<ThreadState>> more_;
};

struct EventObject;

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // The three below are called with the kernel lock held.
    virtual bool Waitable() const { return false; }
    virtual bool Signaled() const { return false; }
    virtual void Acquire() {}  // a wait was satisfied by this object (auto-reset consumes)
    // Called with the kernel lock held when the object's last handle is closed.
    virtual void OnLastHandleClosed() {}
    // The object as an event, or nullptr: a cheaper test than a dynamic cast on every SetEvent.
    virtual EventObject* AsEvent() { return nullptr; }

    // A thread waiting on the object: a node on the waiting thread's stack, linked into the
    // object's list for the length of the wait, so that waiting allocates nothing.
    // Left uninitialised until linked (a wait keeps one per object it may wait on).
    struct WaitNode {
        ThreadState* thread;
        WaitNode* prev;
        WaitNode* next;
    };
    // With the kernel lock held: link and unlink a waiter.
    void AddWaiterLocked(WaitNode& node);
    void RemoveWaiterLocked(WaitNode& node);
    // With the kernel lock held: have every thread waiting on this object woken.
    void WakeWaitersLocked(DeferredWakes& wakes);
    WaitNode* first_waiter = nullptr;  // guarded by the kernel lock
    int handle_count = 0;              // guarded by the kernel lock
};

struct ThreadObject;
struct ThreadTimers;  // thread_timer.cpp

struct ThreadState : std::enable_shared_from_this<ThreadState> {
    DWORD id = 0;
    std::condition_variable cv;  // woken for signals, APCs, messages and clock changes
    bool blocked = false;        // inside a wait; guarded by the kernel lock
    std::deque<std::pair<PAPCFUNC, ULONG_PTR>> apcs;
    std::deque<MSG> messages;
    std::deque<std::function<void()>> sent;  // work sent from other threads, run while pumping
    std::weak_ptr<ThreadObject> object;
    int priority = THREAD_PRIORITY_NORMAL;
    std::shared_ptr<ThreadTimers> timers;  // SetTimer's timers; guarded by the kernel lock
};

// The calling thread's state, created on first use.
ThreadState& CurrentThread();
// The state of a live thread by id, or nullptr. Kernel lock held.
std::shared_ptr<ThreadState> FindThreadLocked(DWORD id);
// With the kernel lock held: wake one thread (it re-checks its wait).
void WakeThreadLocked(ThreadState& thread);
// With the kernel lock held: wake every blocked thread (the clock moved).
void WakeAllBlockedLocked();

// Handle table.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
std::shared_ptr<KernelObject> LookupHandleLocked(HANDLE handle);
// The object behind a handle, or nullptr, for use while the kernel lock stays held.
KernelObject* FindHandleLocked(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Blocks the calling thread on its condition variable until woken or, when `deadline_ms` is
// set, until the clock reaches it. Kernel lock held through `lock`.
void BlockLocked(std::unique_lock<std::mutex>& lock, ThreadState& self,
                 std::optional<std::uint64_t> deadline_ms);
std::uint64_t NowMs();
// True while no test clock is installed (see SetClock).
bool RealClockActive();

// Posts a message to a thread's queue. Kernel lock held.
void PostLocked(ThreadState& thread, const MSG& msg);
// Runs the calls SendMessageW queued for the thread, unlocking around each. Kernel lock held
// through `lock`.
void RunSentLocked(std::unique_lock<std::mutex>& lock, ThreadState& self);
// The wait core shared by every wait call (kernel.cpp). `until`, when given, is the deadline on
// the platform clock and `milliseconds` is not used; `wake_on_message` also ends the wait when the
// calling thread's queue holds a message.
DWORD WaitCore(DWORD count, const HANDLE* handles, bool wait_all, DWORD milliseconds,
               bool alertable, bool wake_on_message,
               std::optional<std::uint64_t> until = std::nullopt);

// Thread timers (thread_timer.cpp), kernel lock held. The WM_TIMER of a due timer that matches
// the filter, as GetMessageW and PeekMessageW hand it out when no posted message matches; the
// time the earliest matching timer comes due.
bool TakeTimerMessageLocked(ThreadState& thread, MSG* msg, HWND window, UINT min, UINT max,
                            bool remove);
std::optional<std::uint64_t> NextTimerDueLocked(ThreadState& thread, HWND window, UINT min,
                                                UINT max);
// Without the kernel lock: runs the procedure of a WM_TIMER that DispatchMessageW got, when
// it names a live timer of the calling thread with that procedure (true); a WM_TIMER posted with
// a made-up procedure is never called. Drops every timer of a window that is being destroyed.
bool DispatchTimerMessage(const MSG& msg);
void KillWindowTimers(HWND window);

}  // namespace platform::detail
