// The channel handles the exports hand out and take back: a handle is the address of one of the
// four channel objects of a board in vDeviceNode. Resolving one never dereferences it; it is
// only compared with the addresses of the live channels, under vDeviceNodeLock held shared, so a
// stale handle (after DeInitDSPs) or an arbitrary value is refused. Runs on application threads.
#pragma once

#include <cstdint>

#include "board_channel.h"

namespace boardkit {

// The handle value that means "no channel".
inline void* NoChannelHandle() {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
}
inline bool IsNoChannelHandle(const void* handle) {
    return reinterpret_cast<std::intptr_t>(handle) == -1;
}

// The live channel object `handle` names, or nullptr (NULL, -1, stale or unknown values).
CChannel* ResolveChannel(const void* handle);

// Global channel `channelNo` opened with that capture index: its handle, or the no-channel
// handle when channelNo (compared unsigned) is not below the channel count or the board's list
// entry is empty.
void* OpenChannel(unsigned channelNo);

// Number of board objects in vDeviceNode times 4.
int TotalChannels();

}  // namespace boardkit
