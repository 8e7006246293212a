/*
 * Builds each packet node and its bytes inside one pool block, and keeps the nodes in a FIFO
 * linked through the nodes themselves, guarded by a recursive mutex.
 */
#include "capture_queue.h"

#include <limits>
#include <new>

#include "win32/debug.h"
#include "zkv/capture.h"

namespace capture {

namespace {
// The node's bytes start at this offset of its block.
constexpr std::size_t kBytesAt =
    (sizeof(CapturePacket) + CPacketPool::kAlignment - 1) & ~(CPacketPool::kAlignment - 1);
}  // namespace

struct PacketFactory {
    static PacketPtr Make(int channel, int type, int size, std::size_t capacity,
                          CPacketPool& pool) {
        // Refuses a capacity for which kBytesAt + capacity would wrap.
        if (capacity > std::numeric_limits<std::size_t>::max() - kBytesAt) return nullptr;
        std::size_t granted = 0;
        // The pool may grant more than requested; the granted size is stored so the block is
        // released with its real size.
        void* block = pool.Allocate(kBytesAt + capacity, &granted);
        if (block == nullptr) return nullptr;
        PacketPtr node(new (block) CapturePacket);
        node->channel = channel;
        node->type = type;
        node->size = size;
        node->packet.data_ = static_cast<BYTE*>(block) + kBytesAt;
        node->pool_ = &pool;
        node->block_size_ = granted;
        return node;
    }
};

void PacketDeleter::operator()(CapturePacket* node) const {
    // The pool and size are read before the destructor runs, because the node lives inside the
    // block being released.
    CPacketPool* pool = node->pool_;
    const std::size_t block_size = node->block_size_;
    node->~CapturePacket();
    pool->Release(node, block_size);
}

PacketPtr MakePacket(int channel, int type, int size, std::size_t capacity, CPacketPool& pool) {
    return PacketFactory::Make(channel, type, size, capacity, pool);
}

void CCaptureQueue::Push(PacketPtr node) {
    if (!node) return;
    std::lock_guard lock(lock_);
    // The check runs before linking, so the queue can reach ZKV_CAPTURE_QUEUE_LIMIT + 1 nodes; the
    // next push then frees them all and the count starts again at one.
    if (count_.load(std::memory_order_relaxed) > ZKV_CAPTURE_QUEUE_LIMIT) {
        Flush();
        OutputDebugStringA("[WDM]packet queue overflow\n");
    }
    CapturePacket* raw = node.release();
    raw->next_ = nullptr;
    if (tail_ != nullptr)
        tail_->next_ = raw;
    else
        head_ = raw;
    tail_ = raw;
    // A plain load and store are enough instead of fetch_add, because every write happens under
    // lock_.
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

PacketPtr CCaptureQueue::Pop() {
    // Checking the count without the lock lets a poll of an empty queue skip the lock; head_ is
    // checked again under it, since another popper may have emptied the queue.
    if (count_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard lock(lock_);
    CapturePacket* raw = head_;
    if (raw == nullptr) return nullptr;
    head_ = raw->next_;
    if (head_ == nullptr) tail_ = nullptr;
    raw->next_ = nullptr;
    count_.store(count_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return PacketPtr(raw);
}

void CCaptureQueue::Flush() {
    std::lock_guard lock(lock_);
    while (CapturePacket* raw = head_) {
        head_ = raw->next_;
        PacketDeleter{}(raw);  // oldest first
    }
    tail_ = nullptr;
    count_.store(0, std::memory_order_relaxed);
}

std::size_t CCaptureQueue::Size() const {
    std::lock_guard lock(lock_);
    return count_.load(std::memory_order_relaxed);
}

}  // namespace capture
