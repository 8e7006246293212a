// The filter mapper's entries in the registry store: writing, removing and reading them.
#include "dshow/registration.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "com/guid.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace platform::dshow {

namespace {

// Each filter gets one subkey under this key in HKEY_CLASSES_ROOT, named by its CLSID string.
const char16_t kFiltersKey[] = u"Filters";

std::u16string EntryPath(REFCLSID clsid) {
    return std::u16string(kFiltersKey) + u"\\" + com::GuidToString(clsid);
}

// The number is zero-padded to three digits: 7 becomes "007", while 1000 stays "1000".
std::u16string Index(UINT n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03u", n);
    return platform::Utf8ToUtf16(digits);
}

// A key handle that closes itself.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Create opens or makes the key with full access, and Open is read-only. Each Key object is
    // used for one handle.
    bool Create(HKEY parent, const std::u16string& path) {
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &key_, nullptr) == ERROR_SUCCESS;
    }
    bool Open(HKEY parent, const std::u16string& path) {
        return RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) == ERROR_SUCCESS;
    }
    HKEY get() const { return key_; }

    // The stored byte size includes the terminator: "ab" is written as 3 * sizeof(WCHAR) bytes.
    bool SetString(LPCWSTR name, const std::u16string& value) {
        return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))) ==
               ERROR_SUCCESS;
    }
    bool SetDword(LPCWSTR name, DWORD value) {
        return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof value) == ERROR_SUCCESS;
    }
    bool SetGuid(LPCWSTR name, const CLSID* value) {
        // A null CLSID is stored as GUID_NULL, which Matches later treats as a wildcard.
        return SetString(name, com::GuidToString(value ? *value : GUID_NULL));
    }

    // The size is queried first; a value that isn't REG_SZ or is over 65536 bytes is refused. The
    // buffer gets one extra zeroed WCHAR, so a value stored without a terminator still ends: 6
    // bytes give a 4-WCHAR buffer.
    std::optional<std::u16string> String(LPCWSTR name) const {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            type != REG_SZ || size > 65536)
            return std::nullopt;
        std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, 0);
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                             &size) != ERROR_SUCCESS)
            return std::nullopt;
        return std::u16string(buffer.data(), platform::WideLength(buffer.data()));
    }
    std::optional<DWORD> Dword(LPCWSTR name) const {
        DWORD type = 0, value = 0, size = sizeof value;
        // Only a REG_DWORD of exactly four bytes is accepted.
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof value)
            return std::nullopt;
        return value;
    }
    std::optional<GUID> Guid(LPCWSTR name) const {
        const auto text = String(name);
        // A missing value and an unparsable GUID both give nullopt.
        return text ? com::GuidFromString(*text) : std::nullopt;
    }
    // The names of the subkeys, in their order.
    std::vector<std::u16string> Subkeys() const {
        std::vector<std::u16string> names;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            DWORD capacity = 256;
            // Enumeration ends at the first failure, including a name too long for the 256-WCHAR
            // buffer. After the call, capacity holds the name length without its terminator.
            if (RegEnumKeyExW(key_, i, name, &capacity, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            names.emplace_back(name, capacity);
        }
        return names;
    }

  private:
    HKEY key_ = nullptr;
};

// The record holds FriendlyName and Merit, then Pins\NNN with flags stored as 0 or 1 DWORDs and
// Types\NNN with Major and Minor. Null strings are stored as empty. Writing stops at the first
// failure, leaving a partial record for the caller to remove.
bool WriteEntry(const AMOVIESETUP_FILTER& filter) {
    Key entry;
    if (!entry.Create(HKEY_CLASSES_ROOT, EntryPath(*filter.clsID))) return false;
    bool ok = entry.SetString(u"FriendlyName", filter.strName ? filter.strName : u"") &&
              entry.SetDword(u"Merit", filter.dwMerit);
    for (UINT p = 0; ok && p < filter.nPins; ++p) {
        const AMOVIESETUP_PIN& pin = filter.lpPin[p];
        Key pin_key;
        ok = pin_key.Create(entry.get(), u"Pins\\" + Index(p)) &&
             pin_key.SetString(u"Name", pin.strName ? pin.strName : u"") &&
             pin_key.SetDword(u"Output", pin.bOutput ? 1 : 0) &&
             pin_key.SetDword(u"Rendered", pin.bRendered ? 1 : 0) &&
             pin_key.SetDword(u"Zero", pin.bZero ? 1 : 0) &&
             pin_key.SetDword(u"Many", pin.bMany ? 1 : 0) &&
             pin_key.SetGuid(u"ConnectsToFilter", pin.clsConnectsToFilter) &&
             pin_key.SetString(u"ConnectsToPin", pin.strConnectsToPin ? pin.strConnectsToPin : u"");
        for (UINT t = 0; ok && t < pin.nMediaTypes; ++t) {
            Key type_key;
            ok = type_key.Create(pin_key.get(), u"Types\\" + Index(t)) &&
                 type_key.SetGuid(u"Major", pin.lpMediaType[t].clsMajorType) &&
                 type_key.SetGuid(u"Minor", pin.lpMediaType[t].clsMinorType);
        }
    }
    return ok;
}

