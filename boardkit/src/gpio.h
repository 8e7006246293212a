// The board's GPIO pins: three 32-bit DSP registers (enable, data, direction), one bit per pin
// (pin p is bit p mod 32), each operation a read or a read-modify-write of one register through
// the board's DSP memory access, with 10 ms pauses between the accesses. A register read that
// fails ends the operation: nothing is written and nothing is reported. No lock is held; runs
// on the calling application thread.
#pragma once

#include <optional>

#include "driver_channel.h"
#include "win32/types.h"

namespace boardkit {

inline constexpr DWORD kGpioPauseMs = 10;

// Sets the pin's enable bit, then its direction bit (direction non-zero: input) or clears it
// (0: output). False when a register access failed.
bool SetGPIODirection(DriverChannel& board, int pin, int direction);
// Sets the pin's data bit (level non-zero: high) or clears it. False when an access failed.
bool WriteGPIO(DriverChannel& board, int pin, int level);
// The pin's direction bit (1 input, 0 output), or nothing when the read failed.
std::optional<int> GetGPIODirection(DriverChannel& board, int pin);
// The pin's data bit, or nothing when the read failed.
std::optional<int> ReadGPIO(DriverChannel& board, int pin);

}  // namespace boardkit
