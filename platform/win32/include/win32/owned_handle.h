// Handles owned by one object: OwnedHandle closes its handle (CloseHandle) when it goes,
// OwnedEvent is an event made and closed so, and JoinedThread is a thread made by CreateThread
// that is waited for and closed when it goes. All three move and never copy.
//
// Threads: each object belongs to one thread at a time; OwnedEvent's Set and Reset, like the
// calls they make, may come from any thread.
#pragma once

#include <utility>

#include "win32/kernel.h"

namespace platform {

class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    // Neither null nor INVALID_HANDLE_VALUE: the two values the platform's calls fail with.
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    HANDLE get() const { return handle_; }
    // Gives the handle up without closing it.
    HANDLE release() { return std::exchange(handle_, nullptr); }
    // Closes the handle held (if valid) and holds `handle` instead.
    void reset(HANDLE handle = nullptr) {
        const HANDLE old = std::exchange(handle_, handle);
        if (old != nullptr && old != INVALID_HANDLE_VALUE) CloseHandle(old);
    }

  private:
    HANDLE handle_ = nullptr;
};

// An unnamed auto- or manual-reset event, not valid when CreateEventW failed.
class OwnedEvent {
  public:
    explicit OwnedEvent(bool manual_reset, bool initially_set = false)
        : handle_(CreateEventW(nullptr, manual_reset, initially_set, nullptr)) {}

    explicit operator bool() const { return handle_.valid(); }
    HANDLE get() const { return handle_.get(); }
    void Set() const { SetEvent(handle_.get()); }
    void Reset() const { ResetEvent(handle_.get()); }
    // Whether the event was set within `ms` milliseconds (an auto-reset event is taken so).
    bool Wait(DWORD ms) const { return WaitForSingleObject(handle_.get(), ms) == WAIT_OBJECT_0; }

  private:
    OwnedHandle handle_;
};

// A thread of CreateThread, joined (waited for without a limit, then closed) by Join, by a move
// onto it, or when it goes. Empty when made without a routine or when CreateThread failed.
class JoinedThread {
  public:
    JoinedThread() = default;
    // `flags` and `thread_id` as CreateThread takes them (CREATE_SUSPENDED: ResumeThread(get())).
    JoinedThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags = 0,
                 LPDWORD thread_id = nullptr)
        : handle_(CreateThread(nullptr, 0, routine, parameter, flags, thread_id)) {}
    ~JoinedThread() { Join(); }
    JoinedThread(JoinedThread&& other) noexcept = default;
    JoinedThread& operator=(JoinedThread&& other) noexcept {
        if (this != &other) {
            Join();
            handle_ = std::move(other.handle_);
        }
        return *this;
    }

    bool joinable() const { return handle_.valid(); }
    explicit operator bool() const { return joinable(); }
    HANDLE get() const { return handle_.get(); }
    // Waits until the thread's routine has returned and closes the handle; nothing when empty.
    void Join() {
        if (!handle_.valid()) return;
        WaitForSingleObject(handle_.get(), INFINITE);
        handle_.reset();
    }

  private:
    OwnedHandle handle_;
};

}  // namespace platform
