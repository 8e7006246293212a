// Handles, events, threads, waits, APCs and critical sections; the thread message queues are in
// message_queue.cpp. Any thread may call these; one lock, the kernel lock, guards them all.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kernel_internal.h"
#include "win32/clock.h"
#include "win32/strings.h"

namespace platform::detail {

namespace {

constexpr std::uintptr_t kCurrentThreadPseudo = static_cast<std::uintptr_t>(-2);
constexpr std::uintptr_t kCurrentProcessPseudo = static_cast<std::uintptr_t>(-1);

struct Globals {
    std::mutex lock;  // the kernel lock
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> handles;
    std::uintptr_t next_handle = 0x1000;
    // The live threads by id. Its own lock nests inside the kernel lock, so that a thread's
    // state can be created while the kernel lock is held.
    std::mutex threads_lock;
    std::unordered_map<DWORD, std::shared_ptr<ThreadState>> threads;
    std::atomic<DWORD> next_thread_id{0x104};
};

// Never destroyed: detached threads may still use it while the process exits.
Globals& KernelGlobals() {
    static auto* globals = new Globals;
    return *globals;
}

thread_local DWORD t_last_error = 0;

std::shared_ptr<ThreadState> NewThreadState() {
    auto state = std::make_shared<ThreadState>();
    state->id = KernelGlobals().next_thread_id.fetch_add(4);
    std::lock_guard lock(KernelGlobals().threads_lock);
    KernelGlobals().threads[state->id] = state;
    return state;
}

void MarkThreadEnded(ThreadState& state, DWORD code);

// The state of threads that call into the platform after their thread-local slot is gone
// (static destructors run on the main thread after its thread-locals): never destroyed.
std::shared_ptr<ThreadState>& LateThreadState() {
    static auto* late = new std::shared_ptr<ThreadState>(NewThreadState());
    return *late;
}

thread_local bool t_slot_gone = false;  // trivially destructible, so valid until the thread ends

// Holds the calling thread's state; when the thread ends it signals the thread's object and
// removes the state from the registry.
struct ThreadSlot {
    std::shared_ptr<ThreadState> state;
    ~ThreadSlot() {
        t_slot_gone = true;
        if (!state) return;
        MarkThreadEnded(*state, 0);
        std::lock_guard lock(KernelGlobals().threads_lock);
        KernelGlobals().threads.erase(state->id);
    }
};
thread_local ThreadSlot t_thread;

// The calling thread's state as a shared pointer, or the late state once the slot is gone.
const std::shared_ptr<ThreadState>& CurrentThreadShared() {
    if (t_slot_gone) return LateThreadState();
    if (!t_thread.state) t_thread.state = NewThreadState();
    return t_thread.state;
}

}  // namespace

std::mutex& KernelLock() {
    return KernelGlobals().lock;
}

void DeferredWakes::Add(ThreadState& thread) {
    if (count_ < kInline)
        new (&few_[count_].state) std::shared_ptr<ThreadState>(thread.shared_from_this());
    else
        more_.push_back(thread.shared_from_this());
    ++count_;
}

void DeferredWakes::WakeAll() {
    for (std::size_t i = 0; i < std::min(count_, kInline); ++i) few_[i].state->cv.notify_all();
    for (auto& thread : more_) thread->cv.notify_all();
}

void KernelObject::AddWaiterLocked(WaitNode& node) {
    node.prev = nullptr;
    node.next = first_waiter;
    if (first_waiter) first_waiter->prev = &node;
    first_waiter = &node;
}

void KernelObject::RemoveWaiterLocked(WaitNode& node) {
    if (node.prev)
        node.prev->next = node.next;
    else if (first_waiter == &node)
        first_waiter = node.next;
    if (node.next) node.next->prev = node.prev;
    node.prev = node.next = nullptr;
}

void KernelObject::WakeWaitersLocked(DeferredWakes& wakes) {
    for (WaitNode* node = first_waiter; node; node = node->next) wakes.Add(*node->thread);
}

ThreadState& CurrentThread() {
    return *CurrentThreadShared();
}

std::shared_ptr<ThreadState> FindThreadLocked(DWORD id) {
    std::lock_guard lock(KernelGlobals().threads_lock);
    auto it = KernelGlobals().threads.find(id);
    return it == KernelGlobals().threads.end() ? nullptr : it->second;
}

void WakeThreadLocked(ThreadState& thread) {
    thread.cv.notify_all();
}

void WakeAllBlockedLocked() {
    std::lock_guard lock(KernelGlobals().threads_lock);
    for (auto& [id, thread] : KernelGlobals().threads) thread->cv.notify_all();
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(KernelGlobals().lock);
    const std::uintptr_t value = KernelGlobals().next_handle;
    KernelGlobals().next_handle += 4;
    object->handle_count++;
    KernelGlobals().handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

KernelObject* FindHandleLocked(HANDLE handle) {
    auto it = KernelGlobals().handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == KernelGlobals().handles.end() ? nullptr : it->second.get();
}

std::shared_ptr<KernelObject> LookupHandleLocked(HANDLE handle) {
    auto it = KernelGlobals().handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == KernelGlobals().handles.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    std::lock_guard lock(KernelGlobals().lock);
    return LookupHandleLocked(handle);
}

void PostLocked(ThreadState& thread, const MSG& msg) {
    thread.messages.push_back(msg);
    thread.cv.notify_all();
}

// ---- objects ----

struct EventObject final : KernelObject {
    bool manual_reset;
    bool signaled;
    EventObject(bool manual, bool initial) : manual_reset(manual), signaled(initial) {}
    EventObject* AsEvent() override { return this; }
    bool Waitable() const override { return true; }
    bool Signaled() const override { return signaled; }
    void Acquire() override {
        if (!manual_reset) signaled = false;
    }
};

struct ThreadObject final : KernelObject {
    std::shared_ptr<ThreadState> state;
    // The name SetThreadDescription gave, and the system's id of the thread while it runs (0
    // before it starts and once it has returned).
    std::string name;
    pid_t system_id = 0;
    bool finished = false;
    DWORD exit_code = STILL_ACTIVE;
    DWORD suspend_count = 0;
    std::condition_variable resume_cv;
    bool Waitable() const override { return true; }
    bool Signaled() const override { return finished; }
};

namespace {

void MarkThreadEnded(ThreadState& state, DWORD code) {
    DeferredWakes wakes;
    std::lock_guard lock(KernelGlobals().lock);
    auto object = state.object.lock();
    if (!object || object->finished) return;
    object->exit_code = code;
    object->finished = true;
    object->WakeWaitersLocked(wakes);
}

// The calling thread's object; a thread that the platform did not start gets one on demand.
// Kernel lock held.
std::shared_ptr<ThreadObject> CurrentThreadObjectLocked() {
    ThreadState& self = CurrentThread();
    auto object = self.object.lock();
    if (!object) {
        object = std::make_shared<ThreadObject>();
        object->state = CurrentThreadShared();
        self.object = object;
    }
    return object;
}

// Gives the system's thread `id` of this process the name (what top -H and debuggers show),
// cut to the 15 bytes the system keeps, at a character boundary.
void ApplyThreadName(pid_t id, const std::string& name) {
    std::size_t length = std::min<std::size_t>(name.size(), 15);
    while (length > 0 && length < name.size() &&
           (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    const std::string path = "/proc/self/task/" + std::to_string(id) + "/comm";
    if (FILE* comm = std::fopen(path.c_str(), "w")) {
        std::fwrite(name.data(), 1, length, comm);
        std::fclose(comm);
    }
}

// Gives the system's thread `id` of this process the scheduling weight of a priority: below
// normal, a higher nice value, so that such a thread runs on what the threads at normal
// priority leave of the processor. Nothing is raised above normal (that needs privileges the
// program should not use); a thread lowered once stays where it is when that is refused.
void ApplyThreadPriority(pid_t id, int priority) {
    int nice = 0;
    if (priority <= THREAD_PRIORITY_IDLE)
        nice = 19;
    else if (priority <= THREAD_PRIORITY_LOWEST)
        nice = 10;
    else if (priority < THREAD_PRIORITY_NORMAL)
        nice = 5;
    // Normal is the process's own weight (the main thread's): a process started with a higher
    // nice value keeps every thread at least there, even where the system would allow less.
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno == 0) nice = std::max(nice, normal);
    setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice);
}

bool IsCurrentThreadPseudo(HANDLE handle) {
    return reinterpret_cast<std::uintptr_t>(handle) == kCurrentThreadPseudo;
}

// Resolves a handle for waiting, under the kernel lock.
std::shared_ptr<KernelObject> ResolveWaitableLocked(HANDLE handle) {
    if (IsCurrentThreadPseudo(handle)) return CurrentThreadObjectLocked();
    auto object = LookupHandleLocked(handle);
    if (object && !object->Waitable()) return nullptr;
    return object;
}

std::shared_ptr<ThreadObject> ResolveThreadLocked(HANDLE handle) {
    if (IsCurrentThreadPseudo(handle)) return CurrentThreadObjectLocked();
    return std::dynamic_pointer_cast<ThreadObject>(LookupHandleLocked(handle));
}

void RunApcs(std::unique_lock<std::mutex>& lock, ThreadState& self) {
    auto apcs = std::move(self.apcs);
    self.apcs.clear();
    lock.unlock();
    for (auto& [function, data] : apcs) function(data);
    lock.lock();
}

}  // namespace

void RunSentLocked(std::unique_lock<std::mutex>& lock, ThreadState& self) {
    while (!self.sent.empty()) {
        auto work = std::move(self.sent.front());
        self.sent.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

DWORD WaitCore(DWORD count, const HANDLE* handles, bool wait_all, DWORD milliseconds,
               bool alertable, bool wake_on_message, std::optional<std::uint64_t> until) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    ThreadState& self = CurrentThread();
    std::unique_lock lock(KernelGlobals().lock);
    // Held for the length of the wait, so that a handle closed meanwhile keeps its object; the
    // usual one or two without an allocation.
    std::array<std::shared_ptr<KernelObject>, 2> few;
    std::vector<std::shared_ptr<KernelObject>> many(count > few.size() ? count : 0);
    const std::span<std::shared_ptr<KernelObject>> objects(
        count > few.size() ? many.data() : few.data(), count);
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = ResolveWaitableLocked(handles[i]);
        if (!objects[i]) {
            lock.unlock();
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    std::optional<std::uint64_t> deadline = until;
    if (!until && milliseconds != INFINITE) deadline = NowMs() + milliseconds;

    // One node per object, on this thread's stack, linked while the thread sleeps.
    std::array<KernelObject::WaitNode, MAXIMUM_WAIT_OBJECTS> nodes;
    bool registered = false;
    auto unregister = [&] {
        if (!registered) return;
        for (DWORD i = 0; i < count; ++i) objects[i]->RemoveWaiterLocked(nodes[i]);
        registered = false;
    };

    for (;;) {
        if (alertable && !self.apcs.empty()) {
            unregister();
            RunApcs(lock, self);
            return WAIT_IO_COMPLETION;
        }
        if (wake_on_message) RunSentLocked(lock, self);
        if (count > 0) {
            if (wait_all) {
                const bool all = std::all_of(objects.begin(), objects.end(),
                                             [](auto& o) { return o->Signaled(); });
                if (all) {
                    for (auto& object : objects) object->Acquire();
                    unregister();
                    return WAIT_OBJECT_0;
                }
            } else {
                for (DWORD i = 0; i < count; ++i) {
                    if (objects[i]->Signaled()) {
                        objects[i]->Acquire();
                        unregister();
                        return WAIT_OBJECT_0 + i;
                    }
                }
            }
        }
        if (wake_on_message && !self.messages.empty()) {
            unregister();
            return WAIT_OBJECT_0 + count;
        }
        if (deadline && NowMs() >= *deadline) {
            unregister();
            return WAIT_TIMEOUT;
        }
        if (!registered) {
            for (DWORD i = 0; i < count; ++i) {
                nodes[i].thread = &self;
                objects[i]->AddWaiterLocked(nodes[i]);
            }
            registered = true;
        }
        BlockLocked(lock, self, deadline);
    }
}

}  // namespace platform::detail

using namespace platform::detail;

DWORD GetLastError() {
    return t_last_error;
}
void SetLastError(DWORD error) {
    t_last_error = error;
}

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;  // destroyed outside the lock
    {
        std::lock_guard lock(KernelGlobals().lock);
        auto it = KernelGlobals().handles.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == KernelGlobals().handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        KernelGlobals().handles.erase(it);
        if (--object->handle_count == 0) object->OnLastHandleClosed();
    }
    return TRUE;
}

DWORD platform::OpenHandleCount() {
    std::lock_guard lock(KernelGlobals().lock);
    return static_cast<DWORD>(KernelGlobals().handles.size());
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
    if (!target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard lock(KernelGlobals().lock);
        object = IsCurrentThreadPseudo(source) ? CurrentThreadObjectLocked()
                                               : LookupHandleLocked(source);
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = InsertHandle(std::move(object));
    return TRUE;
}

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(kCurrentProcessPseudo);
}
DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR) {
    return InsertHandle(
        std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE));
}

