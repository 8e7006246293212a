// A channel's packet queue: finished blocks (CapturePacket, owned) from the packetizer, in
// order, until the delivery thread pops them or a stop, the overflow rule or the channel's end
// frees them. The queue links its nodes through the nodes themselves, so queueing allocates
// nothing. Push, Pop and Flush are safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "packet_pool.h"
#include "win32/types.h"

namespace capture {

// The bytes of a block. They sit behind their node in the node's own memory, so the node owns
// them and they go with it.
class PacketBytes {
  public:
    BYTE* get() const { return data_; }

  private:
    friend struct PacketFactory;
    BYTE* data_ = nullptr;
};

// One queued block: a frame header and payload, a stream header block or a motion block. Made
// only by MakePacket, in one block of a CPacketPool that it goes back to when freed.
struct CapturePacket {
    int channel = 0;
    int type = 0;  // ZKV_FRAME_TYPE of the block
    int size = 0;  // bytes in the block
    PacketBytes packet;

  private:
    friend struct PacketFactory;
    friend class CCaptureQueue;
    friend struct PacketDeleter;
    CapturePacket() = default;
    ~CapturePacket() = default;

    CapturePacket* next_ = nullptr;  // the queue's link while queued
    CPacketPool* pool_ = nullptr;
    std::size_t block_size_ = 0;  // as granted by the pool
};

// Frees a node and its bytes into the pool they came from.
struct PacketDeleter {
    void operator()(CapturePacket* node) const;
};

using PacketPtr = std::unique_ptr<CapturePacket, PacketDeleter>;

// Makes a node with `capacity` bytes of storage, left for the caller to fill, from `pool`;
// null when memory runs out.
PacketPtr MakePacket(int channel, int type, int size, std::size_t capacity,
                     CPacketPool& pool = ProcessPacketPool());

class CCaptureQueue {
  public:
    explicit CCaptureQueue(const char* label = "capture queue") : label_(label) {}
    ~CCaptureQueue() { Flush(); }
    CCaptureQueue(const CCaptureQueue&) = delete;
    CCaptureQueue& operator=(const CCaptureQueue&) = delete;

    // Appends; when more than ZKV_CAPTURE_QUEUE_LIMIT blocks are queued they are all freed
    // first and "[WDM]packet queue overflow\n" is written.
    void Push(PacketPtr node);
    // The oldest node, or null when the queue is empty.
    PacketPtr Pop();
    // Frees every queued node.
    void Flush();
    std::size_t Size() const;
    // True when nothing is queued, without the lock: a block being pushed meanwhile may be missed.
    bool Empty() const { return count_.load(std::memory_order_relaxed) == 0; }
    const char* label() const { return label_; }

  private:
    const char* label_;
    // Recursive: a push that overflows flushes while holding it.
    mutable std::recursive_mutex lock_;
    // Guarded by lock_: the nodes, owned, oldest first, linked through next_.
    CapturePacket* head_ = nullptr;
    CapturePacket* tail_ = nullptr;
    // Written under lock_; read without it by Pop and Empty, so a poll of an empty queue takes
    // no lock.
    std::atomic<std::size_t> count_{0};
};

}  // namespace capture
