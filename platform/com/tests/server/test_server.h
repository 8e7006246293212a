// The class and interface of the COM tests' server library.
#pragma once

#include "com/unknown.h"

// {CB64F1F8-3D02-4EEB-B7B5-47FAC9419CF1}
inline constexpr CLSID CLSID_TestObject = {
    0xCB64F1F8, 0x3D02, 0x4EEB, {0xB7, 0xB5, 0x47, 0xFA, 0xC9, 0x41, 0x9C, 0xF1}};
// {ABFEA38C-B19F-47CB-A295-B479B6899F69}
inline constexpr IID IID_ITestValue = {
    0xABFEA38C, 0xB19F, 0x47CB, {0xA2, 0x95, 0xB4, 0x79, 0xB6, 0x89, 0x9F, 0x69}};

// Where the server's registration entry points note their calls (value "Calls").
inline constexpr char16_t kCallsKey[] = u"ZKV COM Test Calls";

struct ITestValue : public IUnknown {
    virtual LONG STDMETHODCALLTYPE Value() = 0;
    virtual LONG STDMETHODCALLTYPE LiveObjects() = 0;

  protected:
    ~ITestValue() = default;
};
