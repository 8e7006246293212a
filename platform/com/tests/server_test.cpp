// Class objects and in-process servers: the registry round trip through the registration tool,
// the answers of CoCreateInstance for every way a lookup fails, built-in classes, and the
// server library loaded once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "com/com.h"
#include "dshow/guids.h"
#include "test_server.h"
#include "testing/temp_registry.h"
#include "win32/clock.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

using testing_support::TempRegistry;

// Runs the registration tool on the test server against `registry`.
int RunTool(const TempRegistry& registry, const std::string& options) {
    // The variable points the tool's process at this test's temporary registry file; the tool and
    // library paths are single-quoted for the shell.
    const std::string command = "ZKV_REGISTRY_PATH='" + registry.path().string() + "' '" +
                                REGSVR_TOOL + "' " + options + " '" + COM_TEST_SERVER + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status; -1 stands for a tool that did not exit normally, e.g. one
    // killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::u16string ReadString(HKEY root, const std::u16string& path, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<none>";
    WCHAR buffer[1024] = {};
    // One WCHAR is kept back from the zeroed buffer so the string read stays terminated; a null
    // name reads the key's default value.
    DWORD size = sizeof buffer - sizeof(WCHAR);
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::u16string(buffer) : u"<none>";
}

// The defaults are the plain case: no aggregation, an in-process server and ITestValue.
HRESULT Create(REFCLSID clsid, ITestValue** object, IUnknown* outer = nullptr,
               DWORD context = CLSCTX_INPROC_SERVER, REFIID iid = IID_ITestValue) {
    return CoCreateInstance(clsid, outer, context, iid, reinterpret_cast<void**>(object));
}

TEST(ComServers, RegistrationToolRoundTrip) {
    TempRegistry registry;
    // Starts at a non-null value so the check below proves the failed call wrote null rather than
    // leaving the pointer alone.
    ITestValue* object = reinterpret_cast<ITestValue*>(1);
    EXPECT_EQ(Create(CLSID_TestObject, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    // "-s" registers without printing; the tool runs in its own process, so only the shared
    // registry file carries the result back.
    ASSERT_EQ(RunTool(registry, "-s"), 0);
    const std::u16string class_key = u"CLSID\\" + platform::com::GuidToString(CLSID_TestObject);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, class_key, nullptr), u"COM test object");
    // The registered path is the library's absolute, normalised path, as written by
    // DllRegisterServer through ModulePathOf.
    EXPECT_EQ(platform::Utf16ToUtf8(
                  ReadString(HKEY_CLASSES_ROOT, class_key + u"\\InprocServer32", nullptr)),
              std::filesystem::absolute(COM_TEST_SERVER).lexically_normal().string());
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, class_key + u"\\InprocServer32", u"ThreadingModel"),
              u"Both");

    ASSERT_EQ(Create(CLSID_TestObject, &object), S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Value(), 42);
    object->Release();

    // "-u -s" unregisters; the class key must be gone and creation must fail as before
    // registration.
    ASSERT_EQ(RunTool(registry, "-u -s"), 0);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, class_key, nullptr), u"<none>");
    EXPECT_EQ(Create(CLSID_TestObject, &object), REGDB_E_CLASSNOTREG);
}

TEST(ComServers, RegistrationToolReportsBadArguments) {
    TempRegistry registry;
    // An unknown option is a usage error (2); a library that cannot be loaded is a failure (1),
    // with stderr silenced.
    EXPECT_EQ(RunTool(registry, "-x"), 2);
    const std::string command = "ZKV_REGISTRY_PATH='" + registry.path().string() + "' '" +
                                REGSVR_TOOL + "' -s /nonexistent/library.so 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
}

TEST(ComServers, RegistrationToolCallsDllInstallAroundTheServerEntries) {
    const std::u16string calls_key = kCallsKey;
    // Reads the noted calls and then deletes the key, so the next case starts with no calls noted.
    const auto calls = [&] {
        const std::u16string text = ReadString(HKEY_CLASSES_ROOT, calls_key, u"Calls");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, calls_key.c_str());
        return text;
    };
    struct Case {
        std::string options;
        int status;
        std::u16string calls;
    };
    // The tool's order, traced: with -i an install follows the registration, with -u the uninstall
    // comes first, -n leaves the server entry out; "-u -s -i:fail" stops after the failed
    // uninstall, so unregister is never noted; "-n" without "-i" is a usage error, and nothing is
    // called.
    const Case cases[] = {
        {"-s", 0, u"register;"},
        {"-s -i:.MPG,.mp4", 0, u"register;install(.MPG,.mp4);"},
        {"-s -i", 0, u"register;install();"},
        {"-s -n -i:x", 0, u"install(x);"},
        {"-u -s -i:x", 0, u"uninstall(x);unregister;"},
        {"-u -s -n -i:x", 0, u"uninstall(x);"},
        // A failed install is reported; an uninstall that fails stops before the unregistration.
        {"-s -i:fail 2>/dev/null", 1, u"register;install(fail);"},
        {"-u -s -i:fail 2>/dev/null", 1, u"uninstall(fail);"},
        {"-n -s 2>/dev/null", 2, u"<none>"},
    };
    for (const Case& c : cases) {
        // A fresh registry per case keeps one case's registrations out of the next.
        TempRegistry registry;
        EXPECT_EQ(RunTool(registry, c.options), c.status) << c.options;
        EXPECT_EQ(platform::Utf16ToUtf8(calls()), platform::Utf16ToUtf8(c.calls)) << c.options;
    }
}

