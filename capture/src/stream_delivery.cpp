#include "stream_delivery.h"

#include <chrono>

#include "capture_channel.h"
#include "capture_manager.h"
#include "win32/kernel.h"

namespace capture {

namespace {
using Clock = std::chrono::steady_clock;
constexpr DWORD kIdleSleepMs = 10;
// Blocks that come closer together than this are waited for by polling rather than by a sleep
// and a wake-up, which cost the pushing thread a system call each.
constexpr auto kPollFor = std::chrono::microseconds(50);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
}  // namespace

CStreamDelivery::CStreamDelivery(CCaptureManager& manager)
    : manager_(manager), wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CStreamDelivery::~CStreamDelivery() {
    Stop();
    if (wake_ != nullptr) CloseHandle(wake_);
}

int CStreamDelivery::Register(StreamDirectReadCallback fn, void* user) {
    std::lock_guard callback_lock(callback_lock_);
    callback_ = fn;
    user_ = user;
    if (!running_.load()) {
        std::lock_guard thread_lock(thread_lock_);
        if (!stopped_ && thread_ == nullptr) {
            running_.store(true);
            thread_ = CreateThread(nullptr, 0, &DeliveryThreadProc, this, 0, nullptr);
            if (thread_ == nullptr) running_.store(false);  // not reported
        }
    }
    return 0;
}

void CStreamDelivery::Stop() {
    HANDLE thread = nullptr;
    {
        std::lock_guard callback_lock(callback_lock_);
        callback_ = nullptr;
        user_ = nullptr;
        std::lock_guard thread_lock(thread_lock_);
        running_.store(false);
        stopped_ = true;
        thread = thread_;
        thread_ = nullptr;
    }
    if (thread == nullptr) return;
    if (wake_ != nullptr) SetEvent(wake_);
    // A stop from inside the callback cannot wait for its own thread; it ends after the call.
    if (std::this_thread::get_id() != run_thread_.load()) {
        std::unique_lock lock(end_lock_);
        end_cv_.wait(lock, [this] { return ended_; });
    }
    CloseHandle(thread);
}

void CStreamDelivery::NotifyQueued() {
    pushes_.fetch_add(1);
    if (sleeping_.load() && sleeping_.exchange(false) && wake_ != nullptr) SetEvent(wake_);
}

DWORD WINAPI CStreamDelivery::DeliveryThreadProc(LPVOID self) {
    static_cast<CStreamDelivery*>(self)->Run();
    return 0;
}

bool CStreamDelivery::PollForPush(std::uint64_t pushes_seen) {
    const auto until = Clock::now() + kPollFor;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (pushes_.load(std::memory_order_relaxed) != pushes_seen || !running_.load())
                return true;
            CpuRelax();
        }
        if (Clock::now() >= until) return false;
    }
}

void CStreamDelivery::Run() {
    run_thread_.store(std::this_thread::get_id());
    bool poll = false;
    while (running_.load()) {
        const std::uint64_t pushes_seen = pushes_.load();
        bool delivered = false;
        for (int i = 0; i < manager_.channel_count(); ++i) {
            std::lock_guard callback_lock(callback_lock_);
            if (callback_ == nullptr) continue;
            CChannel* channel = manager_.GetChannel(i);
            if (channel == nullptr) continue;
            PacketPtr node = channel->queue().Pop();
            if (!node) continue;
            if ((node->type == ZKV_FRAME_TYPE_MOTION && !channel->motion_on()) ||
                !channel->capturing())
                continue;  // dropped: freed with the node
            callback_(node->channel, node->packet.get(), node->size, node->type, user_);
            delivered = true;
        }
        if (delivered) continue;
        if (poll && PollForPush(pushes_seen)) continue;
        // Sleep unless a push came during the pass; a push during the sleep ends it.
        const auto slept_at = Clock::now();
        sleeping_.store(true);
        if (pushes_.load() == pushes_seen && running_.load() && wake_ != nullptr)
            WaitForSingleObject(wake_, kIdleSleepMs);
        sleeping_.store(false);
        // Poll next time when a push ended this sleep within the polling time.
        poll = pushes_.load() != pushes_seen && Clock::now() - slept_at < kPollFor;
    }
    running_.store(false);
    std::lock_guard lock(end_lock_);
    ended_ = true;
    end_cv_.notify_all();
}

}  // namespace capture
