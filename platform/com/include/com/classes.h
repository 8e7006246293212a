// Class objects and in-process servers. CoCreateInstance and CoGetClassObject find a class
// first among the classes registered as built in (RegisterBuiltinClass), then through the
// registry store: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32's default value names the
// server's shared library, which is loaded once per process and kept loaded, and whose
// DllGetClassObject answers the class object. A class the registry does not name is asked of
// the platform's own server libraries (libplatform_dshow.so: the graph manager, the system
// clock, the memory allocator, the stock renderers), loaded on first need like any server, so
// a program finds them whichever libraries it happens to link. Safe from any thread.
#pragma once

#include <string>

#include "com/guid.h"
#include "com/unknown.h"
#include "win32/types.h"

// Creation contexts. Only in-process servers exist here; a request without
// CLSCTX_INPROC_SERVER finds no class.
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL \
    (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define REGDB_E_READREGDB static_cast<HRESULT>(0x80040150u)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111u)
#define CO_E_ERRORINDLL static_cast<HRESULT>(0x800401F9u)
#define CO_E_DLLNOTFOUND static_cast<HRESULT>(0x800401F8u)
#define SELFREG_E_CLASS static_cast<HRESULT>(0x80040201u)

// {4FCBB3D8-CB66-49A5-8413-4DB127D83430}
inline constexpr IID IID_IClassFactory = {
    0x4FCBB3D8, 0xCB66, 0x49A5, {0x84, 0x13, 0x4D, 0xB1, 0x27, 0xD8, 0x34, 0x30}};

// The class object of one class: makes its instances.
struct IClassFactory : public IUnknown {
    // `outer` aggregates the new object (then `riid` must be IID_IUnknown).
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                                     void** object) = 0;
    // TRUE keeps the server loaded; FALSE undoes one earlier TRUE.
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

  protected:
    ~IClassFactory() = default;
};
using LPCLASSFACTORY = IClassFactory*;

// REGDB_E_CLASSNOTREG when the class is neither built in nor registered (or `context` has no
// in-process server); CO_E_DLLNOTFOUND when the registered library cannot be loaded;
// CO_E_ERRORINDLL when it has no DllGetClassObject; otherwise what the server answers
// (CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE, ...).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID server_info, REFIID riid,
                         LPVOID* object);
// CoGetClassObject for IClassFactory, then IClassFactory::CreateInstance. *object is NULL on
// every failure.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid,
                         LPVOID* object);

// The entry points of an in-process server library, found by these names.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID riid, LPVOID* object);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTERSERVER = HRESULT (*)();

namespace platform::com {

// Makes an instance of a built-in class: `outer` and `riid` as for IClassFactory::CreateInstance.
using BuiltinCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** object);

// Makes a class of a platform library creatable without the registry. A later registration of
// the same class replaces the earlier one; a built-in class wins over a registered server.
void RegisterBuiltinClass(REFCLSID clsid, BuiltinCreator creator);
void UnregisterBuiltinClass(REFCLSID clsid);

// The class object (IClassFactory) whose instances `creator` makes, for `riid`: what a platform
// server library's DllGetClassObject answers for its classes.
HRESULT BuiltinClassObject(BuiltinCreator creator, REFIID riid, void** object);

// The registry keys of an in-process server's class, as DllRegisterServer writes them:
// CLSID\{clsid} (default value: the class's name) and its InprocServer32 key (default value:
// the library's full path, ThreadingModel "Both"). Answers S_OK or SELFREG_E_CLASS.
HRESULT RegisterInprocServer(REFCLSID clsid, LPCWSTR name, LPCWSTR library_path);
// Removes CLSID\{clsid} with everything below it; S_OK also when it was not there.
HRESULT UnregisterInprocServer(REFCLSID clsid);

// The full path of the shared library that holds `address` (a function or object of it), in
// UTF-16; empty when no loaded module holds it. A server's DllRegisterServer names itself so.
std::u16string ModulePathOf(const void* address);

}  // namespace platform::com
