// The DVR configuration of a booted board: the fixed sequence of DSP commands that sets the
// video standard, encoding resolutions, raw preview slots, streams, clock, motion detection and
// frame rate, then each channel's capture size. Runs inside the boot, on the ZKV_InitDSPs
// thread; reads its SDK's standard and preview mode and the board's channel fields.
#pragma once

#include <cstdint>

#include "win32/types.h"

namespace boardkit {

class CDeviceManager;

// The date and time words of command 244 for `now`: the BCD date, then 0x07000000 plus hour,
// minute and second in binary.
void DateTimeWords(const SYSTEMTIME& now, std::uint32_t words[2]);

// S_OK, or the HRESULT of the command that stopped the sequence.
HRESULT ConfigureChannels(CDeviceManager& board);

}  // namespace boardkit
