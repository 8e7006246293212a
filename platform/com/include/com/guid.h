// GUID helpers: the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and back, and a hash
// for containers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "com/unknown.h"
#include "win32/types.h"

#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3u)

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr CLSID CLSID_NULL = GUID_NULL;
inline constexpr IID IID_NULL = GUID_NULL;

inline bool IsEqualIID(REFIID a, REFIID b) {
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return a == b;
}

// Writes the registry form with its terminator (39 units); returns 39, or 0 when `capacity` is
// smaller.
int StringFromGUID2(REFGUID guid, LPWSTR out, int capacity);
// Parses the registry form (hex digits of either case); CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid);
// The registry form in task memory (free it with CoTaskMemFree); E_OUTOFMEMORY when it cannot
// be had, E_INVALIDARG for a NULL result pointer.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);

namespace platform::com {

std::u16string GuidToString(REFGUID guid);
std::optional<GUID> GuidFromString(std::u16string_view text);

struct GuidHash {
    std::size_t operator()(const GUID& guid) const noexcept;
};

}  // namespace platform::com
