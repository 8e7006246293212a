// The in-process server part of a filter library: the library lists its classes in
// g_Templates (and g_cTemplates = TemplateCount(g_Templates)), links platform::dshow_server
// (compiled into each library, so its object count and module path are the library's own) and
// gets DllGetClassObject, DllCanUnloadNow and DllMain, and DllRegisterServer /
// DllUnregisterServer that call AMovieDllRegisterServer2(TRUE / FALSE), which writes or removes
// each class's keys (CLSID\{clsid}\InprocServer32 naming this library) and its filter mapper
// entry. A library that registers more (the recording reader's file extensions) defines those
// two itself: the server part's are weak, so the library's own take their place at link time.
#pragma once

#include <cstddef>

#include "dshow/builtin.h"
#include "dshow/registration.h"
#include "win32/types.h"

#define DSHOW_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

// One class of the library.
struct CFactoryTemplate {
    LPCWSTR m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;                       // may be NULL
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;  // NULL: no mapper entry

    BOOL IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
};

// Defined by the library.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The number of classes of a library's table, for g_cTemplates.
template <std::size_t N>
constexpr int TemplateCount(const CFactoryTemplate (&)[N]) {
    return static_cast<int>(N);
}

// Registers (TRUE) or unregisters (FALSE) every class of g_Templates: S_OK, or the first
// failure.
HRESULT AMovieDllRegisterServer2(BOOL do_register);

// The library's exports. The last two register or unregister g_Templates unless the library
// defines its own.
DSHOW_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object);
DSHOW_SERVER_EXPORT HRESULT DllCanUnloadNow();
DSHOW_SERVER_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
DSHOW_SERVER_EXPORT HRESULT DllRegisterServer();
DSHOW_SERVER_EXPORT HRESULT DllUnregisterServer();

// Objects of the library alive now, and class-object locks held (DllCanUnloadNow is S_OK when
// both are 0).
long ServerObjectCount();
long ServerLockCount();
