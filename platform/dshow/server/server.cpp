// The class objects and entry points of one filter library (compiled into each library).
#include "dshow/server.h"

#include <atomic>
#include <new>

#include "com/classes.h"
#include "com/object.h"
#include "win32/module.h"

namespace {

// g_objects counts live objects made by this library's class factories (CountedCreate adds each
// one through CountIn), and g_locks is LockServer(TRUE) calls minus LockServer(FALSE) calls;
// DllCanUnloadNow answers S_OK only while both are zero.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// The template whose object this thread's class factory is making.
thread_local const CFactoryTemplate* t_creating = nullptr;

// The object joins the library's count as soon as it exists.
CUnknown* CountedCreate(LPUNKNOWN outer, HRESULT* result) {
    // CountedCreate is handed on as a plain function pointer, so the template to build from
    // reaches it through the thread-local that CreateInstance sets just before the call.
    CUnknown* made = t_creating->m_lpfnNew(outer, result);
    // A failed creation returns null and is not counted.
    if (made) made->CountIn(&g_objects);
    return made;
}

// DllGetClassObject makes one factory for each request, bound to the template whose class ID
// matched; AddRef and Release come from the RefCounted base, and this class adds only the factory
// methods.
class CClassFactory final : public platform::com::RefCounted<IClassFactory> {
  public:
    explicit CClassFactory(const CFactoryTemplate* entry) : template_(entry) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        // Answer comes from the RefCounted base and decides which IIDs this factory gives out,
        // given IID_IClassFactory as its own interface.
        return Answer(riid, IID_IClassFactory, object);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        // The template is set before the call and cleared after it on the same thread, and because
        // the variable is thread_local, factories creating objects on other threads do not see
        // each other's template.
        t_creating = template_;
        const HRESULT hr = platform::dshow::CreateComObject(&CountedCreate, outer, riid, object);
        t_creating = nullptr;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }

  private:
    const CFactoryTemplate* template_;
};

}  // namespace

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The class object can be asked only for IUnknown or IClassFactory; any other IID fails before
    // a factory is allocated.
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i) {
        // The first template with a matching class ID wins, and later entries with the same ID are
        // never reached.
        if (!g_Templates[i].IsClassID(clsid)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (!factory) return E_OUTOFMEMORY;
        *object = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow() {
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Each template's init hook runs once with true on process attach and once with false on
    // detach; thread attach and detach are ignored.
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH) {
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(reason == DLL_PROCESS_ATTACH, g_Templates[i].m_ClsID);
    }
    return TRUE;
}

HRESULT AMovieDllRegisterServer2(BOOL do_register) {
    const std::u16string path =
        platform::com::ModulePathOf(reinterpret_cast<const void*>(&AMovieDllRegisterServer2));
    // The path is looked up from the address of this function, so it names the library this code
    // is linked into; if the path is empty, nothing is registered.
    if (path.empty()) return E_FAIL;
    HRESULT result = S_OK;
    // note keeps only the first failure, and the loop goes on so that every template is still
    // tried; for example, if template 0 fails with E_ACCESSDENIED and template 1 fails with
    // E_FAIL, E_ACCESSDENIED is returned.
    auto note = [&result](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    };
    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate& entry = g_Templates[i];
        if (do_register) {
            note(platform::com::RegisterInprocServer(*entry.m_ClsID, entry.m_Name, path.c_str()));
            if (entry.m_pAMovieSetup_Filter)
                note(platform::dshow::RegisterFilterSetup(*entry.m_pAMovieSetup_Filter));
        } else {
            // Unregistration runs in the reverse order of registration: it removes the filter
            // setup first, then the COM server entry.
            if (entry.m_pAMovieSetup_Filter)
                note(platform::dshow::UnregisterFilterSetup(*entry.m_ClsID));
            note(platform::com::UnregisterInprocServer(*entry.m_ClsID));
        }
    }
    return result;
}

// Weak: a library's own definitions, where it has them, are the ones linked.
__attribute__((weak)) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

__attribute__((weak)) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}

long ServerObjectCount() {
    return g_objects;
}

long ServerLockCount() {
    return g_locks;
}
