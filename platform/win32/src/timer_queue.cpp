// Timer queues. The queue and timer state is guarded by the kernel lock, so that the timer
// thread can sleep on the platform clock the way every platform wait does; callbacks run with no
// lock held.
#include "win32/timerqueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

#include "kernel_internal.h"
#include "win32/clock.h"

namespace platform::detail {

namespace {

struct TimerQueueObject;

struct TimerObject final : KernelObject {
    TimerQueueObject* queue = nullptr;  // the queue outlives its live timers
    WAITORTIMERCALLBACK callback = nullptr;
    PVOID parameter = nullptr;
    ULONG flags = 0;
    std::uint64_t due_ms = 0;
    DWORD period = 0;
    bool armed = true;  // false once a one-shot timer has fired
    bool deleted = false;
    bool running = false;  // a callback is queued for a worker or running
    std::thread::id running_on;
    HANDLE completion = nullptr;  // set when the running callback ends after deletion
    HANDLE handle = nullptr;      // the timer's own handle, closed when it is deleted
    std::condition_variable idle;
};

struct TimerQueueObject final : KernelObject {
    std::vector<std::shared_ptr<TimerObject>> timers;
    std::deque<std::shared_ptr<TimerObject>> work;  // callbacks waiting for a worker
    int idle_workers = 0;
    bool stopping = false;
    ThreadState* timer_thread_state = nullptr;  // set by the timer thread when it starts
    // While the timer thread waits: when its wait ends by itself (none: only when woken).
    bool timer_thread_waits = false;
    std::optional<std::uint64_t> timer_thread_wakes_at;
    std::thread timer_thread;
    std::vector<std::thread> workers;
    std::vector<std::thread> retired;  // workers that have ended, to be joined
    std::vector<std::thread::id> thread_ids;
    std::condition_variable work_cv;

