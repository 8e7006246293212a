// The driver side of device I/O. A driver registers its device interfaces under their class
// GUID; CreateFileW on an interface path asks the driver to open that device, and every request
// on the handle goes to the returned DeviceFile. Drivers live in shared libraries that the
// platform loads on the first enumeration or device open (LoadDeviceDrivers); a driver library
// exports `extern "C" BOOL ZkvDriverEntry(void)`, which registers its interfaces.
//
// Driver libraries: the names in ZKV_DRIVERS (separated by ':'; empty: none), else the default
// driver "libzkv_cardsim.so". A name without '/' is looked for beside the platform library first,
// then on the library path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

namespace platform {

// One overlapped read, held by the driver until it completes it. Completion may come from any
// thread; a read that was cancelled or whose handle was closed has already ended, and completing
// it again does nothing.
class DeviceRead {
  public:
    virtual ~DeviceRead() = default;
    virtual DWORD Length() const = 0;
    virtual bool Pending() const = 0;
    // `fill` writes at most `length` bytes into the reader's buffer and returns how many it wrote.
    // It runs only while the read is still pending. False when the read had already ended.
    virtual bool Complete(const std::function<DWORD(BYTE* buffer, DWORD length)>& fill) = 0;
    virtual bool Fail(DWORD error) = 0;
};

// One open of a device. Destroyed when its last handle is closed, after every pending read was
// completed as aborted. Calls may come from several threads at once.
class DeviceFile {
  public:
    virtual ~DeviceFile() = default;
    // A METHOD_BUFFERED request: `buffer` holds max(in_size, out_size) bytes, the input first;
    // the driver writes its output there and sets *returned (at most out_size). Returns
    // ERROR_SUCCESS or the Windows error of the refusal.
    virtual DWORD Control(DWORD code, BYTE* buffer, DWORD in_size, DWORD out_size,
                          DWORD* returned) = 0;
    // Starts a read: ERROR_IO_PENDING when the driver keeps it, ERROR_SUCCESS when it completed
    // it already, else the error of a read that could not start.
    virtual DWORD Read(std::shared_ptr<DeviceRead> read) = 0;
};

class DeviceDriver {
  public:
    virtual ~DeviceDriver() = default;
    // Opens device `device` of this driver (the number given at registration). ERROR_SUCCESS
    // and *file set, or the Windows error of the refusal.
    virtual DWORD Open(std::uint32_t device, std::unique_ptr<DeviceFile>* file) = 0;
};

// Registers a present device interface. False when the path is already registered. The path is
// matched without regard to case.
bool RegisterDeviceInterface(const GUID& interface_class, std::u16string_view path,
                             std::shared_ptr<DeviceDriver> driver, std::uint32_t device);
// Removes an interface; handles already open on it keep working.
bool UnregisterDeviceInterface(std::u16string_view path);

// Loads the driver libraries once per process (see above). Enumeration and device open call it.
void LoadDeviceDrivers();
// The driver libraries that could not be loaded, each as "name: the loader's reason" (after
// loading them, if that was not done yet); and the names the platform loads.
std::vector<std::string> DriverLoadFailures();
std::vector<std::string> DriverLibraryNames();

}  // namespace platform
