// Which DSP images the simulated board accepts: a whole image of the kit's firmware format whose
// header names the address it is written at (see zkv/dsp_firmware.h). Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/types.h"

namespace cardsim::detail {

bool AcceptsImage(const BYTE* data, std::size_t length, std::uint32_t address);

}  // namespace cardsim::detail
