// A minimal in-process server for the COM tests: one class, CLSID_TestObject, whose instances
// answer ITestValue; registration through the platform's server keys.
#include <atomic>

#include "com/classes.h"
#include "com/object.h"
#include "test_server.h"

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

class TestObject final : public platform::com::RefCounted<ITestValue> {
  public:
    TestObject() { ++g_objects; }
    ~TestObject() override { --g_objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_ITestValue, object);
    }
    LONG STDMETHODCALLTYPE Value() override { return 42; }
    LONG STDMETHODCALLTYPE LiveObjects() override { return g_objects.load(); }
};

class Factory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* created = new TestObject;
        const HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};
Factory g_factory;

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_TestObject) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}

extern "C" HRESULT DllCanUnloadNow() {
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT DllRegisterServer() {
    const std::u16string path =
        platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    return platform::com::RegisterInprocServer(CLSID_TestObject, u"COM test object", path.c_str());
}

extern "C" HRESULT DllUnregisterServer() {
    return platform::com::UnregisterInprocServer(CLSID_TestObject);
}