static BOOL SetEventState(HANDLE handle, bool signaled) {
    DeferredWakes wakes;
    std::lock_guard lock(KernelGlobals().lock);
    KernelObject* object = FindHandleLocked(handle);
    EventObject* event = object ? object->AsEvent() : nullptr;
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->signaled = signaled;
    if (signaled) event->WakeWaitersLocked(wakes);
    return TRUE;
}

BOOL SetEvent(HANDLE event) {
    return SetEventState(event, true);
}
BOOL ResetEvent(HANDLE event) {
    return SetEventState(event, false);
}

namespace platform::detail {

namespace {

// The threads CreateThread started, kept joinable. A thread's handle is signalled when its
// function returns, while the thread itself is still being torn down; so every thread whose
// function has returned is joined by the next CreateThread and, at the latest, as the process
// exits: the destructor of g_thread_joins runs after the static destructors of every library
// that links this one (theirs were registered later), which is where the libraries stop their
// last threads. Whatever then inspects every thread at exit (the leak checker stops each one)
// meets no thread half gone. A thread still running then is waited for briefly, then left.
class ThreadJoins {
  public:
    ThreadJoins() = default;
    ThreadJoins(const ThreadJoins&) = delete;
    ThreadJoins& operator=(const ThreadJoins&) = delete;
    ~ThreadJoins() {
        std::vector<Entry> entries;
        {
            std::lock_guard guard(lock_);
            entries.swap(entries_);
            exiting_ = true;
        }
        const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
        for (Entry& entry : entries) {
            {
                std::unique_lock guard(Returns().lock);
                Returns().changed.wait_until(guard, deadline,
                                             [&] { return entry.returned->load(); });
            }
            if (entry.returned->load())
                entry.thread.join();
            else
                entry.thread.detach();
        }
    }

