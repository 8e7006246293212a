// A stand-in for the capture filter's configuration interface (ICaptureDeviceControl): settings
// and the device value that a test sets, answered to ReadSetting and GetDeviceValue, with a count
// of the reads. Give it to a TestSource with AnswerInterface, so the stream relay and the
// recording writer find it upstream. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "com/object.h"
#include "zkv/capture_device.h"

namespace testing_support::dshow {

class CaptureDeviceStub final : public platform::com::RefCounted<ICaptureDeviceControl> {
  public:
    static CaptureDeviceStub* Create();  // with one reference

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_ICaptureDeviceControl, object);
    }

    // A value of the "VEXALCONTROL" section; settings not set fail to read.
    void Set(const std::u16string& name, DWORD value);
    void Unset(const std::u16string& name);
    void SetDeviceValueOf(DWORD value);
    int Reads(const std::u16string& name);

    HRESULT STDMETHODCALLTYPE SetDeviceValue(DWORD code, DWORD value, DWORD, DWORD, DWORD) override;
    HRESULT STDMETHODCALLTYPE WriteSetting(DWORD value, LPCWSTR section, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetChannelCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE SetChannelStatus(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChannelStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeviceValue(DWORD code, DWORD* value, DWORD, DWORD,
                                             DWORD) override;
    HRESULT STDMETHODCALLTYPE ReadSetting(DWORD* value, LPCWSTR section, LPCWSTR name) override;

  private:
    CaptureDeviceStub() = default;
    std::mutex mutex_;
    std::map<std::u16string, DWORD> settings_;
    std::map<std::u16string, int> reads_;
    DWORD device_value_ = 0;
};

}  // namespace testing_support::dshow
