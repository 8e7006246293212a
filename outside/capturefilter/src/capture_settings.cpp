/*
 * Keeps the filter's DWORD settings as REG_DWORD values under HKEY_CURRENT_USER, one key per board
 * and section. Writing creates the key when it is missing; reading only opens it and accepts
 * nothing but a four-byte REG_DWORD. CaptureSettingOr turns every read failure into the fallback.
 */
#include "capture_settings.h"

#include <string>

#include "win32/registry.h"
#include "win32/strings.h"

namespace capturefilter {
namespace {

std::u16string KeyPath(DWORD board, LPCWSTR section) {
    // Board 3 with section "Capture" gives Software\ZKV\CaptureFilter\Board3\Capture; the board
    // number is written in decimal.
    return u"Software\\ZKV\\CaptureFilter\\Board" + platform::Utf8ToUtf16(std::to_string(board)) +
           u"\\" + std::u16string(section);
}

}  // namespace

HRESULT ReadCaptureSetting(DWORD board, LPCWSTR section, LPCWSTR name, DWORD* value) {
    if (!value || !section || !name) return E_POINTER;
    HKEY key = nullptr;
    LSTATUS status =
        RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath(board, section).c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    DWORD type = 0, read = 0, size = sizeof(read);
    status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
    // Closed before the status check, so the key is released on the failing path as well as the
    // good one.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    // A value of another type or size fails here and leaves *value as it was.
    if (type != REG_DWORD || size != sizeof(read)) return HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);
    *value = read;
    return S_OK;
}

HRESULT WriteCaptureSetting(DWORD board, LPCWSTR section, LPCWSTR name, DWORD value) {
    if (!section || !name) return E_POINTER;
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath(board, section).c_str(), 0, nullptr,
                                     0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof(value));
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(status);
}

DWORD CaptureSettingOr(DWORD board, LPCWSTR section, LPCWSTR name, DWORD fallback) {
    DWORD value = fallback;
    // The result is ignored on purpose: value is written only on success, so any failure leaves
    // the fallback in place.
    ReadCaptureSetting(board, section, name, &value);
    return value;
}

}  // namespace capturefilter
