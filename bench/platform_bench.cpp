// The platform's kernel calls on the stream reader's path, each beside the bare standard library
// doing the same work, run in the same program as its yardstick: an event set and reset that
// nobody waits for beside a mutex locked and unlocked twice; a wait on a signalled event beside
// one lock and unlock; and an event ping-pong between two threads beside a condition-variable
// ping-pong (real time and process CPU per round trip: the cost of one wake-up each way).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "win32/windows.h"

namespace {

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_SetAndResetEvent(benchmark::State& state) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(event);
        ResetEvent(event);
    }
    CloseHandle(event);
}
BENCHMARK(BM_SetAndResetEvent);

void BM_Yardstick_TwoLocks(benchmark::State& state) {
    std::mutex lock;
    bool flag = false;
    for (auto _ : state) {
        lock.lock();
        flag = true;
        lock.unlock();
        lock.lock();
        flag = false;
        lock.unlock();
        benchmark::DoNotOptimize(flag);
    }
}
BENCHMARK(BM_Yardstick_TwoLocks);

void BM_WaitOnSignalledEvent(benchmark::State& state) {
    HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                        CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    for (auto _ : state) benchmark::DoNotOptimize(WaitForMultipleObjects(2, events, FALSE, 0));
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}
BENCHMARK(BM_WaitOnSignalledEvent);

void BM_Yardstick_OneLock(benchmark::State& state) {
    std::mutex lock;
    bool flag = true;
    for (auto _ : state) {
        lock.lock();
        benchmark::DoNotOptimize(flag);
        lock.unlock();
    }
}
BENCHMARK(BM_Yardstick_OneLock);

// Two threads hand a turn back and forth; each hand-over wakes the other thread.
void BM_EventPingPong(benchmark::State& state) {
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            WaitForSingleObject(ping, INFINITE);
            if (stop.load()) return;
            SetEvent(pong);
        }
    });
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    const double cpu = ProcessCpuSeconds() - cpu0;
    stop.store(true);
    SetEvent(ping);
    partner.join();
    state.counters["cpu_us_per_round_trip"] = 1e6 * cpu / static_cast<double>(state.iterations());
    CloseHandle(ping);
    CloseHandle(pong);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

void BM_Yardstick_CondVarPingPong(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable cv;
    int turn = 0;  // 1: the partner's, 0: ours, -1: stop
    std::thread partner([&] {
        std::unique_lock hold(lock);
        for (;;) {
            cv.wait(hold, [&] { return turn != 0; });
            if (turn < 0) return;
            turn = 0;
            hold.unlock();
            cv.notify_all();
            hold.lock();
        }
    });
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        std::unique_lock hold(lock);
        turn = 1;
        hold.unlock();
        cv.notify_all();
        hold.lock();
        cv.wait(hold, [&] { return turn == 0; });
    }
    const double cpu = ProcessCpuSeconds() - cpu0;
    {
        std::lock_guard hold(lock);
        turn = -1;
    }
    cv.notify_all();
    partner.join();
    state.counters["cpu_us_per_round_trip"] = 1e6 * cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Yardstick_CondVarPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