    // Called by a thread whose function has returned, before its handle is signalled; also by
    // threads left running at exit, so what it uses is never destroyed.
    static void MarkReturned(std::atomic<bool>& returned) {
        {
            std::lock_guard guard(Returns().lock);
            returned.store(true);
        }
        Returns().changed.notify_all();
    }

    // Keeps `thread`; `returned` is set (MarkReturned) when its function has returned, before
    // its handle is signalled. A thread started while the process exits is left to itself.
    void Add(std::thread thread, std::shared_ptr<std::atomic<bool>> returned) {
        std::vector<Entry> ended;
        {
            std::lock_guard guard(lock_);
            if (exiting_) {
                thread.detach();
                return;
            }
            auto done = std::stable_partition(entries_.begin(), entries_.end(),
                                              [](const Entry& e) { return !e.returned->load(); });
            std::move(done, entries_.end(), std::back_inserter(ended));
            entries_.erase(done, entries_.end());
            entries_.push_back(Entry{std::move(thread), std::move(returned)});
        }
        for (Entry& entry : ended) entry.thread.join();
    }

  private:
    static constexpr auto kExitGrace = std::chrono::milliseconds(50);
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> returned;
    };
    struct ReturnSignal {
        std::mutex lock;
        std::condition_variable changed;  // a thread's function returned
    };
    static ReturnSignal& Returns() {
        static auto* signal = new ReturnSignal;
        return *signal;
    }
    std::mutex lock_;
    std::vector<Entry> entries_;
    bool exiting_ = false;
};

ThreadJoins g_thread_joins;

}  // namespace

}  // namespace platform::detail

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    thread->state = NewThreadState();
    thread->state->object = thread;
    thread->suspend_count = (flags & CREATE_SUSPENDED) ? 1 : 0;
    if (thread_id) *thread_id = thread->state->id;
    HANDLE handle = InsertHandle(thread);
    try {
        auto returned = std::make_shared<std::atomic<bool>>(false);
        std::thread os_thread([thread, start, parameter, returned] {
            t_thread.state = thread->state;
            std::string name;
            {
                std::unique_lock lock(KernelGlobals().lock);
                thread->resume_cv.wait(lock, [&] { return thread->suspend_count == 0; });
                thread->system_id = gettid();
                name = thread->name;
                // A priority given while the thread was suspended is the system's from now on.
                if (thread->state->priority != THREAD_PRIORITY_NORMAL)
                    ApplyThreadPriority(gettid(), thread->state->priority);
            }
            // So is a name.
            if (!name.empty()) ApplyThreadName(gettid(), name);
            const DWORD code = start(parameter);
            {
                std::lock_guard lock(KernelGlobals().lock);
                thread->system_id = 0;
            }
            // Before the handle is signalled, so that whoever saw it signalled may join.
            ThreadJoins::MarkReturned(*returned);
            MarkThreadEnded(*thread->state, code);
        });
        g_thread_joins.Add(std::move(os_thread), std::move(returned));
    } catch (const std::system_error&) {
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return handle;
}

