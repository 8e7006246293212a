// Device I/O: control requests (synchronous, METHOD_BUFFERED: one buffer in and out) and the
// completion of overlapped reads. A device handle comes from CreateFileW on a device interface
// path (setupapi.h); the platform routes its requests to the driver that registered the
// interface (driver.h).
#pragma once

#include "win32/fileapi.h"
#include "win32/types.h"

#define METHOD_BUFFERED 0u
#define FILE_ANY_ACCESS 0u
#define CTL_CODE(device_type, function, method, access) \
    (((device_type) << 16) | ((access) << 14) | ((function) << 2) | (method))

// The driver completes the request before the call returns. With an OVERLAPPED the call still
// completes at once and also signals its event.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                     DWORD out_size, LPDWORD returned, LPOVERLAPPED overlapped);
// With wait, blocks on the OVERLAPPED's event until the request completed. A pending request
// without wait gives ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
// Completes every pending read of the handle with ERROR_OPERATION_ABORTED and signals its event.
BOOL CancelIo(HANDLE file);
