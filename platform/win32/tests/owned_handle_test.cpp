// OwnedHandle, OwnedEvent and JoinedThread: a handle is closed exactly once, by whichever object
// holds it last; a thread is waited for and closed when its object goes or is overwritten.
#include "win32/owned_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "win32/windows.h"

namespace {

HANDLE NewEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TEST(OwnedHandleTest, ClosesOnceWhereverItMoved) {
    const DWORD before = platform::OpenHandleCount();
    {
        platform::OwnedHandle first(NewEvent());
        ASSERT_TRUE(first.valid());
        EXPECT_EQ(platform::OpenHandleCount(), before + 1);
        platform::OwnedHandle second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_TRUE(second.valid());
        platform::OwnedHandle third;
        third = std::move(second);
        EXPECT_TRUE(third.valid());
        EXPECT_EQ(platform::OpenHandleCount(), before + 1);
    }
    EXPECT_EQ(platform::OpenHandleCount(), before);
}

TEST(OwnedHandleTest, ResetClosesTheOldAndReleaseGivesItUp) {
    const DWORD before = platform::OpenHandleCount();
    platform::OwnedHandle owned(NewEvent());
    owned.reset(NewEvent());
    EXPECT_EQ(platform::OpenHandleCount(), before + 1);
    HANDLE raw = owned.release();
    EXPECT_FALSE(owned.valid());
    owned.reset();
    EXPECT_EQ(platform::OpenHandleCount(), before + 1);
    EXPECT_TRUE(CloseHandle(raw));
    EXPECT_EQ(platform::OpenHandleCount(), before);
}

TEST(OwnedHandleTest, NullAndInvalidValueAreNotValidAndNotClosed) {
    for (HANDLE value : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
        platform::OwnedHandle owned(value);
        EXPECT_FALSE(owned.valid());
        EXPECT_FALSE(static_cast<bool>(owned));
        EXPECT_EQ(owned.get(), value);
    }
}

TEST(OwnedEventTest, SetsAndResets) {
    platform::OwnedEvent event(true);
    ASSERT_TRUE(event);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    event.Set();
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    event.Reset();
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    platform::OwnedEvent set(false, true);
    EXPECT_EQ(WaitForSingleObject(set.get(), 0), WAIT_OBJECT_0);
}

// The routine waits for its go event, so the joining object is the only thing that can end the
// wait for it: a join that did not wait would be seen as `done` still false.
struct Gate {
    platform::OwnedEvent go{true};
    std::atomic<bool> done{false};
};

DWORD WINAPI WaitForGo(LPVOID parameter) {
    auto* gate = static_cast<Gate*>(parameter);
    WaitForSingleObject(gate->go.get(), INFINITE);
    gate->done = true;
    return 0;
}

TEST(JoinedThreadTest, JoinsWhenItGoes) {
    Gate gate;
    const DWORD before = platform::OpenHandleCount();
    {
        platform::JoinedThread thread(&WaitForGo, &gate);
        ASSERT_TRUE(thread.joinable());
        gate.go.Set();
    }
    EXPECT_TRUE(gate.done);
    EXPECT_EQ(platform::OpenHandleCount(), before);
}

TEST(JoinedThreadTest, MoveHandsTheThreadOnAndAssignmentJoinsTheOld) {
    Gate first_gate;
    Gate second_gate;
    platform::JoinedThread first(&WaitForGo, &first_gate);
    platform::JoinedThread moved(std::move(first));
    EXPECT_FALSE(first.joinable());
    ASSERT_TRUE(moved.joinable());
    first_gate.go.Set();
    moved = platform::JoinedThread(&WaitForGo, &second_gate);
    EXPECT_TRUE(first_gate.done);
    second_gate.go.Set();
    moved.Join();
    EXPECT_TRUE(second_gate.done);
    EXPECT_FALSE(moved.joinable());
    moved.Join();  // nothing to join: returns at once
}

TEST(JoinedThreadTest, SuspendedThreadRunsOnResume) {
    Gate gate;
    gate.go.Set();
    platform::JoinedThread thread(&WaitForGo, &gate, CREATE_SUSPENDED);
    ASSERT_TRUE(thread.joinable());
    EXPECT_FALSE(gate.done);
    ResumeThread(thread.get());
    thread.Join();
    EXPECT_TRUE(gate.done);
}

}  // namespace
