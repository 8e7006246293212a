// Describes one delivered packet of the stream (ZKV_GetFrameInfo): its kind, packet type,
// picture size and time stamp in milliseconds. Pure; any thread.
#pragma once

#include <cstdint>

#include "zkv/boardkit.h"

namespace boardkit {

// Zeroes *info, then fills it from the packet; an unrecognised packet leaves kind and type 0.
void GetFrameInfo(const std::uint8_t* packet, std::uint32_t length, ZKV_FRAME_INFO* info);

}  // namespace boardkit
