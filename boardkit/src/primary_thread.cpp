// The board's primary thread (placeholder body: waits for the stop event).
#include "primary_thread.h"

#include "device_manager.h"
#include "win32/kernel.h"

namespace boardkit {

DWORD WINAPI PrimaryThreadProc(LPVOID argument) {
    auto* board = static_cast<CDeviceManager*>(argument);
    if (!board) return 0;
    WaitForSingleObject(board->m_hStopEvent, INFINITE);
    return 0;
}

}  // namespace boardkit