TEST(ComServers, FailedLookupsAnswerAsWindowsDoes) {
    TempRegistry registry;
    ASSERT_EQ(
        platform::com::RegisterInprocServer(
            CLSID_TestObject, u"test",
            platform::Utf8ToUtf16(std::filesystem::absolute(COM_TEST_SERVER).string()).c_str()),
        S_OK);
    // Another class in the same library, which the library does not serve.
    const CLSID unserved = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    // Registered to a path that does not exist, so loading fails.
    const CLSID missing_library = {0x11111111, 0x2222, 0x3333, {5, 5, 5, 5, 5, 5, 5, 5}};
    // Registered to the library holding GetTickCount, which loads but exports no
    // DllGetClassObject.
    const CLSID no_entry_point = {0x11111111, 0x2222, 0x3333, {6, 6, 6, 6, 6, 6, 6, 6}};
    // Never written to the registry at all.
    const CLSID never_registered = {0x11111111, 0x2222, 0x3333, {7, 7, 7, 7, 7, 7, 7, 7}};
    ASSERT_EQ(
        platform::com::RegisterInprocServer(
            unserved, u"x",
            platform::Utf8ToUtf16(std::filesystem::absolute(COM_TEST_SERVER).string()).c_str()),
        S_OK);
    ASSERT_EQ(platform::com::RegisterInprocServer(missing_library, u"x", u"/nonexistent/lib.so"),
              S_OK);
    const std::u16string win32_library =
        platform::com::ModulePathOf(reinterpret_cast<const void*>(&GetTickCount));
    ASSERT_FALSE(win32_library.empty());
    ASSERT_EQ(platform::com::RegisterInprocServer(no_entry_point, u"x", win32_library.c_str()),
              S_OK);

    struct Case {
        const char* what;
        const CLSID* clsid;
        DWORD context;
        const IID* iid;
        bool aggregate;
        HRESULT result;
    };
    const Case cases[] = {
        {"served", &CLSID_TestObject, CLSCTX_ALL, &IID_ITestValue, false, S_OK},
        {"never registered", &never_registered, CLSCTX_INPROC_SERVER, &IID_ITestValue, false,
         REGDB_E_CLASSNOTREG},
        {"no in-process context", &CLSID_TestObject, CLSCTX_LOCAL_SERVER, &IID_ITestValue, false,
         REGDB_E_CLASSNOTREG},
        {"library missing", &missing_library, CLSCTX_INPROC_SERVER, &IID_ITestValue, false,
         CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", &no_entry_point, CLSCTX_INPROC_SERVER, &IID_ITestValue, false,
         CO_E_ERRORINDLL},
        {"class not served", &unserved, CLSCTX_INPROC_SERVER, &IID_ITestValue, false,
         CLASS_E_CLASSNOTAVAILABLE},
        {"interface not answered", &CLSID_TestObject, CLSCTX_INPROC_SERVER, &IID_IClassFactory,
         false, E_NOINTERFACE},
        {"aggregation refused", &CLSID_TestObject, CLSCTX_INPROC_SERVER, &IID_IUnknown, true,
         CLASS_E_NOAGGREGATION},
    };
    for (const auto& c : cases) {
        ITestValue* object = reinterpret_cast<ITestValue*>(1);
        // Any non-null pointer will do: the test factory refuses aggregation before it touches the
        // outer object.
        IUnknown* outer = c.aggregate ? reinterpret_cast<IUnknown*>(&registry) : nullptr;
        EXPECT_EQ(Create(*c.clsid, &object, outer, c.context, *c.iid), c.result) << c.what;
        if (SUCCEEDED(c.result)) {
            ASSERT_NE(object, nullptr) << c.what;
            object->Release();
        } else {
            EXPECT_EQ(object, nullptr) << c.what;
        }
    }
    // A null result pointer is refused with E_POINTER.
    EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_ALL, IID_ITestValue, nullptr),
              E_POINTER);
}

