// UTF-16 strings and their conversions, and the code-page calls of the platform. The ANSI code
// page of this platform is UTF-8 (CP_ACP and CP_UTF8 convert alike): file names, registry strings
// and texts round-trip for every character, and the ASCII texts the kit builds byte by byte
// (clock text, month and weekday names) stay one byte per character. Bytes that are not UTF-8,
// such as double-byte characters of a legacy code page, become U+FFFD one byte at a time and
// never swallow the valid text around them.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

#define CP_ACP 0u
#define CP_UTF8 65001u

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int text_length, LPWSTR out,
                        int out_capacity);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int text_length, LPSTR out,
                        int out_capacity, LPCSTR default_char, BOOL* used_default);

namespace platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Length of a NUL-terminated UTF-16 string.
std::size_t WideLength(const WCHAR* text);

}  // namespace platform
