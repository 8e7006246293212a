// The board's GPIO pins.
#include "gpio.h"

#include "win32/kernel.h"
#include "zkv/driver_interface.h"

namespace boardkit {

namespace {

// The modulo keeps the shift below 32, so pin 33 is bit 1. A negative pin is cast first, so -1
// becomes 4294967295, which is bit 31.
DWORD PinBit(int pin) {
    return 1u << (static_cast<unsigned>(pin) % 32u);
}

DWORD WithBit(DWORD value, int pin, bool set) {
    return set ? (value | PinBit(pin)) : (value & ~PinBit(pin));
}

// Read, change the pin's bit, pause, write.
bool ModifyBit(DriverChannel& board, DWORD address, int pin, bool set) {
    const std::optional<DWORD> value = board.ReadDSPMem(address);
    if (!value) return false;
    const DWORD changed = WithBit(*value, pin, set);
    Sleep(kGpioPauseMs);
    return board.WriteDSPMem(address, &changed, sizeof changed) != 0;
}

std::optional<int> ReadBit(DriverChannel& board, DWORD address, int pin) {
    const std::optional<DWORD> value = board.ReadDSPMem(address);
    if (!value) return std::nullopt;
    // This uses the same pin-to-bit mapping as PinBit, so reads and writes agree on which bit a
    // pin owns.
    return static_cast<int>((*value >> (static_cast<unsigned>(pin) % 32u)) & 1u);
}

}  // namespace

bool SetGPIODirection(DriverChannel& board, int pin, int direction) {
    // The enable bit is set for either direction. If enabling fails, the direction register is
    // neither read nor written.
    if (!ModifyBit(board, ZKV_GPIO_ENABLE_REG, pin, true)) return false;
    Sleep(kGpioPauseMs);
    return ModifyBit(board, ZKV_GPIO_DIRECTION_REG, pin, direction != 0);
}

bool WriteGPIO(DriverChannel& board, int pin, int level) {
    return ModifyBit(board, ZKV_GPIO_DATA_REG, pin, level != 0);
}

std::optional<int> GetGPIODirection(DriverChannel& board, int pin) {
    return ReadBit(board, ZKV_GPIO_DIRECTION_REG, pin);
}

std::optional<int> ReadGPIO(DriverChannel& board, int pin) {
    return ReadBit(board, ZKV_GPIO_DATA_REG, pin);
}

}  // namespace boardkit
