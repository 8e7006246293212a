// Threads that CreateThread started are joined once their function has returned, so that none
// is still being torn down, its handle already signalled, when the process goes on to exit:
// whatever inspects every thread then (the leak checker stops each one) would meet it half
// gone. The next CreateThread joins them; the process's exit joins the last ones.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "win32/windows.h"

namespace {

std::atomic<pid_t> g_ended_tid{0};

// Whether the thread with the system id `tid` is still one of the process's.
bool ThreadExists(pid_t tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// Its teardown, after the thread's function has returned, takes a while.
struct SlowTeardown {
    bool used = false;
    ~SlowTeardown() {
        if (used) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
};
thread_local SlowTeardown t_slow;

DWORD WINAPI ReturnWithSlowTeardown(LPVOID) {
    t_slow.used = true;
    g_ended_tid = gettid();
    return 7;
}

DWORD WINAPI WaitForEvent(LPVOID event) {
    return WaitForSingleObject(static_cast<HANDLE>(event), 5000);
}

TEST(Win32Threads, AThreadThatEndedIsJoinedByTheNextCreateThread) {
    HANDLE ended = CreateThread(nullptr, 0, ReturnWithSlowTeardown, nullptr, 0, nullptr);
    ASSERT_NE(ended, nullptr);
    ASSERT_EQ(WaitForSingleObject(ended, 5000), WAIT_OBJECT_0);
    CloseHandle(ended);
    const pid_t tid = g_ended_tid.load();
    ASSERT_NE(tid, 0);
    EXPECT_TRUE(ThreadExists(tid));  // signalled, still being torn down

    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiting = CreateThread(nullptr, 0, WaitForEvent, go, 0, nullptr);
    ASSERT_NE(waiting, nullptr);
    // Joined by that CreateThread: its teardown is over. The system may list a thread for a
    // moment after a join returns, far less than the 500 ms its teardown would still take.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (ThreadExists(tid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(ThreadExists(tid));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(waiting, 5000), WAIT_OBJECT_0);
    CloseHandle(waiting);
    CloseHandle(go);
}

}  // namespace
