// The DSP commands of a board: checks each command's target and payload length and keeps what it
// sets in the board's settings. Not thread-safe; its board serialises access.
#pragma once

#include <cstdint>

#include "cardsim/cardsim.h"

namespace cardsim::detail {

// Applies one command; false (nothing changed) for an unknown command, a wrong target or a
// payload of the wrong length.
bool ApplyDspCommand(BoardSettings& settings, std::uint32_t command, std::uint32_t channel,
                     const BYTE* payload, std::uint32_t length);

}  // namespace cardsim::detail
