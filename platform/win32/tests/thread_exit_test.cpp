// Threads that CreateThread started are joined once their function has returned, so that none
// is still being torn down, its handle already signalled, when the process goes on to exit:
// whatever inspects every thread then (the leak checker stops each one) would meet it half
// gone. The next CreateThread joins them; the process's exit joins the last ones.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "win32/windows.h"

namespace {

int ProcessThreads() {
    int threads = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++threads;
    return threads;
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
    return 7;
}

DWORD WINAPI WaitForEvent(LPVOID event) {
    return WaitForSingleObject(static_cast<HANDLE>(event), 5000);
}

TEST(Win32Threads, AThreadThatEndedIsJoinedByTheNextCreateThread) {
    const int before = ProcessThreads();
    HANDLE ended = CreateThread(nullptr, 0, ReturnWithSlowTeardown, nullptr, 0, nullptr);
    ASSERT_NE(ended, nullptr);
    ASSERT_EQ(WaitForSingleObject(ended, 5000), WAIT_OBJECT_0);
    CloseHandle(ended);
    EXPECT_EQ(ProcessThreads(), before + 1);  // signalled, still being torn down

    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiting = CreateThread(nullptr, 0, WaitForEvent, go, 0, nullptr);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(ProcessThreads(), before + 1);  // the ended one is gone, the new one runs
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(waiting, 5000), WAIT_OBJECT_0);
    CloseHandle(waiting);
    CloseHandle(go);
}

}  // namespace
