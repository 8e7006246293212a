// A channel's packet queue: finished blocks (CapturePacket, owned) from the packetizer, in
// order, until the delivery thread pops them or a stop, the overflow rule or the channel's end
// frees them. Push, Pop and Flush are safe from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "win32/types.h"

namespace capture {

// One queued block: a frame header and payload, a stream header block or a motion block.
struct CapturePacket {
    int channel = 0;
    int type = 0;  // ZKV_FRAME_TYPE of the block
    int size = 0;  // bytes in the block
    std::unique_ptr<BYTE[]> packet;
};

using PacketPtr = std::unique_ptr<CapturePacket>;

// Allocates a node with `capacity` bytes of storage, left for the caller to fill; null when
// memory runs out.
PacketPtr MakePacket(int channel, int type, int size, std::size_t capacity);

class CCaptureQueue {
  public:
    explicit CCaptureQueue(const char* label = "capture queue") : label_(label) {}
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
    const char* label() const { return label_; }

  private:
    const char* label_;
    // Recursive: a push that overflows flushes while holding it.
    mutable std::recursive_mutex lock_;
    std::deque<PacketPtr> nodes_;
};

}  // namespace capture
