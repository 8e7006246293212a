// Objects of the base classes made through COM: the creation function every class object uses,
// and the platform's own classes. libplatform_dshow.so is the in-process server of the graph
// manager, the system clock, the memory allocator and the stock renderers: its DllGetClassObject
// answers them, and the COM layer asks it for any class the registry does not name, so a
// program finds them whether or not it linked this library.
#pragma once

#include "com/classes.h"
#include "dshow/unknown_base.h"

// Makes one object; reports failures through `result` (E_OUTOFMEMORY and NULL when it cannot
// be allocated).
using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN outer, HRESULT* result);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

namespace platform::dshow {

// Makes an object with `create` and answers its `riid` (an aggregated object must be asked for
// IID_IUnknown, and then answers its non-delegating IUnknown). A failed construction deletes
// the object again; *object is NULL on every failure.
HRESULT CreateComObject(LPFNNewCOMObject create, LPUNKNOWN outer, REFIID riid, void** object);

// The maker of the platform class `clsid`; NULL for a class that is not one of them. The
// library's DllGetClassObject (found by name, as every server's is) answers their class
// objects from it.
com::BuiltinCreator PlatformClassCreator(REFCLSID clsid);

}  // namespace platform::dshow