    void WakeTimerThreadLocked() {
        if (timer_thread_state) WakeThreadLocked(*timer_thread_state);
    }
    // A timer is due again at `due_ms`: wakes the timer thread unless its wait ends by then.
    void TimerDueLocked(std::uint64_t due_ms) {
        if (!timer_thread_waits) return;  // it is scanning the timers, and will see it
        if (timer_thread_wakes_at && *timer_thread_wakes_at <= due_ms) return;
        WakeTimerThreadLocked();
    }
    bool IsOwnThreadLocked() const {
        const auto self = std::this_thread::get_id();
        return std::find(thread_ids.begin(), thread_ids.end(), self) != thread_ids.end();
    }
};

// Lock held on entry and on return; released while an event is set.
void FinishCallbackLocked(std::unique_lock<std::mutex>& lock, TimerObject& timer) {
    timer.running = false;
    timer.running_on = {};
    timer.idle.notify_all();
    // The timer thread left the timer out while its callback ran.
    if (timer.queue && timer.armed && !timer.deleted) timer.queue->TimerDueLocked(timer.due_ms);
    if (timer.deleted && timer.completion) {
        HANDLE event = std::exchange(timer.completion, nullptr);
        lock.unlock();
        SetEvent(event);
        lock.lock();
    }
}

void RunCallback(std::unique_lock<std::mutex>& lock, TimerObject& timer) {
    timer.running_on = std::this_thread::get_id();
    lock.unlock();
    timer.callback(timer.parameter, TRUE);
    lock.lock();
    FinishCallbackLocked(lock, timer);
}

// A worker beyond the first that has had nothing to run for this long ends: callbacks that once
// ran side by side (a slow one, a loaded machine) leave no threads behind for good.
constexpr auto kSpareWorkerIdle = std::chrono::seconds(2);

// Takes the calling worker out of its queue's threads. Lock held.
void RetireLocked(TimerQueueObject& queue) {
    const auto self = std::this_thread::get_id();
    auto it = std::find_if(queue.workers.begin(), queue.workers.end(),
                           [&](const std::thread& t) { return t.get_id() == self; });
    if (it == queue.workers.end()) return;
    queue.retired.push_back(std::move(*it));
    queue.workers.erase(it);
    queue.thread_ids.erase(std::find(queue.thread_ids.begin(), queue.thread_ids.end(), self));
}

void WorkerMain(std::shared_ptr<TimerQueueObject> queue) {
    SetThreadDescription(GetCurrentThread(), u"timer worker");
    std::unique_lock lock(KernelLock());
    for (;;) {
        while (queue->work.empty() && !queue->stopping) {
            ++queue->idle_workers;
            const bool idle =
                queue->work_cv.wait_for(lock, kSpareWorkerIdle) == std::cv_status::timeout;
            --queue->idle_workers;
            if (idle && queue->work.empty() && !queue->stopping && queue->workers.size() > 1) {
                RetireLocked(*queue);
                return;
            }
        }
        if (queue->work.empty()) return;
        auto timer = std::move(queue->work.front());
        queue->work.pop_front();
        RunCallback(lock, *timer);
    }
}

void DispatchLocked(std::unique_lock<std::mutex>& lock, TimerQueueObject& queue,
                    const std::shared_ptr<TimerObject>& timer,
                    const std::shared_ptr<TimerQueueObject>& self) {
    timer->running = true;
    if (timer->flags & WT_EXECUTEINTIMERTHREAD) {
        RunCallback(lock, *timer);
        return;
    }
    queue.work.push_back(timer);
    if (queue.idle_workers >= static_cast<int>(queue.work.size())) {
        // Woken after the unlock: a worker's first act is to take the lock.
        lock.unlock();
        queue.work_cv.notify_one();
        lock.lock();
        return;
    }
    if (!queue.retired.empty()) {
        // Workers that ended are joined before another starts; they hold no lock any more.
        std::vector<std::thread> ended = std::move(queue.retired);
        queue.retired.clear();
        lock.unlock();
        for (auto& thread : ended) thread.join();
        lock.lock();
    }
    try {
        queue.workers.emplace_back(WorkerMain, self);
        queue.thread_ids.push_back(queue.workers.back().get_id());
    } catch (const std::system_error&) {
        // No thread to be had: run it here rather than never.
        queue.work.pop_back();
        RunCallback(lock, *timer);
    }
}

// Blocks until the clock may have reached `deadline` or something changed. Unlike the waits of
// the kernel, never moves a virtual clock forward.
void WaitForTimeLocked(std::unique_lock<std::mutex>& lock, ThreadState& self,
                       std::optional<std::uint64_t> deadline) {
    if (!deadline || (!RealClockActive() && dynamic_cast<VirtualClock*>(GetClock().get()))) {
        self.cv.wait(lock);  // woken by timer changes and by every move of the clock
        return;
    }
    using namespace std::chrono;
    self.cv.wait_until(lock, steady_clock::time_point(milliseconds(*deadline)));
}

void TimerThreadMain(std::shared_ptr<TimerQueueObject> queue) {
    SetThreadDescription(GetCurrentThread(), u"timer queue");
    ThreadState& self = CurrentThread();
    std::unique_lock lock(KernelLock());
    queue->timer_thread_state = &self;
    while (!queue->stopping) {
        const std::uint64_t now = NowMs();
        std::optional<std::uint64_t> next;
        std::shared_ptr<TimerObject> due;
        for (auto& timer : queue->timers) {
            if (!timer->armed || timer->running) continue;
            if (timer->due_ms <= now) {
                due = timer;
                break;
            }
            next = next ? std::min(*next, timer->due_ms) : timer->due_ms;
        }
        if (!due) {
            queue->timer_thread_waits = true;
            queue->timer_thread_wakes_at = next;
            WaitForTimeLocked(lock, self, next);
            queue->timer_thread_waits = false;
            continue;
        }
        if (due->period) {
            const std::uint64_t late_periods = (now - due->due_ms) / due->period;
            due->due_ms += (late_periods + 1) * due->period;
        } else {
            due->armed = false;
        }
        DispatchLocked(lock, *queue, due, queue);
    }
    queue->timer_thread_state = nullptr;
}

std::shared_ptr<TimerQueueObject> StartQueue() {
    auto queue = std::make_shared<TimerQueueObject>();
    std::lock_guard lock(KernelLock());
    queue->timer_thread = std::thread(TimerThreadMain, queue);
    queue->thread_ids.push_back(queue->timer_thread.get_id());
    return queue;
}

std::atomic<TimerQueueObject*> g_default_queue{nullptr};

// The process's default queue: never deleted; its threads live until the process exits.
TimerQueueObject& DefaultQueue() {
    static auto* queue = new std::shared_ptr<TimerQueueObject>(StartQueue());
    g_default_queue.store(queue->get());
    return **queue;
}

// Resolves a queue argument: NULL is the default queue.
std::shared_ptr<TimerQueueObject> ResolveQueue(HANDLE handle) {
    if (!handle) {
        TimerQueueObject& queue = DefaultQueue();
        return std::shared_ptr<TimerQueueObject>(std::shared_ptr<TimerQueueObject>{}, &queue);
    }
    return LookupAs<TimerQueueObject>(handle);
}

// Drops a timer's callback that waits for a worker and has not started. Lock held.
void DropQueuedLocked(TimerQueueObject& queue, TimerObject& timer) {
    auto it = std::find_if(queue.work.begin(), queue.work.end(),
                           [&](auto& queued) { return queued.get() == &timer; });
    if (it == queue.work.end()) return;
    queue.work.erase(it);
    timer.running = false;
}

// Ends the default queue's threads as the process exits, after the static destructors of every
// library that links this one (registered later, they run first) have deleted their timers: no
// thread of the queue is left alive, or half torn down, for whatever inspects every thread at
// exit (the leak checker stops each one). A callback still running is waited for, as a queue
// deleted with INVALID_HANDLE_VALUE waits; an exit from one of its own callbacks leaves them.
struct DefaultQueueEnd {
    DefaultQueueEnd() = default;
    DefaultQueueEnd(const DefaultQueueEnd&) = delete;
    DefaultQueueEnd& operator=(const DefaultQueueEnd&) = delete;
    ~DefaultQueueEnd() {
        TimerQueueObject* queue = g_default_queue.load();
        if (!queue) return;
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(KernelLock());
            queue->stopping = true;
            for (auto& timer : queue->timers) {
                timer->deleted = true;
                DropQueuedLocked(*queue, *timer);
            }
            queue->work_cv.notify_all();
            queue->WakeTimerThreadLocked();
            if (queue->IsOwnThreadLocked()) return;
            threads = std::move(queue->workers);
            std::move(queue->retired.begin(), queue->retired.end(), std::back_inserter(threads));
            queue->retired.clear();
            threads.push_back(std::move(queue->timer_thread));
        }
        for (auto& thread : threads)
            if (thread.joinable()) thread.join();
    }
};

DefaultQueueEnd g_default_queue_end;

}  // namespace

}  // namespace platform::detail

