// The board SDK's exported GPIO functions.
#include "board_sdk.h"
#include "gpio.h"
#include "zkv/boardkit.h"

namespace {

int Result(bool ok) {
    // Turns a GPIO helper's success flag into a result code; the reason for a false is not passed
    // on.
    return ok ? ZKV_OK : ZKV_ERR_FAILED;
}

}  // namespace

ZKV_EXPORT int ZKV_SetGPIODirection(int board, int pin, int direction) {
    // BoardAt yields null for an index with no board, which is reported as ZKV_ERR_INVALID_HANDLE
    // before the pin is looked at.
    boardkit::CDeviceManager* b = boardkit::ProcessSdk().BoardAt(board);
    if (!b) return ZKV_ERR_INVALID_HANDLE;
    return Result(boardkit::SetGPIODirection(*b, pin, direction));
}

ZKV_EXPORT int ZKV_GetGPIODirection(int board, int pin, int* direction) {
    boardkit::CDeviceManager* b = boardkit::ProcessSdk().BoardAt(board);
    if (!b) return ZKV_ERR_INVALID_HANDLE;
    if (!direction) return ZKV_ERR_FAILED;
    const auto bit = boardkit::GetGPIODirection(*b, pin);
    // An empty result means the direction could not be read, and *direction is then left
    // unchanged.
    if (!bit) return ZKV_ERR_FAILED;
    *direction = *bit;
    return ZKV_OK;
}

ZKV_EXPORT int ZKV_WriteGPIO(int board, int pin, int level) {
    boardkit::CDeviceManager* b = boardkit::ProcessSdk().BoardAt(board);
    if (!b) return ZKV_ERR_INVALID_HANDLE;
    return Result(boardkit::WriteGPIO(*b, pin, level));
}

ZKV_EXPORT int ZKV_ReadGPIO(int board, int pin, int* level) {
    boardkit::CDeviceManager* b = boardkit::ProcessSdk().BoardAt(board);
    if (!b) return ZKV_ERR_INVALID_HANDLE;
    if (!level) return ZKV_ERR_FAILED;
    // As with the direction, *level is written only when ReadGPIO yields a value.
    const auto bit = boardkit::ReadGPIO(*b, pin);
    if (!bit) return ZKV_ERR_FAILED;
    *level = *bit;
    return ZKV_OK;
}