TEST(ComServers, TheLibraryIsLoadedOnceAndKnowsWhenItCanUnload) {
    TempRegistry registry;
    const std::u16string path =
        platform::Utf8ToUtf16(std::filesystem::absolute(COM_TEST_SERVER).string());
    ASSERT_EQ(platform::com::RegisterInprocServer(CLSID_TestObject, u"test", path.c_str()), S_OK);
    ITestValue* first = nullptr;
    ITestValue* second = nullptr;
    ASSERT_EQ(Create(CLSID_TestObject, &first), S_OK);
    // Both creations go through the same loaded library, so its instance count reads 2.
    ASSERT_EQ(Create(CLSID_TestObject, &second), S_OK);
    // Both objects count in one copy of the library's state.
    EXPECT_EQ(second->LiveObjects(), 2);

    // The library is already loaded by the creations above; its own DllCanUnloadNow is called
    // directly to read its counters.
    HMODULE module = GetModuleHandleW(path.c_str());
    ASSERT_NE(module, nullptr);
    const auto can_unload = reinterpret_cast<LPFNCANUNLOADNOW>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(can_unload, nullptr);
    // S_FALSE while two instances live; S_OK once both are released.
    EXPECT_EQ(can_unload(), S_FALSE);
    first->Release();
    second->Release();
    EXPECT_EQ(can_unload(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // A server lock alone keeps the library from unloading, with no instance alive.
    factory->LockServer(TRUE);
    EXPECT_EQ(can_unload(), S_FALSE);
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(can_unload(), S_OK);
}

// A built-in class that counts its instances.
struct Builtin final : public IUnknown {
    // Instances alive now; the test checks it returns to 0 after the last Release.
    static inline int live = 0;
    // The outer object passed to the latest Create, so the test can see aggregation reaching the
    // creator.
    static inline IUnknown* last_outer = nullptr;
    Builtin() { ++live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        // Answers IUnknown alone; any other interface gets E_NOINTERFACE and a null pointer.
        if (riid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references;
        // The last reference deletes the instance and takes it off the live count.
        if (left == 0) {
            --live;
            delete this;
        }
        return left;
    }
    static HRESULT Create(IUnknown* outer, REFIID riid, void** object) {
        last_outer = outer;
        auto* created = new Builtin;
        const HRESULT hr = created->QueryInterface(riid, object);
        // Drops the creation reference; after a failed query this deletes the instance, so live
        // goes back to where it was.
        created->Release();
        return hr;
    }
    // The creation reference, which Create drops after QueryInterface.
    ULONG references = 1;
};

TEST(ComServers, BuiltInClassesNeedNoRegistryAndWinOverIt) {
    TempRegistry registry;
    const CLSID clsid = {0x22222222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Registered as a server that does not exist: only the built-in class can answer.
    ASSERT_EQ(platform::com::RegisterInprocServer(clsid, u"x", u"/nonexistent/lib.so"), S_OK);
    platform::com::RegisterBuiltinClass(clsid, &Builtin::Create);
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_EQ(Builtin::live, 1);
    object->Release();
    EXPECT_EQ(Builtin::live, 0);

    // An aggregating caller must ask for IUnknown; the creator sees the outer object.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&registry);
    // Aggregation with any interface other than IUnknown is refused with E_NOINTERFACE.
    EXPECT_EQ(CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void**>(&object)),
              E_NOINTERFACE);
    ASSERT_EQ(CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_EQ(Builtin::last_outer, outer);
    object->Release();

    platform::com::UnregisterBuiltinClass(clsid);
    // With the built-in class gone and the registry entry removed, nothing answers the class any
    // more.
    ASSERT_EQ(platform::com::UnregisterInprocServer(clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    // Unregistering a class that is not registered still succeeds.
    EXPECT_EQ(platform::com::UnregisterInprocServer(clsid), S_OK);  // already gone
}

// This program links the COM layer alone, so the media platform's library is not loaded until
// one of its classes is asked for; an empty registry names none of them.
TEST(ComServers, ThePlatformsOwnClassesAreFoundWithoutLinkingOrRegisteringTheirLibrary) {
    TempRegistry registry;
    const struct {
        const char* name;
        const CLSID* clsid;
    } classes[] = {
        {"graph manager", &CLSID_FilterGraph},
        {"system clock", &CLSID_SystemClock},
        {"memory allocator", &CLSID_MemoryAllocator},
        {"video mixing renderer", &CLSID_VideoMixingRenderer},
        {"audio renderer", &CLSID_DSoundRender},
    };
    for (const auto& entry : classes) {
        // Labels any failure inside the loop with the class being tried.
        SCOPED_TRACE(entry.name);
        IUnknown* object = nullptr;
        ASSERT_EQ(CoCreateInstance(*entry.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        ASSERT_NE(object, nullptr);
        object->Release();
        IClassFactory* factory = nullptr;
        // The platform's classes also hand out class objects, in any context.
        ASSERT_EQ(CoGetClassObject(*entry.clsid, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        factory->Release();
    }
    // The lookups above have loaded the media platform's library into this process.
    EXPECT_NE(GetModuleHandleW(u"libplatform_dshow.so"), nullptr);
    // A class that neither the registry nor the platform knows stays unregistered.
    const CLSID unknown = {0x5A5A5A5A, 0x1111, 0x2222, {9, 8, 7, 6, 5, 4, 3, 2}};
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
}

TEST(ComServers, ModulePathsNameTheLibraryOfAnAddress) {
    const std::u16string win32 =
        platform::com::ModulePathOf(reinterpret_cast<const void*>(&GetTickCount));
    EXPECT_NE(win32.find(u"libplatform_win32"), std::u16string::npos);
    // An address inside no library, here null, gives an empty path.
    EXPECT_TRUE(platform::com::ModulePathOf(nullptr).empty());
}

}  // namespace
