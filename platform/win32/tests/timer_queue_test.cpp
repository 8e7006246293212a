// Timer queues on the virtual and the real clock, and deletion while a callback runs.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "testing/virtual_clock.h"
#include "win32/kernel.h"
#include "win32/timerqueue.h"

using platform::VirtualClock;
using testing_support::VirtualClockScope;

namespace {

using namespace std::chrono_literals;

// Counts callbacks; tests wait for a count with a generous real-time limit.
struct Counter {
    std::mutex lock;
    std::condition_variable changed;
    int fires = 0;
    std::thread::id last_thread;

    static void Callback(PVOID self, BOOLEAN fired) {
        auto* counter = static_cast<Counter*>(self);
        std::lock_guard guard(counter->lock);
        EXPECT_EQ(fired, TRUE);
        ++counter->fires;
        counter->last_thread = std::this_thread::get_id();
        counter->changed.notify_all();
    }
    bool WaitFor(int count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return fires >= count; });
    }
    int Fires() {
        std::lock_guard guard(lock);
        return fires;
    }
};

// Gives a faulty queue a chance to fire when it must not.
void Settle() {
    std::this_thread::sleep_for(30ms);
}

struct Schedule {
    const char* what;
    DWORD due;
    DWORD period;
    ULONG flags;
    std::vector<std::pair<std::uint64_t, int>> steps;  // advance by, total fires after it
};

TEST(Win32TimerQueue, VirtualClockDrivesTimersExactly) {
    const Schedule schedules[] = {
        {"one second",
         1000,
         1000,
         WT_EXECUTEDEFAULT,
         {{999, 0}, {1, 1}, {1000, 2}, {500, 2}, {500, 3}, {1000, 4}, {1000, 5}}},
        {"one second in the timer thread",
         1000,
         1000,
         WT_EXECUTEINTIMERTHREAD,
         {{1000, 1}, {1000, 2}, {1000, 3}}},
        // A jump over several periods fires once and keeps the phase.
        {"late by periods", 1000, 1000, WT_EXECUTEDEFAULT, {{3500, 1}, {499, 1}, {1, 2}}},
        {"once", 50, 0, WT_EXECUTEDEFAULT, {{50, 1}, {1000, 1}, {100000, 1}}},
        {"once by flag", 50, 1000, WT_EXECUTEONLYONCE, {{50, 1}, {1000, 1}, {5000, 1}}},
        {"daily after 36 hours",
         36 * 3600000u,
         86400000u,
         WT_EXECUTEDEFAULT,
         {{35 * 3600000ull, 0}, {3600000, 1}, {86399999, 1}, {1, 2}, {86400000, 3}}},
        {"immediately", 0, 0, WT_EXECUTEDEFAULT, {{0, 1}}},
    };
    for (const auto& schedule : schedules) {
        SCOPED_TRACE(schedule.what);
        VirtualClockScope clock(VirtualClock::Mode::kManual, 5000);
        Counter counter;
        HANDLE timer = nullptr;
        ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, Counter::Callback, &counter,
                                          schedule.due, schedule.period, schedule.flags));
        std::uint64_t advanced = 0;
        for (const auto& [step, fires] : schedule.steps) {
            clock.Advance(step);
            advanced += step;
            if (fires > 0) {
                ASSERT_TRUE(counter.WaitFor(fires)) << "after " << advanced;
            }
            Settle();
            EXPECT_EQ(counter.Fires(), fires) << "after " << advanced;
        }
        EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
        EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(Win32TimerQueue, CallbacksRunOnTheQueuesThreads) {
    VirtualClockScope clock(VirtualClock::Mode::kManual);
    HANDLE queue = CreateTimerQueue();
    ASSERT_NE(queue, nullptr);
    Counter in_timer_thread, on_worker;
    HANDLE a = nullptr, b = nullptr;
    ASSERT_TRUE(CreateTimerQueueTimer(&a, queue, Counter::Callback, &in_timer_thread, 10, 0,
                                      WT_EXECUTEINTIMERTHREAD));
    ASSERT_TRUE(
        CreateTimerQueueTimer(&b, queue, Counter::Callback, &on_worker, 10, 0, WT_EXECUTEDEFAULT));
    clock.Advance(10);
    ASSERT_TRUE(in_timer_thread.WaitFor(1));
    ASSERT_TRUE(on_worker.WaitFor(1));
    EXPECT_NE(in_timer_thread.last_thread, std::this_thread::get_id());
    EXPECT_NE(on_worker.last_thread, std::this_thread::get_id());
    EXPECT_NE(in_timer_thread.last_thread, on_worker.last_thread);
    // A timer belongs to its own queue.
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, a, INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(DeleteTimerQueueTimer(queue, a, nullptr));
    EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
    // Deleting the queue deleted its timers.
    EXPECT_FALSE(DeleteTimerQueueTimer(queue, b, INVALID_HANDLE_VALUE));
    EXPECT_FALSE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
    HANDLE timer = nullptr;
    EXPECT_FALSE(CreateTimerQueueTimer(&timer, queue, Counter::Callback, &on_worker, 1, 0, 0));
    EXPECT_FALSE(CreateTimerQueueTimer(&timer, nullptr, nullptr, nullptr, 1, 0, 0));
}

