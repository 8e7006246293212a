#include "stream_delivery.h"

#include "capture_channel.h"
#include "win32/kernel.h"

namespace capture {

CStreamDelivery::CStreamDelivery(IChannelSource& channels) : channels_(channels) {}

CStreamDelivery::~CStreamDelivery() {
    Stop();
}

int CStreamDelivery::Register(StreamDirectReadCallback fn, void* user) {
    std::lock_guard callback_lock(callback_lock_);
    callback_ = fn;
    user_ = user;
    if (!running_.load()) {
        std::lock_guard thread_lock(thread_lock_);
        if (!stopped_ && !thread_.valid()) {
            running_.store(true);
            thread_.reset(CreateThread(nullptr, 0, &DeliveryThreadProc, this, 0, nullptr));
            if (!thread_.valid())
                running_.store(false);  // not reported
            else
                SetThreadDescription(thread_.get(), u"delivery");
        }
    }
    return 0;
}

void CStreamDelivery::Stop() {
    // Not a JoinedThread: a stop from the thread itself must not wait for it, and the end is
    // awaited without a platform wait (see end_cv_).
    platform::OwnedHandle thread;
    {
        std::lock_guard callback_lock(callback_lock_);
        callback_ = nullptr;
        user_ = nullptr;
        std::lock_guard thread_lock(thread_lock_);
        running_.store(false);
        stopped_ = true;
        thread = std::move(thread_);
    }
    if (!thread.valid()) return;
    if (wake_) wake_.Set();
    // A stop from inside the callback cannot wait for its own thread; it ends after the call.
    if (std::this_thread::get_id() != run_thread_.load()) {
        std::unique_lock lock(end_lock_);
        end_cv_.wait(lock, [this] { return ended_; });
    }
}

void CStreamDelivery::NotifyQueued() {
    pushes_.fetch_add(1);
    if (sleeping_.load() && sleeping_.exchange(false) && wake_) {
        wakes_.fetch_add(1, std::memory_order_relaxed);
        wake_.Set();
    }
}

DWORD WINAPI CStreamDelivery::DeliveryThreadProc(LPVOID self) {
    static_cast<CStreamDelivery*>(self)->Run();
    return 0;
}

void CStreamDelivery::Run() {
    run_thread_.store(std::this_thread::get_id());
    while (running_.load()) {
        const std::uint64_t pushes_seen = pushes_.load();
        bool delivered = false;
        for (int i = 0; i < channels_.ChannelCount(); ++i) {
            // A channel seen with nothing queued is passed over without the callback lock; a
            // block queued meanwhile counts as a push, so the next pass comes at once.
            if (CChannel* known = channels_.KnownChannel(i);
                known != nullptr && known->queue().Empty())
                continue;
            std::lock_guard callback_lock(callback_lock_);
            if (callback_ == nullptr) continue;
            CChannel* channel = channels_.GetChannel(i);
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
        // Sleep unless a push came during the pass; a push during the sleep ends it. The flag
        // is set before the pushes are looked at again and a push counts before it looks at the
        // flag, so either this thread sees the push or the pusher sees it sleeping and wakes it.
        sleeping_.store(true);
        if (pushes_.load() == pushes_seen && running_.load() && wake_)
            WaitForSingleObject(wake_.get(), idle_sleep_ms_.load());
        sleeping_.store(false);
    }
    running_.store(false);
    std::lock_guard lock(end_lock_);
    ended_ = true;
    end_cv_.notify_all();
}

}  // namespace capture
