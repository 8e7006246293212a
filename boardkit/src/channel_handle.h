// The channel handles the exports hand out and take back: a handle is the address of one of the
// four channel objects of a board in the board SDK's list. Resolving one never dereferences it; it
// is only compared with the addresses of the live channels, under the list lock held shared, so a
// stale handle (after DeInitDSPs) or an arbitrary value is refused. Runs on application threads.
#pragma once

#include <cstdint>

#include "board_channel.h"

namespace boardkit {

class CBoardSdk;

// The handle value that means "no channel".
inline void* NoChannelHandle() {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
}
inline bool IsNoChannelHandle(const void* handle) {
    return reinterpret_cast<std::intptr_t>(handle) == -1;
}

// The live channel object `handle` names, or nullptr (NULL, -1, stale or unknown values).
CChannel* ResolveChannel(const CBoardSdk& sdk, const void* handle);

// Global channel `channelNo` opened with that capture index: its handle, or the no-channel
// handle when channelNo (compared unsigned) is not below the channel count or the board's list
// entry is empty.
void* OpenChannel(const CBoardSdk& sdk, unsigned channelNo);

// Number of board objects in the list times 4.
int TotalChannels(const CBoardSdk& sdk);

}  // namespace boardkit