// A callback that signals its start and then blocks until released.
struct Blocker {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    bool finished = false;  // written by the callback, read after the delete returns

    static void Callback(PVOID self, BOOLEAN) {
        auto* blocker = static_cast<Blocker*>(self);
        std::unique_lock guard(blocker->lock);
        if (blocker->started) return;  // only the first run blocks
        blocker->started = true;
        blocker->changed.notify_all();
        blocker->changed.wait(guard, [&] { return blocker->release; });
        guard.unlock();
        std::this_thread::sleep_for(20ms);  // still running after the release
        guard.lock();
        blocker->finished = true;
        blocker->changed.notify_all();
    }
    bool WaitFinished() {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return finished; });
    }
    bool WaitStarted() {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return started; });
    }
    void Release() {
        std::lock_guard guard(lock);
        release = true;
        changed.notify_all();
    }
};

// A periodic callback whose first run outlasts several periods; the runs after it are counted.
struct SlowFirstRun {
    std::atomic<bool> first_taken{false};
    Blocker first;
    Counter later;
    static void Callback(PVOID self, BOOLEAN fired) {
        auto* me = static_cast<SlowFirstRun*>(self);
        if (!me->first_taken.exchange(true))
            Blocker::Callback(&me->first, fired);
        else
            Counter::Callback(&me->later, fired);
    }
};

// The process's timer queue threads ("timer queue", "timer worker"): other threads come and go
// with the runtime (ThreadSanitizer starts one of its own with the first thread).
int ThreadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind("timer ", 0) == 0) ++n;
        }
        closedir(dir);
    }
    return n;
}

