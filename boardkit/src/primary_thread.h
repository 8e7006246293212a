// The board's primary thread. The stream reader and the board timers run here once they are
// built; until then the thread body only waits for the board's stop event, so that opening and
// closing a board already start and end a real thread.
#pragma once

#include "win32/types.h"

namespace boardkit {

// Thread routine; the argument is the CDeviceManager. Returns 0.
DWORD WINAPI PrimaryThreadProc(LPVOID board);

}  // namespace boardkit
