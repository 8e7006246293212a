// The board's primary thread: it owns the board's clock and date timers and runs the stream
// reader, which keeps one overlapped 256 KiB read outstanding on the board's device, hands each
// record of an open channel to the capture engine (CAP_OnCaptureNew, synchronously, in place),
// counts and reports the pictures the board dropped from a capturing channel (gaps in its device
// times) and, in raw preview mode, offers a copy of each channel's new preview picture from the
// common buffer to the channel's preview thread, never waiting for a draw. Clock APCs run here,
// inside the alertable wait for the read. Ends when the board's stop event is set (the pending
// read is cancelled and waited for) or a read cannot start.
#pragma once

#include <functional>
#include <span>

#include "device_manager.h"
#include "win32/types.h"
#include "zkv/capture.h"

namespace boardkit {

inline constexpr DWORD kReadBlockBytes = 0x40000;

// Where the records of open channels go; CAP_OnCaptureNew in the running kit.
using CaptureSink = std::function<int(int capture_index, const ZKV_CAPTURE_RECORD* record)>;

// Thread routine; the argument is the CDeviceManager. Returns 0.
DWORD WINAPI PrimaryThreadProc(LPVOID board);
void ReadStreamLoop(CDeviceManager& board);
// Processes the bytes one read returned: signal words, records of open channels to `sink`, and
// in raw preview mode (`preview_mode` 0) the preview pictures the flags name, offered to their
// channels' preview threads.
void ProcessReadBlock(CDeviceManager& board, std::span<const BYTE> bytes, int preview_mode,
                      const CaptureSink& sink);

}  // namespace boardkit
