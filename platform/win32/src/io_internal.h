// Internals of file and device I/O shared by the files of platform/win32: the kernel object
// behind a file or device handle, and the device interface table.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_internal.h"
#include "win32/driver.h"
#include "win32/fileapi.h"

namespace platform::detail {

// A file or device handle's object. Each call fails with ERROR_INVALID_FUNCTION unless the kind
// of object supports it. Called without the kernel lock.
class IoObject : public KernelObject {
  public:
    virtual BOOL Read(void* buffer, DWORD length, DWORD* read, OVERLAPPED* overlapped);
    virtual BOOL Write(const void* buffer, DWORD length, DWORD* written, OVERLAPPED* overlapped);
    // The pieces are checked by the caller; `written` is never NULL. By default one Write each.
    virtual BOOL WriteGathered(const FILE_WRITE_PIECE* pieces, DWORD count, ULONGLONG* written);
    virtual BOOL Control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                         DWORD* returned);
    virtual BOOL Cancel() { return TRUE; }
    virtual BOOL Seek(LONGLONG distance, DWORD method, LONGLONG* position);
    virtual BOOL Size(LONGLONG* size);
    virtual BOOL Truncate();
    virtual BOOL Flush();
    virtual BOOL Information(BY_HANDLE_FILE_INFORMATION* information);
};

// A path of the form \\?\... or \\.\... names a device interface.
bool IsDevicePath(std::u16string_view path);
// Opens a device interface path; INVALID_HANDLE_VALUE and the last error on failure.
HANDLE OpenDevice(std::u16string_view path, DWORD access, DWORD share_mode, DWORD flags);

struct InterfaceEntry {
    GUID interface_class;
    std::u16string path;
};
// The registered interfaces of one class, in registration order.
std::vector<InterfaceEntry> InterfacesOfClass(const GUID& interface_class);

// Stores the final state of an overlapped request (see fileapi.h) and signals its event.
void CompleteOverlapped(OVERLAPPED* overlapped, HANDLE event, DWORD error, DWORD bytes);
DWORD StatusToError(ULONG_PTR status);

}  // namespace platform::detail
