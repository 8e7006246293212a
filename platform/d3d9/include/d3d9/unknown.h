// The root COM interface, for the platform areas that hand out reference-counted interfaces.
// Guarded so that one definition wins when several areas declare it; the COM area's header
// defines ZKV_IUNKNOWN_DECLARED as well.
#pragma once

#include "win32/types.h"

#ifndef ZKV_IUNKNOWN_DECLARED
#define ZKV_IUNKNOWN_DECLARED

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

  protected:
    ~IUnknown() = default;  // objects go through Release, never delete
};
using LPUNKNOWN = IUnknown*;

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#endif  // ZKV_IUNKNOWN_DECLARED
