// Filter registration: the setup records a filter library declares (AMOVIESETUP_FILTER with its
// pins and their media types), the calls that write or remove them, and the reading side of the
// filter mapper that graph building uses to find filters by merit and by the media types of
// their registered pins.
//
// Store layout (registry, HKEY_CLASSES_ROOT): the class keys of platform::com
// (CLSID\{clsid}\InprocServer32), and the mapper's entry Filters\{clsid} with "FriendlyName"
// (REG_SZ) and "Merit" (REG_DWORD), one subkey Pins\NNN per pin in order ("Name", "Output",
// "Rendered", "Zero", "Many" as REG_DWORD 0/1, "ConnectsToFilter" and "ConnectsToPin" as
// REG_SZ), and below each pin one subkey Types\NNN per media type ("Major", "Minor": GUIDs in
// registry form).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "com/guid.h"
#include "win32/types.h"

struct AMOVIESETUP_MEDIATYPE {
    const CLSID* clsMajorType;  // NULL or GUID_NULL: any
    const CLSID* clsMinorType;
};
using REGPINTYPES = AMOVIESETUP_MEDIATYPE;

struct AMOVIESETUP_PIN {
    LPCWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    LPCWSTR strConnectsToPin;
    UINT nMediaTypes;
    const AMOVIESETUP_MEDIATYPE* lpMediaType;
};
using REGFILTERPINS = AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

namespace platform::dshow {

// Writes the mapper entry of `filter` (replacing an older one); E_INVALIDARG for a record
// without a class or with pins or types that are missing.
HRESULT RegisterFilterSetup(const AMOVIESETUP_FILTER& filter);
// Removes the mapper entry of `clsid`; S_OK also when there was none.
HRESULT UnregisterFilterSetup(REFCLSID clsid);

// The mapper's entries as graph building reads them.
struct RegisteredMediaType {
    GUID major;  // GUID_NULL matches any major type
    GUID minor;  // GUID_NULL matches any subtype
};
struct RegisteredPin {
    std::u16string name;
    bool output = false;
    bool rendered = false;
    bool zero = false;
    bool many = false;
    CLSID connects_to_filter = GUID_NULL;
    std::u16string connects_to_pin;
    std::vector<RegisteredMediaType> types;
};
struct RegisteredFilter {
    CLSID clsid = GUID_NULL;
    std::u16string name;
    DWORD merit = 0;
    std::vector<RegisteredPin> pins;

    // A pin of the direction one of whose types matches major/minor (GUID_NULL on either side
    // is a wildcard).
    bool HasPin(bool output, REFGUID major, REFGUID minor) const;
};

// Every entry whose record reads back whole, highest merit first (then by name, then class);
// entries that are damaged are skipped.
std::vector<RegisteredFilter> ReadRegisteredFilters();
std::optional<RegisteredFilter> ReadRegisteredFilter(REFCLSID clsid);

}  // namespace platform::dshow
