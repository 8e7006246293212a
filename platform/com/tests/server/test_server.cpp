// A minimal in-process server for the COM tests: one class, CLSID_TestObject, whose instances
// answer ITestValue; registration through the platform's server keys. Each registration entry
// point notes its call in the registry (kCallsKey), so tests see which ones a tool called.
#include <atomic>
#include <string>

#include "com/classes.h"
#include "com/object.h"
#include "test_server.h"
#include "win32/registry.h"

namespace {

// Appends `call` and a ';' to the value "Calls" of kCallsKey.
void NoteCall(const std::u16string& call) {
    // Opens or creates kCallsKey on each call, so the first noted call also makes the key; if it
    // cannot be opened, the call goes unrecorded and the entry point still runs.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kCallsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    WCHAR text[512] = {};
    // One WCHAR of the zeroed buffer is kept back, so the text read stays terminated; a missing
    // value leaves the text empty.
    DWORD size = sizeof text - sizeof(WCHAR);
    if (RegQueryValueExW(key, u"Calls", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) !=
        ERROR_SUCCESS)
        text[0] = 0;
    // Each call adds one entry, e.g. "register;" plus "install(x)" gives "register;install(x);",
    // the form the tool test compares against.
    const std::u16string calls = std::u16string(text) + call + u";";
    RegSetValueExW(key, u"Calls", 0, REG_SZ, reinterpret_cast<const BYTE*>(calls.c_str()),
                   static_cast<DWORD>((calls.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

// Live TestObject instances and outstanding LockServer(TRUE) calls; DllCanUnloadNow needs both at
// zero.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

class TestObject final : public platform::com::RefCounted<ITestValue> {
  public:
    TestObject() { ++g_objects; }
    ~TestObject() override { --g_objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        // IID_ITestValue is the one interface named here, so asking an instance for
        // IID_IClassFactory gives E_NOINTERFACE, as the lookup test expects.
        return Answer(riid, IID_ITestValue, object);
    }
    LONG STDMETHODCALLTYPE Value() override { return 42; }
    LONG STDMETHODCALLTYPE LiveObjects() override { return g_objects.load(); }
};

// A single static factory: AddRef and Release return fixed numbers and never delete it, so handing
// out pointers to it costs nothing.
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
        // Refused before anything is created, so a refused aggregation changes no object count.
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* created = new TestObject;
        const HRESULT hr = created->QueryInterface(riid, object);
        // Drops the creation reference once QueryInterface has given the caller its own, so a
        // failed query leaves no object behind.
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
    // S_OK needs no live instances and no held server lock; the load-once test checks both counts.
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT DllRegisterServer() {
    NoteCall(u"register");
    const std::u16string path =
        platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    return platform::com::RegisterInprocServer(CLSID_TestObject, u"COM test object", path.c_str());
}

extern "C" HRESULT DllUnregisterServer() {
    NoteCall(u"unregister");
    return platform::com::UnregisterInprocServer(CLSID_TestObject);
}

// "fail" as the command line makes the call fail.
extern "C" HRESULT DllInstall(BOOL install, LPCWSTR command_line) {
    // A null command line is noted as "(null)", kept apart from an empty one, which "-i" alone
    // passes and which is noted as "install()".
    const std::u16string command = command_line ? command_line : u"(null)";
    NoteCall((install ? u"install(" : u"uninstall(") + command + u")");
    // The tool reports this failure with exit status 1.
    return command == u"fail" ? E_INVALIDARG : S_OK;
}