DWORD ResumeThread(HANDLE handle) {
    std::lock_guard lock(KernelGlobals().lock);
    auto thread = ResolveThreadLocked(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    const DWORD previous = thread->suspend_count;
    if (thread->suspend_count > 0 && --thread->suspend_count == 0) thread->resume_cv.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
    std::lock_guard lock(KernelGlobals().lock);
    auto thread = ResolveThreadLocked(handle);
    if (!thread || !exit_code) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exit_code = thread->exit_code;
    return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
    std::lock_guard lock(KernelGlobals().lock);
    auto thread = ResolveThreadLocked(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    thread->state->priority = priority;
    // The calling thread, or a running one the platform started: at once. A suspended one takes
    // it when it starts.
    if (IsCurrentThreadPseudo(handle) || thread->state.get() == &CurrentThread())
        ApplyThreadPriority(gettid(), priority);
    else if (thread->system_id != 0)
        ApplyThreadPriority(thread->system_id, priority);
    return TRUE;
}

HRESULT SetThreadDescription(HANDLE handle, LPCWSTR description) {
    if (!description) return E_POINTER;
    const std::string name = platform::Utf16ToUtf8(description);
    pid_t id = 0;
    {
        std::lock_guard lock(KernelGlobals().lock);
        auto thread = ResolveThreadLocked(handle);
        if (!thread) {
            SetLastError(ERROR_INVALID_HANDLE);
            return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
        }
        thread->name = name;
        // The calling thread, or a running one the platform started: at once. A suspended one
        // takes the name when it starts.
        if (IsCurrentThreadPseudo(handle) || thread->state.get() == &CurrentThread())
            id = gettid();
        else
            id = thread->system_id;
    }
    if (id != 0) ApplyThreadName(id, name);
    return S_OK;
}

int GetThreadPriority(HANDLE handle) {
    std::lock_guard lock(KernelGlobals().lock);
    auto thread = ResolveThreadLocked(handle);
    return thread ? thread->state->priority : 0x7fffffff;
}

HANDLE GetCurrentThread() {
    return reinterpret_cast<HANDLE>(kCurrentThreadPseudo);
}
DWORD GetCurrentThreadId() {
    return CurrentThread().id;
}

DWORD GetThreadId(HANDLE handle) {
    std::lock_guard lock(KernelGlobals().lock);
    auto thread = ResolveThreadLocked(handle);
    return thread ? thread->state->id : 0;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitCore(1, &handle, false, milliseconds, false, false);
}
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
    return WaitCore(1, &handle, false, milliseconds, alertable != FALSE, false);
}
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds) {
    return WaitCore(count, handles, wait_all != FALSE, milliseconds, false, false);
}
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL wait_all,
                               DWORD milliseconds, BOOL alertable) {
    return WaitCore(count, handles, wait_all != FALSE, milliseconds, alertable != FALSE, false);
}

