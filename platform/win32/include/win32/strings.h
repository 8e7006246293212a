// UTF-16 strings and their conversions, and the code-page calls of the platform. The ANSI code
// page of this platform is UTF-8 (CP_ACP and CP_UTF8 convert alike).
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
