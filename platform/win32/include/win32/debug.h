// Debugger output. Each OutputDebugString call is one entry, passed to the process-wide sink:
// silent by default, shown on standard error when ZKV_DEBUG_OUTPUT=stderr, captured by tests.
#pragma once

#include <functional>
#include <string_view>

#include "win32/types.h"

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
#define OutputDebugString OutputDebugStringW

namespace platform {

using DebugSink = std::function<void(std::string_view text)>;
// Installs a sink (texts arrive as UTF-8); an empty sink restores the default. Returns the
// previous sink.
DebugSink SetDebugSink(DebugSink sink);

}  // namespace platform
