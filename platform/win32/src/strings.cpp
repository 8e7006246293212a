// UTF-8 and UTF-16 conversions; invalid sequences become U+FFFD.
#include "win32/strings.h"

#include <cstring>

namespace platform {

namespace {

// Code points from 0x10000 upward become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
// 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The byte count follows the range of cp: U+00E9 becomes 0xC0 | 0x3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // UTF-16 output never has more units than the input has bytes: each sequence, or each rejected
    // byte, yields one unit, and only four-byte sequences yield two.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t cp;
        if (lead < 0x80) {
            extra = 0, cp = lead;
        } else if ((lead >> 5) == 0x6) {
            extra = 1, cp = lead & 0x1F;
        } else if ((lead >> 4) == 0xE) {
            extra = 2, cp = lead & 0x0F;
        } else if ((lead >> 3) == 0x1E) {
            extra = 3, cp = lead & 0x07;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // The last continuation byte must lie inside the text, so a truncated "\xE2\x82" at the
        // end is rejected.
        bool ok = i + extra < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and
        // encoded surrogates.
        if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            // Only the lead byte is consumed, so the bytes after it are examined again as new
            // sequences: E2 41 gives U+FFFD and then 'A'.
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += extra + 1;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone surrogate becomes U+FFFD, which is written as three bytes.
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// The text must be NUL-terminated; the count excludes the terminator.
std::size_t WideLength(const WCHAR* text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace platform

// Both calls follow the Windows contract: a length of -1 means NUL-terminated and the result
// counts the terminator; a capacity of 0 asks for the size; a result that does not fit gives 0
// with ERROR_INSUFFICIENT_BUFFER.
#include "win32/kernel.h"

// The code page and flags are ignored; the input is always decoded as UTF-8.
int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int text_length, LPWSTR out, int capacity) {
    if (!text || text_length < -1 || capacity < 0 || (capacity > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is part of the converted text, so "hi" gives 3 units, the last being
    // 0.
    const std::size_t length = text_length == -1 ? std::strlen(text) + 1 : text_length;
    const std::u16string wide = platform::Utf8ToUtf16(std::string_view(text, length));
    // A capacity of 0 only reports the needed count and writes nothing.
    if (capacity == 0) return static_cast<int>(wide.size());
    if (wide.size() > static_cast<std::size_t>(capacity)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, wide.data(), wide.size() * sizeof(WCHAR));
    return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR text, int text_length, LPSTR out, int capacity, LPCSTR,
                        BOOL* used_default) {
    // Stays FALSE because unconvertible input becomes U+FFFD rather than the caller's default
    // character.
    if (used_default) *used_default = FALSE;
    if (!text || text_length < -1 || capacity < 0 || (capacity > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t length = text_length == -1 ? platform::WideLength(text) + 1 : text_length;
    const std::string narrow = platform::Utf16ToUtf8(std::u16string_view(text, length));
    if (capacity == 0) return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<std::size_t>(capacity)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}