using namespace platform::detail;

HANDLE CreateTimerQueue() {
    try {
        return InsertHandle(StartQueue());
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL DeleteTimerQueueEx(HANDLE handle, HANDLE completion) {
    auto queue = LookupAs<TimerQueueObject>(handle);
    if (!queue) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::vector<std::shared_ptr<TimerObject>> running;
    std::vector<HANDLE> timer_handles;
    std::vector<std::thread> threads;
    bool own_thread = false;
    {
        std::unique_lock lock(KernelLock());
        if (queue->stopping) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        queue->stopping = true;
        for (auto& timer : queue->timers) {
            timer->deleted = true;
            timer_handles.push_back(timer->handle);
            DropQueuedLocked(*queue, *timer);
            if (timer->running) running.push_back(timer);
        }
        queue->timers.clear();
        queue->work_cv.notify_all();
        queue->WakeTimerThreadLocked();
        own_thread = queue->IsOwnThreadLocked();
        if (completion == INVALID_HANDLE_VALUE && !own_thread) {
            for (auto& timer : running) timer->idle.wait(lock, [&] { return !timer->running; });
        }
        threads = std::move(queue->workers);
        std::move(queue->retired.begin(), queue->retired.end(), std::back_inserter(threads));
        queue->retired.clear();
        threads.push_back(std::move(queue->timer_thread));
    }
    for (HANDLE timer : timer_handles) CloseHandle(timer);
    CloseHandle(handle);
    if (completion == INVALID_HANDLE_VALUE && !own_thread) {
        for (auto& thread : threads) thread.join();
        return TRUE;
    }
    // Not waiting: the threads end once their callbacks have returned.
    std::thread([threads = std::move(threads), completion]() mutable {
        for (auto& thread : threads) thread.join();
        if (completion && completion != INVALID_HANDLE_VALUE) SetEvent(completion);
    }).detach();
    if (completion == INVALID_HANDLE_VALUE) {  // called from one of its own callbacks
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateTimerQueueTimer(PHANDLE out, HANDLE queue_handle, WAITORTIMERCALLBACK callback,
                           PVOID parameter, DWORD due_time, DWORD period, ULONG flags) {
    if (!out || !callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *out = nullptr;
    auto queue = ResolveQueue(queue_handle);
    if (!queue) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto timer = std::make_shared<TimerObject>();
    timer->queue = queue.get();
    timer->callback = callback;
    timer->parameter = parameter;
    timer->flags = flags;
    timer->period = (flags & WT_EXECUTEONLYONCE) ? 0 : period;
    HANDLE handle = InsertHandle(timer);
    timer->handle = handle;
    {
        std::lock_guard lock(KernelLock());
        if (queue->stopping) {
            timer->deleted = true;
        } else {
            timer->due_ms = NowMs() + due_time;
            queue->timers.push_back(timer);
            queue->WakeTimerThreadLocked();
        }
    }
    if (timer->deleted) {
        CloseHandle(handle);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *out = handle;
    return TRUE;
}

BOOL DeleteTimerQueueTimer(HANDLE queue_handle, HANDLE timer_handle, HANDLE completion) {
    auto timer = LookupAs<TimerObject>(timer_handle);
    auto queue = ResolveQueue(queue_handle);
    if (!timer || !queue) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::unique_lock lock(KernelLock());
    if (timer->deleted) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (timer->queue != queue.get()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timer->deleted = true;
    auto& timers = queue->timers;
    timers.erase(std::remove(timers.begin(), timers.end(), timer), timers.end());
    DropQueuedLocked(*queue, *timer);
    queue->WakeTimerThreadLocked();
    BOOL result = TRUE;
    if (timer->running) {
        const bool own = timer->running_on == std::this_thread::get_id();
        if (completion == INVALID_HANDLE_VALUE && !own) {
            timer->idle.wait(lock, [&] { return !timer->running; });
        } else {
            if (completion != INVALID_HANDLE_VALUE) timer->completion = completion;
            result = FALSE;
        }
    } else if (completion && completion != INVALID_HANDLE_VALUE) {
        lock.unlock();
        SetEvent(completion);
    }
    if (lock.owns_lock()) lock.unlock();
    CloseHandle(timer_handle);
    if (!result) SetLastError(ERROR_IO_PENDING);
    return result;
}