namespace platform {

DWORD WaitForSingleObjectUntil(HANDLE handle, std::uint64_t deadline_ms) {
    return WaitCore(1, &handle, false, INFINITE, false, false, deadline_ms);
}

}  // namespace platform

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    WaitCore(0, nullptr, false, milliseconds, false, false);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
    if (milliseconds == 0 && !alertable) {
        std::this_thread::yield();
        return 0;
    }
    const DWORD result = WaitCore(0, nullptr, false, milliseconds, alertable != FALSE, false);
    return result == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

DWORD QueueUserAPC(PAPCFUNC function, HANDLE handle, ULONG_PTR data) {
    if (!function) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DeferredWakes wakes;
    std::lock_guard lock(KernelGlobals().lock);
    std::shared_ptr<ThreadState> state;
    if (auto thread = ResolveThreadLocked(handle)) {
        if (!thread->finished) state = thread->state;
    }
    if (!state) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    state->apcs.emplace_back(function, data);
    wakes.Add(*state);
    return 1;
}

// ---- critical sections ----

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    section->impl = new std::recursive_mutex;
}
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete static_cast<std::recursive_mutex*>(section->impl);
    section->impl = nullptr;
}
void EnterCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->impl)->lock();
}
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    return static_cast<std::recursive_mutex*>(section->impl)->try_lock() ? TRUE : FALSE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    static_cast<std::recursive_mutex*>(section->impl)->unlock();
}

// ---- interlocked ----

LONG InterlockedIncrement(LONG volatile* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(LONG volatile* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
