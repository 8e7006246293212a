// The reader's file-extension keys.
#include "extension_keys.h"

#include <string>

#include "win32/registry.h"
#include "win32/strings.h"

namespace zkv::recsource {

namespace {

// Relative to HKEY_CLASSES_ROOT; KeyPath appends one extension below it, so ".vexa" gives Media
// Type\Extensions\.vexa.
const char16_t kExtensionsKey[] = u"Media Type\\Extensions";
const char16_t kSourceFilter[] = u"Source Filter";

std::u16string KeyPath(std::u16string_view extension) {
    return std::u16string(kExtensionsKey) + u"\\" + std::u16string(extension);
}

// Registry calls answer Win32 codes: ERROR_SUCCESS becomes S_OK and any other code is wrapped with
// HRESULT_FROM_WIN32.
HRESULT FromStatus(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// Only A to Z are folded, so SameText ignores case for ASCII letters alone.
char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The key holds nothing: no value and no subkey.
bool IsEmpty(HKEY key) {
    // Enumerating index 0 answers ERROR_NO_MORE_ITEMS only when there is no subkey; a subkey name
    // too long for the buffer answers another code and counts as content.
    WCHAR name[256];
    DWORD capacity = 256;
    if (RegEnumKeyExW(key, 0, name, &capacity, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_NO_MORE_ITEMS)
        return false;
    // RegEnumKeyExW overwrote the capacity, so it is set again before the values are enumerated.
    capacity = 256;
    return RegEnumValueW(key, 0, name, &capacity, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_NO_MORE_ITEMS;
}

}  // namespace

HRESULT RegisterExtension(std::u16string_view extension, REFCLSID clsid) {
    LPOLESTR text = nullptr;
    if (const HRESULT hr = StringFromCLSID(clsid, &text); FAILED(hr)) return hr;
    // The registry form of a class identifier is 38 characters plus its terminator, well within
    // 100 bytes. Passing -1 makes the returned length count the terminator, so the value is stored
    // with it.
    char narrow[100];
    const int length =
        WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    // The wide text is freed before the conversion's result is checked, so no path leaks it.
    CoTaskMemFree(text);
    if (length <= 0) return E_FAIL;
    HKEY key = nullptr;
    // An existing key is opened rather than refused, and a "Source Filter" value naming another
    // class is overwritten.
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, KeyPath(extension).c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    status = RegSetValueExA(key, "Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(narrow),
                            static_cast<DWORD>(length));
    RegCloseKey(key);
    return FromStatus(status);
}

HRESULT UnregisterExtension(std::u16string_view extension, REFCLSID clsid) {
    const std::u16string path = KeyPath(extension);
    HKEY key = nullptr;
    // Full access is needed to read, delete and enumerate through the same handle.
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    // A missing key means there is nothing to remove.
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    WCHAR text[64] = {};
    DWORD type = 0;
    // One WCHAR is held back from the zeroed buffer, so a value that fills the rest still ends in
    // a terminator before CLSIDFromString reads it.
    DWORD size = sizeof text - sizeof(WCHAR);
    status =
        RegQueryValueExW(key, kSourceFilter, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    CLSID named = GUID_NULL;
    // A value that is not REG_SZ, does not parse, or names another class leaves the key untouched,
    // and the result stays S_OK.
    const bool ours = status == ERROR_SUCCESS && type == REG_SZ &&
                      SUCCEEDED(CLSIDFromString(text, &named)) && named == clsid;
    HRESULT result = S_OK;
    bool empty = false;
    if (ours) {
        result = FromStatus(RegDeleteValueW(key, kSourceFilter));
        // Emptiness is tested only after our value is gone and only when its deletion succeeded.
        empty = SUCCEEDED(result) && IsEmpty(key);
    }
    RegCloseKey(key);
    // The handle is closed before the key is deleted by its path from the root. IsEmpty has
    // already found no subkey in it.
    if (empty) result = FromStatus(RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str()));
    return result;
}

// The views pushed point at the kOptionalExtensions strings, not into `text`, so they outlive it.
// For example, ".mpg, .MP4" gives ".MPG" then ".mp4".
bool ParseOptionalExtensions(std::u16string_view text, std::vector<std::u16string_view>* out) {
    out->clear();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(u", ", at);
        const std::u16string_view token = text.substr(
            at, end == std::u16string_view::npos ? std::u16string_view::npos : end - at);
        // Only one separator is passed, so ", " yields an empty token that is skipped below.
        at = end == std::u16string_view::npos ? text.size() : end + 1;
        if (token.empty()) continue;
        bool known = false;
        for (const char16_t* extension : kOptionalExtensions) {
            if (!SameText(token, extension)) continue;
            // Every matching entry is pushed, so a name repeated in `text` appears twice in `out`.
            out->push_back(extension);
            known = true;
        }
        // One unknown name fails the whole list; `out` keeps the names found before it.
        if (!known) return false;
    }
    // A text of separators only leaves `out` empty and gives false.
    return !out->empty();
}

}  // namespace zkv::recsource
