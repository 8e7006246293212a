/*
 * Converts between global channel numbers and the handles the exports use: global number n is
 * channel n % 4 of board n / 4 in the SDK's list. Each function holds the SDK's boards lock shared
 * for its whole body, so the list cannot change while it looks up or counts boards.
 */
#include "channel_handle.h"

#include <mutex>
#include <shared_mutex>

#include "board_sdk.h"
#include "zkv/boardkit.h"

namespace boardkit {

// Searches every channel of every non-empty board entry and compares addresses only, so the cost
// grows with the board count.
CChannel* ResolveChannel(const CBoardSdk& sdk, const void* handle) {
    if (!handle || IsNoChannelHandle(handle)) return nullptr;
    std::shared_lock lock(sdk.BoardsLock());
    for (const auto& board : sdk.Boards()) {
        if (!board) continue;
        for (int k = 0; k < ZKV_CHANNELS_PER_BOARD; ++k) {
            CChannel* channel = board->GetChannel(k);
            if (static_cast<const void*>(channel) == handle) return channel;
        }
    }
    return nullptr;
}

// For example, channelNo 6 picks board 1, channel 2, and that channel's capture index becomes 6.
// An empty list gives a count of 0, so every number is refused.
void* OpenChannel(const CBoardSdk& sdk, unsigned channelNo) {
    std::shared_lock lock(sdk.BoardsLock());
    const std::size_t count = sdk.Boards().size() * ZKV_CHANNELS_PER_BOARD;
    if (channelNo >= count) return NoChannelHandle();
    CDeviceManager* board = sdk.Boards()[channelNo / ZKV_CHANNELS_PER_BOARD].get();
    if (!board) return NoChannelHandle();
    CChannel* channel = board->GetChannel(static_cast<int>(channelNo % ZKV_CHANNELS_PER_BOARD));
    channel->SetCaptureIndex(static_cast<int>(channelNo));
    return channel;
}

int TotalChannels(const CBoardSdk& sdk) {
    std::shared_lock lock(sdk.BoardsLock());
    return static_cast<int>(sdk.Boards().size() * ZKV_CHANNELS_PER_BOARD);
}

}  // namespace boardkit