// Callbacks that ran side by side needed a worker each; once they are done, the spare workers
// end by themselves and the queue keeps its timer thread and one worker, so a busy moment (a
// slow callback, a loaded machine) leaves no threads behind for good.
TEST(Win32TimerQueue, SpareWorkersEndOnceTheCallbacksRunningSideBySideAreDone) {
    const int before = ThreadCount();
    HANDLE queue = CreateTimerQueue();
    ASSERT_NE(queue, nullptr);
    Blocker blockers[3];
    HANDLE timers[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(CreateTimerQueueTimer(&timers[i], queue, Blocker::Callback, &blockers[i], 0, 0,
                                          WT_EXECUTEDEFAULT));
    for (Blocker& blocker : blockers) ASSERT_TRUE(blocker.WaitStarted());
    EXPECT_EQ(ThreadCount(), before + 4);  // the timer thread and a worker per callback
    for (Blocker& blocker : blockers) blocker.Release();
    for (Blocker& blocker : blockers) ASSERT_TRUE(blocker.WaitFinished());
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (ThreadCount() > before + 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ThreadCount(), before + 2);
    // The worker kept still runs callbacks, and more workers come when they are needed again.
    Counter counter;
    HANDLE again = nullptr;
    ASSERT_TRUE(
        CreateTimerQueueTimer(&again, queue, Counter::Callback, &counter, 0, 0, WT_EXECUTEDEFAULT));
    EXPECT_TRUE(counter.WaitFor(1));
    EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
    EXPECT_EQ(ThreadCount(), before);
}

TEST(Win32TimerQueue, ACallbackThatOutlastsItsPeriodFiresAgainOnceItReturns) {
    // The timer thread leaves a timer out while its callback runs. When the callback returns
    // the timer is overdue, and it must fire without waiting for the queue's far-off timer.
    VirtualClockScope clock(VirtualClock::Mode::kManual);
    HANDLE queue = CreateTimerQueue();
    ASSERT_NE(queue, nullptr);
    SlowFirstRun slow;
    Counter far;
    HANDLE a = nullptr, b = nullptr;
    ASSERT_TRUE(
        CreateTimerQueueTimer(&a, queue, SlowFirstRun::Callback, &slow, 10, 10, WT_EXECUTEDEFAULT));
    ASSERT_TRUE(
        CreateTimerQueueTimer(&b, queue, Counter::Callback, &far, 100000, 0, WT_EXECUTEDEFAULT));
    clock.Advance(10);
    ASSERT_TRUE(slow.first.WaitStarted());
    clock.Advance(25);  // two periods pass while the first run blocks
    Settle();
    EXPECT_EQ(slow.later.Fires(), 0);
    slow.first.Release();
    EXPECT_TRUE(slow.later.WaitFor(1));  // with the clock standing still
    Settle();
    EXPECT_EQ(slow.later.Fires(), 1);  // late by periods: it fires once and keeps its phase
    EXPECT_EQ(far.Fires(), 0);
    EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
}

TEST(Win32TimerQueue, DeleteWithInvalidHandleWaitsForTheRunningCallback) {
    for (ULONG flags : {WT_EXECUTEDEFAULT, WT_EXECUTEINTIMERTHREAD}) {
        Blocker blocker;
        HANDLE timer = nullptr;
        ASSERT_TRUE(
            CreateTimerQueueTimer(&timer, nullptr, Blocker::Callback, &blocker, 0, 5, flags));
        ASSERT_TRUE(blocker.WaitStarted());
        std::atomic<bool> returned{false};
        bool finished_at_return = false;
        std::thread deleter([&] {
            EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
            finished_at_return = blocker.finished;
            returned = true;
        });
        Settle();
        EXPECT_FALSE(returned.load());
        blocker.Release();
        deleter.join();
        EXPECT_TRUE(finished_at_return) << flags;
    }
}

TEST(Win32TimerQueue, DeleteWithoutWaitingReportsTheRunningCallback) {
    Blocker blocker;
    HANDLE timer = nullptr;
    ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, Blocker::Callback, &blocker, 0, 0, 0));
    ASSERT_TRUE(blocker.WaitStarted());
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, timer, done));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
    blocker.Release();
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(blocker.finished);  // the event is set after the callback has returned
    CloseHandle(done);

    static Blocker second;  // outlives its callback, which this test never waits out
    ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, Blocker::Callback, &second, 0, 0, 0));
    ASSERT_TRUE(second.WaitStarted());
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, timer, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    second.Release();
    // An idle timer deletes at once and sets the event.
    Counter counter;
    ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, Counter::Callback, &counter, 60000, 0, 0));
    done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, done));
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
    CloseHandle(done);
    EXPECT_TRUE(second.WaitFinished());
}

// A periodic callback that deletes its own timer: the delete cannot wait for itself.
struct SelfDeleter {
    HANDLE timer = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    BOOL result = TRUE;
    DWORD error = 0;
    bool done = false;
    static void Callback(PVOID self, BOOLEAN) {
        auto* me = static_cast<SelfDeleter*>(self);
        std::unique_lock guard(me->lock);
        if (me->done) return;
        const HANDLE timer = me->timer;
        guard.unlock();
        const BOOL result = DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
        const DWORD error = GetLastError();
        guard.lock();
        me->result = result;
        me->error = error;
        me->done = true;
        me->changed.notify_all();
    }
};

TEST(Win32TimerQueue, ACallbackDeletingItsOwnTimerDoesNotDeadlock) {
    static SelfDeleter self;  // outlives its callback, which cannot be waited for
    {
        std::lock_guard guard(self.lock);
        ASSERT_TRUE(
            CreateTimerQueueTimer(&self.timer, nullptr, SelfDeleter::Callback, &self, 0, 1, 0));
    }
    std::unique_lock guard(self.lock);
    ASSERT_TRUE(self.changed.wait_for(guard, 10s, [&] { return self.done; }));
    EXPECT_FALSE(self.result);
    EXPECT_EQ(self.error, static_cast<DWORD>(ERROR_IO_PENDING));
}

TEST(Win32TimerQueue, RealClockTimersFire) {
    Counter counter;
    HANDLE queue = CreateTimerQueue();
    HANDLE timer = nullptr;
    ASSERT_TRUE(CreateTimerQueueTimer(&timer, queue, Counter::Callback, &counter, 5, 5, 0));
    EXPECT_TRUE(counter.WaitFor(3));
    EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
    const int fires = counter.Fires();
    Settle();
    EXPECT_EQ(counter.Fires(), fires);
}

}  // namespace
