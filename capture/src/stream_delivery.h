// The delivery thread and the one registered StreamDirectReadCallback: it pops one block per
// channel per pass, round-robin over channels 0 to its source's channel count - 1, and runs
// the callback with the callback lock held. After a pass that delivered nothing it sleeps up
// to 10 ms; a push wakes it at once, and only a push that finds it asleep (or about to sleep)
// pays for a wake-up, so a busy thread drains many blocks per wake. Registration runs on any
// thread (the callback's own included); Stop runs at the end of the source's owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "channel_source.h"
#include "win32/owned_handle.h"
#include "win32/types.h"
#include "zkv/capture.h"

namespace capture {

class CStreamDelivery {
  public:
    // `channels` outlives the delivery (it is stopped before its source goes).
    explicit CStreamDelivery(IChannelSource& channels);
    ~CStreamDelivery();
    CStreamDelivery(const CStreamDelivery&) = delete;
    CStreamDelivery& operator=(const CStreamDelivery&) = delete;

    // Replaces the callback pair and starts the thread on first use. Always 0.
    int Register(StreamDirectReadCallback fn, void* user);
    // Clears the pair and the running flag, then waits for the thread to end. No callback runs
    // once it returns, and the thread is never started again.
    void Stop();
    // A block was queued: wake the thread when it sleeps.
    void NotifyQueued();
    // How long a pass that delivered nothing sleeps unless a push ends it (10 ms). Tests make it
    // INFINITE, so that only a push ends a sleep and a lost wake-up leaves a block undelivered.
    void SetIdleSleep(DWORD milliseconds) { idle_sleep_ms_.store(milliseconds); }
    bool running() const { return running_.load(); }
    // For tests: whether the thread sleeps (or is about to), and the wakes pushes gave it.
    bool sleeping() const { return sleeping_.load(); }
    std::uint64_t wakes() const { return wakes_.load(); }

  private:
    static DWORD WINAPI DeliveryThreadProc(LPVOID self);
    void Run();

    IChannelSource& channels_;
    std::recursive_mutex callback_lock_;  // guards callback_ and user_; held around each step
    std::mutex thread_lock_;              // guards starting and stopping the thread
    StreamDirectReadCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<bool> running_{false};
    bool stopped_ = false;          // guarded by thread_lock_
    platform::OwnedHandle thread_;  // guarded by thread_lock_
    // The end of Run, waited for with standard primitives: the manager may go at process exit,
    // after the exiting thread's platform state is gone, so no platform wait can be used there.
    std::mutex end_lock_;
    std::condition_variable end_cv_;
    bool ended_ = false;  // guarded by end_lock_
    std::atomic<std::thread::id> run_thread_{};
    platform::OwnedEvent wake_{false};  // set by a push while the thread sleeps
    std::atomic<std::uint64_t> pushes_{0};
    std::atomic<bool> sleeping_{false};
    std::atomic<std::uint64_t> wakes_{0};
    std::atomic<DWORD> idle_sleep_ms_{10};
};

}  // namespace capture
