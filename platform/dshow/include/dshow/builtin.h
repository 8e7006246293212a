// Objects of the base classes made through COM: the creation function every class object and
// built-in class uses, and the registration of a class built into platform/dshow (found by
// CoCreateInstance without the registry).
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

// A static object of this type makes a class of the library creatable while it is loaded.
class BuiltinClass {
  public:
    BuiltinClass(REFCLSID clsid, com::BuiltinCreator creator);
    ~BuiltinClass();
    BuiltinClass(const BuiltinClass&) = delete;
    BuiltinClass& operator=(const BuiltinClass&) = delete;

  private:
    CLSID clsid_;
};

}  // namespace platform::dshow

// Registers `function` (a LPFNNewCOMObject) as the built-in class `clsid`.
#define DSHOW_BUILTIN_CLASS(variable, clsid, function)                                \
    static ::platform::dshow::BuiltinClass variable(                                  \
        clsid, [](IUnknown* outer, REFIID riid, void** object) -> HRESULT {           \
            return ::platform::dshow::CreateComObject(function, outer, riid, object); \
        })
