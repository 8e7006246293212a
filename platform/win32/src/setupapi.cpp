// Device enumeration: a device information set is a snapshot of the registered interfaces of one
// class, taken when the set is made (loading the drivers first), walked by index and asked for
// each interface's path. The sets' table has its own lock; any thread may call these.
#include "win32/setupapi.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "io_internal.h"
#include "win32/driver.h"

using namespace platform::detail;

namespace {

// Device information sets are pointers to snapshots that this table owns.
struct DeviceInfoSets {
    // Guards every read and change of the live handle table.
    std::mutex lock;
    // Holds the handles that have been given out and not yet destroyed; SnapshotOf and
    // SetupDiDestroyDeviceInfoList check membership here before casting, so a handle missing from
    // it is never dereferenced.
    std::unordered_set<void*> live;
};
DeviceInfoSets& Sets() {
    // Made with new and never deleted, so the table is never destroyed and stays usable while
    // other static objects are being destroyed.
    static auto* sets = new DeviceInfoSets;
    return *sets;
}
// The interface list is filled once when the set is made and never changed afterwards, so an index
// means the same entry on every call.
struct DeviceInfoSet {
    std::vector<InterfaceEntry> interfaces;
};

// The snapshot behind a set handle, copied under the lock; false for an unknown handle.
bool SnapshotOf(HDEVINFO set, std::vector<InterfaceEntry>* out) {
    // The copy is made under the lock, so a concurrent destroy cannot free the set while it is
    // being read; callers then work only on their own copy.
    std::lock_guard lock(Sets().lock);
    if (!set || set == INVALID_HANDLE_VALUE || !Sets().live.count(set)) return false;
    *out = static_cast<DeviceInfoSet*>(set)->interfaces;
    return true;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, LPCWSTR, HWND, DWORD flags) {
    // Only the interfaces of a single class are supported; the enumerator and window arguments are
    // ignored.
    if (!class_guid || !(flags & DIGCF_DEVICEINTERFACE) || (flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Drivers are loaded before the snapshot so that the interfaces they register are part of it.
    platform::LoadDeviceDrivers();
    auto set = std::make_unique<DeviceInfoSet>();
    set->interfaces = InterfacesOfClass(*class_guid);  // every registered interface is present
    std::lock_guard lock(Sets().lock);
    void* handle = set.release();
    Sets().live.insert(handle);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// index counts only entries of class_guid, in snapshot order: with a snapshot [A, B, A] and class
// A, index 1 selects the third entry, and index 2 gives ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* class_guid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    std::vector<InterfaceEntry> interfaces;
    if (!SnapshotOf(set, &interfaces)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!class_guid || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    DWORD seen = 0;
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        if (!(interfaces[i].interface_class == *class_guid)) continue;
        if (seen++ != index) continue;
        data->InterfaceClassGuid = interfaces[i].interface_class;
        data->Flags = SPINT_ACTIVE;
        // Stores the one-based snapshot position, so zero marks data this call never filled; the
        // detail call reads entry Reserved - 1.
        data->Reserved = i + 1;
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                      LPDWORD required, PSP_DEVINFO_DATA) {
    std::vector<InterfaceEntry> interfaces;
    if (!SnapshotOf(set, &interfaces)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
        data->Reserved > interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string& path = interfaces[data->Reserved - 1].path;
    constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    // The NUL-terminated path follows the fixed header: a 10-character path needs kPathOffset + 22
    // bytes.
    const DWORD needed = kPathOffset + static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR));
    // The size is reported before any buffer check, so the usual first call with no buffer learns
    // it.
    if (required) *required = needed;
    if (!detail) {
        if (size != 0) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize must be the fixed structure size, never the size of the whole buffer, which is passed
    // in size.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    BYTE* out = reinterpret_cast<BYTE*>(detail) + kPathOffset;
    std::memcpy(out, path.data(), path.size() * sizeof(WCHAR));
    std::memset(out + path.size() * sizeof(WCHAR), 0, sizeof(WCHAR));
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    std::lock_guard lock(Sets().lock);
    // erase returns 0 for an unknown or already destroyed handle, so a second destroy fails and
    // does not delete again.
    if (!set || !Sets().live.erase(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<DeviceInfoSet*>(set);
    return TRUE;
}
