#include "channel_handle.h"

#include <mutex>
#include <shared_mutex>

#include "board_list.h"

namespace boardkit {

CChannel* ResolveChannel(const void* handle) {
    if (!handle || IsNoChannelHandle(handle)) return nullptr;
    std::shared_lock lock(vDeviceNodeLock);
    for (const auto& board : vDeviceNode) {
        if (!board) continue;
        for (int k = 0; k < 4; ++k) {
            CChannel* channel = board->GetChannel(k);
            if (static_cast<const void*>(channel) == handle) return channel;
        }
    }
    return nullptr;
}

void* OpenChannel(unsigned channelNo) {
    std::shared_lock lock(vDeviceNodeLock);
    const std::size_t count = vDeviceNode.size() * 4;
    if (channelNo >= count) return NoChannelHandle();
    CDeviceManager* board = vDeviceNode[channelNo / 4].get();
    if (!board) return NoChannelHandle();
    CChannel* channel = board->GetChannel(static_cast<int>(channelNo % 4));
    channel->SetCaptureIndex(static_cast<int>(channelNo));
    return channel;
}

int TotalChannels() {
    std::shared_lock lock(vDeviceNodeLock);
    return static_cast<int>(vDeviceNode.size() * 4);
}

}  // namespace boardkit
