// Object creation for class objects and built-in classes; the memory allocator is one.
#include "dshow/builtin.h"

#include "dshow/allocator.h"
#include "dshow/guids.h"

namespace platform::dshow {

HRESULT CreateComObject(LPFNNewCOMObject create, LPUNKNOWN outer, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!create) return E_UNEXPECTED;
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* created = create(outer, &hr);
    if (!created) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete created;
        return hr;
    }
    created->NonDelegatingAddRef();
    hr = created->NonDelegatingQueryInterface(riid, object);
    created->NonDelegatingRelease();
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

BuiltinClass::BuiltinClass(REFCLSID clsid, com::BuiltinCreator creator) : clsid_(clsid) {
    com::RegisterBuiltinClass(clsid, creator);
}

BuiltinClass::~BuiltinClass() {
    com::UnregisterBuiltinClass(clsid_);
}

}  // namespace platform::dshow

DSHOW_BUILTIN_CLASS(g_memory_allocator_class, CLSID_MemoryAllocator,
                    &CMemAllocator::CreateInstance);
