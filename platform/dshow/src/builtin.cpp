// The platform's class table and its class objects.
#include "dshow/builtin.h"

#include <iterator>

#include "dshow/allocator.h"
#include "dshow/guids.h"
#include "graph/filter_graph.h"
#include "graph/system_clock.h"
#include "renderers/audio_renderer.h"
#include "renderers/renderer_filter.h"
#include "renderers/video_renderer.h"

namespace platform::dshow {

namespace {

// Make binds an LPFNNewCOMObject creator as a template argument, so each creator becomes a
// distinct function with the com::BuiltinCreator signature that the class table can store as a
// plain pointer.
template <LPFNNewCOMObject create>
HRESULT Make(IUnknown* outer, REFIID riid, void** object) {
    return CreateComObject(create, outer, riid, object);
}

// One row of the class table: the address of a CLSID and the creator that builds an object of that
// class.
struct PlatformClass {
    const CLSID* clsid;
    com::BuiltinCreator create;
};

// PlatformClassCreator searches these rows in order and takes the first match. The filter graph
// and system clock creators already take (outer, riid, object); the others are wrapped by Make.
const PlatformClass kClasses[] = {
    {&CLSID_FilterGraph, &graph::CreateFilterGraphInstance},
    {&CLSID_SystemClock, &graph::CreateSystemClockInstance},
    {&CLSID_MemoryAllocator, &Make<&CMemAllocator::CreateInstance>},
    {&CLSID_VideoMixingRenderer, &Make<&renderers::CreateRenderer<renderers::VideoMixingRenderer>>},
    {&CLSID_DSoundRender, &Make<&renderers::CreateRenderer<renderers::DirectSoundRenderer>>},
};

}  // namespace

// Creates the object through `create`, then hands out the interface `riid` of it; `*object` is
// null on every failure path.
HRESULT CreateComObject(LPFNNewCOMObject create, LPUNKNOWN outer, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!create) return E_UNEXPECTED;
    // An aggregated object may only be asked for IUnknown, so any other riid with an outer object
    // is refused before anything is created.
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* created = create(outer, &hr);
    // A creator that returns null but leaves hr successful is reported as E_OUTOFMEMORY.
    if (!created) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // An object that was built but whose creator reported failure is deleted here and never handed
    // out.
    if (FAILED(hr)) {
        delete created;
        return hr;
    }
    // The AddRef/Release pair brackets the query so the object's count is raised while it answers;
    // afterwards the caller holds only what the query handed out.
    created->NonDelegatingAddRef();
    hr = created->NonDelegatingQueryInterface(riid, object);
    created->NonDelegatingRelease();
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

// Linear search of kClasses; nullptr for any CLSID not in the table.
com::BuiltinCreator PlatformClassCreator(REFCLSID clsid) {
    for (const PlatformClass& entry : kClasses)
        if (*entry.clsid == clsid) return entry.create;
    return nullptr;
}

}  // namespace platform::dshow

// The platform's classes' class objects; CLASS_E_CLASSNOTAVAILABLE for any other class.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID riid,
                                                                            LPVOID* object);

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    const platform::com::BuiltinCreator create = platform::dshow::PlatformClassCreator(clsid);
    if (!create) return CLASS_E_CLASSNOTAVAILABLE;
    return platform::com::BuiltinClassObject(create, riid, object);
}
