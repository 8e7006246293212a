// GUID text forms.
#include "com/guid.h"
#include "com/taskmem.h"

#include <cstring>

namespace platform::com {

namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// Writes `digits` uppercase hex digits, most significant first; for example 0x89AB with 4 digits
// appends "89AB".
void PutHex(std::u16string& out, std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(value >> (4 * i)) & 15]);
}

// Accepts both letter cases, so parsing is case-insensitive, and answers -1 for any other unit.
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

}  // namespace

// Data4 is written as two bytes, a dash, then six bytes, giving the 38-unit registry form with
// braces.
std::u16string GuidToString(REFGUID guid) {
    std::u16string out = u"{";
    PutHex(out, guid.Data1, 8);
    out.push_back(u'-');
    PutHex(out, guid.Data2, 4);
    out.push_back(u'-');
    PutHex(out, guid.Data3, 4);
    out.push_back(u'-');
    for (int i = 0; i < 8; ++i) {
        if (i == 2) out.push_back(u'-');
        PutHex(out, guid.Data4[i], 2);
    }
    out.push_back(u'}');
    return out;
}

std::optional<GUID> GuidFromString(std::u16string_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 units, dashes at 9, 14, 19 and 24.
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return std::nullopt;
    std::uint8_t bytes[16];
    int n = 0;
    // Positions 1 to 36 alternate hex pairs and dashes at fixed places, so exactly 16 pairs fill
    // bytes and n never exceeds 16.
    for (std::size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != u'-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    GUID guid{};
    // The text is read most significant byte first, so "01234567" becomes Data1 0x01234567; Data4
    // keeps text order.
    guid.Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                 static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
    guid.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return guid;
}

// Copies the 16 GUID bytes into two 64-bit words and mixes them; equal GUIDs always hash equally.
std::size_t GuidHash::operator()(const GUID& guid) const noexcept {
    std::uint64_t words[2];
    std::memcpy(words, &guid, sizeof words);
    return static_cast<std::size_t>(words[0] * 0x9E3779B97F4A7C15ull ^ words[1]);
}

}  // namespace platform::com

int StringFromGUID2(REFGUID guid, LPWSTR out, int capacity) {
    const std::u16string text = platform::com::GuidToString(guid);
    // The capacity must hold the 38 units plus the terminator (39); anything smaller writes
    // nothing and answers 0.
    if (!out || capacity < static_cast<int>(text.size()) + 1) return 0;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return static_cast<int>(text.size()) + 1;
}

HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid) {
    if (!clsid) return E_INVALIDARG;
    // A null text is reported as a bad string, and *clsid is left untouched on every failure.
    const auto guid = text ? platform::com::GuidFromString(text) : std::nullopt;
    if (!guid) return CO_E_CLASSSTRING;
    *clsid = *guid;
    return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    *text = nullptr;
    const std::u16string form = platform::com::GuidToString(clsid);
    // The caller frees the result with CoTaskMemFree; on allocation failure *text stays null.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((form.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, form.c_str(), (form.size() + 1) * sizeof(OLECHAR));
    *text = out;
    return S_OK;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) {
    return StringFromCLSID(iid, text);
}
