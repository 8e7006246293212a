#include "capture_queue.h"

#include <new>

#include "win32/debug.h"
#include "zkv/capture.h"

namespace capture {

PacketPtr MakePacket(int channel, int type, int size, std::size_t capacity) {
    PacketPtr node(new (std::nothrow) CapturePacket);
    if (!node) return nullptr;
    node->packet.reset(new (std::nothrow) BYTE[capacity]);
    if (!node->packet) return nullptr;
    node->channel = channel;
    node->type = type;
    node->size = size;
    return node;
}

void CCaptureQueue::Push(PacketPtr node) {
    std::lock_guard lock(lock_);
    if (nodes_.size() > ZKV_CAPTURE_QUEUE_LIMIT) {
        Flush();
        OutputDebugStringA("[WDM]packet queue overflow\n");
    }
    nodes_.push_back(std::move(node));
}

PacketPtr CCaptureQueue::Pop() {
    std::lock_guard lock(lock_);
    if (nodes_.empty()) return nullptr;
    PacketPtr node = std::move(nodes_.front());
    nodes_.pop_front();
    return node;
}

void CCaptureQueue::Flush() {
    std::lock_guard lock(lock_);
    while (!nodes_.empty()) nodes_.pop_front();
}

std::size_t CCaptureQueue::Size() const {
    std::lock_guard lock(lock_);
    return nodes_.size();
}

}  // namespace capture
