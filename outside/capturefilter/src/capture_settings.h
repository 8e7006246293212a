// The capture filter's settings: DWORD values in the registry under the current user's key
// "Software\ZKV\CaptureFilter\Board<n>\<section>", so a user or a test sets them before the
// graph is built.
// Safe from any thread (the registry is).
#pragma once

#include "win32/types.h"

namespace capturefilter {

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a value that is not set; *value is then untouched.
HRESULT ReadCaptureSetting(DWORD board, LPCWSTR section, LPCWSTR name, DWORD* value);
HRESULT WriteCaptureSetting(DWORD board, LPCWSTR section, LPCWSTR name, DWORD value);
// The value, or `fallback` when it cannot be read.
DWORD CaptureSettingOr(DWORD board, LPCWSTR section, LPCWSTR name, DWORD fallback);

}  // namespace capturefilter
