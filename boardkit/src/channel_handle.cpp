#include "channel_handle.h"

#include <mutex>
#include <shared_mutex>

#include "board_sdk.h"

namespace boardkit {

CChannel* ResolveChannel(const CBoardSdk& sdk, const void* handle) {
    if (!handle || IsNoChannelHandle(handle)) return nullptr;
    std::shared_lock lock(sdk.BoardsLock());
    for (const auto& board : sdk.Boards()) {
        if (!board) continue;
        for (int k = 0; k < 4; ++k) {
            CChannel* channel = board->GetChannel(k);
            if (static_cast<const void*>(channel) == handle) return channel;
        }
    }
    return nullptr;
}

void* OpenChannel(const CBoardSdk& sdk, unsigned channelNo) {
    std::shared_lock lock(sdk.BoardsLock());
    const std::size_t count = sdk.Boards().size() * 4;
    if (channelNo >= count) return NoChannelHandle();
    CDeviceManager* board = sdk.Boards()[channelNo / 4].get();
    if (!board) return NoChannelHandle();
    CChannel* channel = board->GetChannel(static_cast<int>(channelNo % 4));
    channel->SetCaptureIndex(static_cast<int>(channelNo));
    return channel;
}

int TotalChannels(const CBoardSdk& sdk) {
    std::shared_lock lock(sdk.BoardsLock());
    return static_cast<int>(sdk.Boards().size() * 4);
}

}  // namespace boardkit
