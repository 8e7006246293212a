/*
 * Keeps a map of named settings, one device value and per-name read counts behind one mutex, and
 * answers the configuration interface's calls from them. WriteSetting and SetDeviceValue go
 * through the public Set and SetDeviceValueOf, so a test and the code under test change the same
 * state.
 */
#include "testing/dshow/capture_device_stub.h"

namespace testing_support::dshow {

CaptureDeviceStub* CaptureDeviceStub::Create() {
    return new CaptureDeviceStub();
}

void CaptureDeviceStub::Set(const std::u16string& name, DWORD value) {
    std::lock_guard lock(mutex_);
    settings_[name] = value;
}

void CaptureDeviceStub::Unset(const std::u16string& name) {
    std::lock_guard lock(mutex_);
    settings_.erase(name);
}

void CaptureDeviceStub::SetDeviceValueOf(DWORD value) {
    std::lock_guard lock(mutex_);
    device_value_ = value;
}

int CaptureDeviceStub::Reads(const std::u16string& name) {
    std::lock_guard lock(mutex_);
    auto it = reads_.find(name);
    return it == reads_.end() ? 0 : it->second;
}

HRESULT CaptureDeviceStub::SetDeviceValue(DWORD code, DWORD value, DWORD, DWORD, DWORD) {
    // Only the board code is handled; any other code fails and leaves the stored value unchanged.
    if (code != kDeviceValueBoard) return E_INVALIDARG;
    SetDeviceValueOf(value);
    return S_OK;
}

HRESULT CaptureDeviceStub::WriteSetting(DWORD value, LPCWSTR section, LPCWSTR name) {
    if (!section || !name) return E_POINTER;
    if (std::u16string(section) != kCaptureSettingsSection) return E_INVALIDARG;
    Set(name, value);
    return S_OK;
}

HRESULT CaptureDeviceStub::GetChannelCount(DWORD* count) {
    if (!count) return E_POINTER;
    *count = 4;
    return S_OK;
}

HRESULT CaptureDeviceStub::GetDeviceValue(DWORD code, DWORD* value, DWORD, DWORD, DWORD) {
    if (!value) return E_POINTER;
    if (code != kDeviceValueBoard) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *value = device_value_;
    return S_OK;
}

HRESULT CaptureDeviceStub::ReadSetting(DWORD* value, LPCWSTR section, LPCWSTR name) {
    if (!value || !section || !name) return E_POINTER;
    std::lock_guard lock(mutex_);
    // The read is counted before the section is checked, so a read from another section or of an
    // unset name still raises Reads for that name.
    ++reads_[name];
    if (std::u16string(section) != kCaptureSettingsSection) return E_INVALIDARG;
    auto it = settings_.find(name);
    // An unset name reports a Win32 file-not-found error as an HRESULT and leaves *value
    // untouched.
    if (it == settings_.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *value = it->second;
    return S_OK;
}

}  // namespace testing_support::dshow
