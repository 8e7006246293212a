// IUnknown, the base of every COM interface: reference counting and interface lookup. Also the
// OLE string types and IPersist, which several interface families share.
#pragma once

#include "win32/types.h"

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

  protected:
    ~IUnknown() = default;  // objects end through Release
};
using LPUNKNOWN = IUnknown*;

// {7F37338A-E76A-4A65-B62A-D0A931DD99F6}
inline constexpr IID IID_IPersist = {
    0x7F37338A, 0xE76A, 0x4A65, {0xB6, 0x2A, 0xD0, 0xA9, 0x31, 0xDD, 0x99, 0xF6}};

// An object that can name its class.
struct IPersist : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;

  protected:
    ~IPersist() = default;
};