// Name and Output are required. The other flags default to 0 and the connection fields to
// GUID_NULL and empty. Without a Types key the pin has no types, but any unreadable type subkey
// rejects the whole pin.
std::optional<RegisteredPin> ReadPin(const Key& pin_key) {
    RegisteredPin pin;
    const auto name = pin_key.String(u"Name");
    const auto output = pin_key.Dword(u"Output");
    if (!name || !output) return std::nullopt;
    pin.name = *name;
    pin.output = *output != 0;
    pin.rendered = pin_key.Dword(u"Rendered").value_or(0) != 0;
    pin.zero = pin_key.Dword(u"Zero").value_or(0) != 0;
    pin.many = pin_key.Dword(u"Many").value_or(0) != 0;
    pin.connects_to_filter = pin_key.Guid(u"ConnectsToFilter").value_or(GUID_NULL);
    pin.connects_to_pin = pin_key.String(u"ConnectsToPin").value_or(u"");
    Key types;
    if (types.Open(pin_key.get(), u"Types")) {
        for (const auto& index : types.Subkeys()) {
            Key type_key;
            if (!type_key.Open(types.get(), index)) return std::nullopt;
            const auto major = type_key.Guid(u"Major");
            const auto minor = type_key.Guid(u"Minor");
            if (!major || !minor) return std::nullopt;
            pin.types.push_back({*major, *minor});
        }
    }
    return pin;
}

// The subkey name must parse as a GUID, and FriendlyName and Merit are required. A single bad pin
// rejects the whole filter.
std::optional<RegisteredFilter> ReadEntry(const Key& filters, const std::u16string& name) {
    const auto clsid = com::GuidFromString(name);
    if (!clsid) return std::nullopt;
    Key entry;
    if (!entry.Open(filters.get(), name)) return std::nullopt;
    RegisteredFilter filter;
    filter.clsid = *clsid;
    const auto friendly = entry.String(u"FriendlyName");
    const auto merit = entry.Dword(u"Merit");
    if (!friendly || !merit) return std::nullopt;
    filter.name = *friendly;
    filter.merit = *merit;
    Key pins;
    if (pins.Open(entry.get(), u"Pins")) {
        for (const auto& index : pins.Subkeys()) {
            Key pin_key;
            if (!pin_key.Open(pins.get(), index)) return std::nullopt;
            auto pin = ReadPin(pin_key);
            if (!pin) return std::nullopt;
            filter.pins.push_back(std::move(*pin));
        }
    }
    return filter;
}

bool Matches(REFGUID registered, REFGUID wanted) {
    // GUID_NULL on either side matches anything.
    return registered == GUID_NULL || wanted == GUID_NULL || registered == wanted;
}

}  // namespace

HRESULT RegisterFilterSetup(const AMOVIESETUP_FILTER& filter) {
    // All arrays are checked before anything is written, so bad input leaves the registry
    // untouched.
    if (!filter.clsID || (filter.nPins && !filter.lpPin)) return E_INVALIDARG;
    for (UINT p = 0; p < filter.nPins; ++p)
        if (filter.lpPin[p].nMediaTypes && !filter.lpPin[p].lpMediaType) return E_INVALIDARG;
    // A new record replaces the old one whole, so no pin of an older version survives.
    UnregisterFilterSetup(*filter.clsID);
    if (WriteEntry(filter)) return S_OK;
    // Whatever part of the record was written is removed, so a failed registration leaves no
    // entry.
    UnregisterFilterSetup(*filter.clsID);
    return E_FAIL;
}

HRESULT UnregisterFilterSetup(REFCLSID clsid) {
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, EntryPath(clsid).c_str());
    // A missing entry counts as success, so unregistering twice gives S_OK both times.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}

// A registered type of major X with minor GUID_NULL matches a request for X with any minor. A pin
// with no types never matches.
bool RegisteredFilter::HasPin(bool output_pin, REFGUID major, REFGUID minor) const {
    for (const auto& pin : pins) {
        if (pin.output != output_pin) continue;
        for (const auto& type : pin.types)
            if (Matches(type.major, major) && Matches(type.minor, minor)) return true;
    }
    return false;
}

std::vector<RegisteredFilter> ReadRegisteredFilters() {
    std::vector<RegisteredFilter> filters;
    Key root;
    if (!root.Open(HKEY_CLASSES_ROOT, kFiltersKey)) return filters;
    // Entries that fail to read are skipped silently, and a missing root key gives an empty list.
    for (const auto& name : root.Subkeys())
        if (auto filter = ReadEntry(root, name)) filters.push_back(std::move(*filter));
    // The list is ordered by merit, highest first, then by name. The stable sort keeps enumeration
    // order for entries equal in both.
    std::stable_sort(filters.begin(), filters.end(),
                     [](const RegisteredFilter& a, const RegisteredFilter& b) {
                         if (a.merit != b.merit) return a.merit > b.merit;
                         return a.name < b.name;
                     });
    return filters;
}

std::optional<RegisteredFilter> ReadRegisteredFilter(REFCLSID clsid) {
    Key root;
    if (!root.Open(HKEY_CLASSES_ROOT, kFiltersKey)) return std::nullopt;
    // The same validation rules apply here as for the full list, so an unreadable entry gives
    // nullopt.
    return ReadEntry(root, com::GuidToString(clsid));
}

}  // namespace platform::dshow
