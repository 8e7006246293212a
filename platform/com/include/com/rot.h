// The Running Object Table: a process-wide list of running objects under monikers, so that a
// debugging tool (or a test) can find them. The table holds a reference on every registered
// object until its entry is revoked. Item monikers are the only monikers: a delimiter and an
// item name, displayed as their concatenation. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "com/guid.h"
#include "com/unknown.h"
#include "win32/types.h"

#define MK_E_UNAVAILABLE static_cast<HRESULT>(0x800401E3u)
#define MK_S_MONIKERALREADYREGISTERED static_cast<HRESULT>(0x000401E7u)
#define ROTFLAGS_REGISTRATIONKEEPSALIVE 0x1u
#define ROTFLAGS_ALLOWANYCLIENT 0x2u

// {A4A0BE2D-7518-4D5B-B5BF-6FB84F282F53}
inline constexpr IID IID_IMoniker = {
    0xA4A0BE2D, 0x7518, 0x4D5B, {0xB5, 0xBF, 0x6F, 0xB8, 0x4F, 0x28, 0x2F, 0x53}};
// {55FA601C-36B4-406E-954B-1C465C73AE1C}
inline constexpr IID IID_IRunningObjectTable = {
    0x55FA601C, 0x36B4, 0x406E, {0x95, 0x4B, 0x1C, 0x46, 0x5C, 0x73, 0xAE, 0x1C}};

struct IBindCtx;  // no binding contexts exist; the parameters that take one accept NULL

// A name of an object.
struct IMoniker : public IUnknown {
    // The display name in task memory (free it with CoTaskMemFree).
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* context, IMoniker* left,
                                                     LPOLESTR* name) = 0;
    // S_OK when `other` names the same object (item names compare case-insensitively), else
    // S_FALSE.
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) = 0;
    virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) = 0;

  protected:
    ~IMoniker() = default;
};
using LPMONIKER = IMoniker*;

struct IRunningObjectTable : public IUnknown {
    // Registers `object` under `name` and answers a cookie that is never 0. A name already in
    // the table is registered again and answered with MK_S_MONIKERALREADYREGISTERED.
    virtual HRESULT STDMETHODCALLTYPE Register(DWORD flags, IUnknown* object, IMoniker* name,
                                               DWORD* cookie) = 0;
    // E_INVALIDARG for a cookie that is not in the table.
    virtual HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) = 0;
    // S_OK when an object runs under the name, else S_FALSE.
    virtual HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) = 0;
    // The object (with a reference) or MK_E_UNAVAILABLE.
    virtual HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) = 0;

  protected:
    ~IRunningObjectTable() = default;
};
using LPRUNNINGOBJECTTABLE = IRunningObjectTable*;

// `reserved` must be 0 (E_INVALIDARG otherwise).
HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* table);
// An item moniker displayed as `delimiter` followed by `item`.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, LPMONIKER* moniker);

namespace platform::com {

// Test view: the table's entries in the order they were registered.
struct RunningObjectEntry {
    DWORD cookie;
    std::u16string display_name;
    IUnknown* object;  // not a reference: valid while the entry stands
};
std::vector<RunningObjectEntry> RunningObjects();

}  // namespace platform::com
