// The board SDK's formatted debugger line: a UTF-16 format in the manner of swprintf (%d %i %u
// %x %X %o %c %s %S %p %%, flags, width, precision, h/l/ll/I64 sizes; %s is a UTF-16 string and
// %S a narrow one), at most 1023 units, longer output cut. Any thread.
#pragma once

#include <cstdarg>
#include <string>

#include "win32/types.h"

namespace boardkit {

constexpr std::size_t kDebugPrintLimit = 1023;

// Formats into a string of at most `limit` units.
std::u16string FormatWide(std::size_t limit, const WCHAR* format, va_list args);
void DebugPrint(const WCHAR* format, ...);

}  // namespace boardkit
