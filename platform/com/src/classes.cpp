// Class lookup: built-in classes first, then in-process servers named by the registry store,
// then the platform's own server libraries (the graph manager's and the stock renderers'), which
// every process finds without a registration, as every machine has the system's. Each server
// library is loaded once and stays loaded for the life of the process, so class objects and
// instances never outlive their code.
#include "com/classes.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "com/guid.h"
#include "com/object.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

using platform::com::BuiltinCreator;

struct BuiltinTable {
    std::mutex mutex;
    std::unordered_map<GUID, BuiltinCreator, platform::com::GuidHash> creators;
};
BuiltinTable& Builtins() {
    static BuiltinTable table;
    return table;
}

BuiltinCreator FindBuiltin(REFCLSID clsid) {
    BuiltinTable& table = Builtins();
    std::lock_guard lock(table.mutex);
    const auto it = table.creators.find(clsid);
    return it == table.creators.end() ? nullptr : it->second;
}

// The class object of a built-in class.
class BuiltinFactory final : public platform::com::RefCounted<IClassFactory> {
  public:
    explicit BuiltinFactory(BuiltinCreator creator) : creator_(creator) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_IClassFactory, object);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer && riid != IID_IUnknown) return E_NOINTERFACE;
        return creator_(outer, riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    BuiltinCreator creator_;
};

std::u16string ServerKeyPath(REFCLSID clsid) {
    return u"CLSID\\" + platform::com::GuidToString(clsid) + u"\\InprocServer32";
}

// The registered library of the class; empty when the class has none.
std::u16string RegisteredServer(REFCLSID clsid) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ServerKeyPath(clsid).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return {};
    std::u16string path;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
        std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, 0);
        if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                             &size) == ERROR_SUCCESS)
            path.assign(buffer.data(), platform::WideLength(buffer.data()));
    }
    RegCloseKey(key);
    return path;
}

// Loads each server library once; a library's static initialisers may themselves create
// classes, so the lock is recursive.
HMODULE LoadServer(const std::u16string& path) {
    static std::recursive_mutex mutex;
    static std::map<std::u16string, HMODULE> loaded;
    std::lock_guard lock(mutex);
    const auto it = loaded.find(path);
    if (it != loaded.end()) return it->second;
    HMODULE module = LoadLibraryW(path.c_str());
    if (module) loaded.emplace(path, module);
    return module;
}

// The class object of `clsid` from the server library `module`.
HRESULT ServerClassObject(HMODULE module, REFCLSID clsid, REFIID riid, LPVOID* object) {
    const auto get_class_object = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!get_class_object) return CO_E_ERRORINDLL;
    const HRESULT hr = get_class_object(clsid, riid, object);
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

// The platform libraries that serve classes of their own. They are found by file name as the
// dynamic linker finds this library's own dependencies (already loaded; else in the folders it
// searches for them: this library's run path, which in an installed kit is the folder beside
// it), never by the chance that a program linked them.
constexpr const char* kPlatformServers[] = {"libplatform_dshow.so"};

// The folders the dynamic linker searches for this library's dependencies, in its order. Asked
// of the linker for this library itself (a sanitizer's dlopen would search as its own runtime
// does, without this library's run path).
std::vector<std::string> DependencyFolders() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&DependencyFolders), &info) || !info.dli_fname)
        return {};
    std::vector<std::string> folders;
    const std::string self_path(info.dli_fname);
    const std::size_t slash = self_path.rfind('/');
    if (slash != std::string::npos) folders.push_back(self_path.substr(0, slash));
    void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!self) return folders;
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* list = reinterpret_cast<Dl_serinfo*>(storage.data());
        *list = size;
        if (dlinfo(self, RTLD_DI_SERINFO, list) == 0)
            for (unsigned i = 0; i < list->dls_cnt; ++i)
                if (list->dls_serpath[i].dls_name && *list->dls_serpath[i].dls_name)
                    folders.emplace_back(list->dls_serpath[i].dls_name);
    }
    dlclose(self);
    return folders;
}

// The full path of the platform server `name`; empty when it is nowhere to be found.
std::u16string PlatformServerPath(const char* name) {
    if (void* loaded = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
        link_map* map = nullptr;
        std::u16string path;
        if (dlinfo(loaded, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
            path = platform::Utf8ToUtf16(map->l_name);
        dlclose(loaded);
        if (!path.empty()) return path;
    }
    for (const std::string& folder : DependencyFolders()) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), R_OK) == 0) return platform::Utf8ToUtf16(candidate);
    }
    return {};
}

HMODULE LoadPlatformServer(std::size_t index) {
    static std::once_flag once[std::size(kPlatformServers)];
    static std::u16string paths[std::size(kPlatformServers)];
    std::call_once(once[index],
                   [index] { paths[index] = PlatformServerPath(kPlatformServers[index]); });
    return paths[index].empty() ? nullptr : LoadServer(paths[index]);
}

HRESULT PlatformClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    for (std::size_t i = 0; i < std::size(kPlatformServers); ++i) {
        HMODULE module = LoadPlatformServer(i);
        if (!module) continue;
        const HRESULT hr = ServerClassObject(module, clsid, riid, object);
        if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
    }
    return REGDB_E_CLASSNOTREG;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    if (const BuiltinCreator creator = FindBuiltin(clsid))
        return platform::com::BuiltinClassObject(creator, riid, object);
    const std::u16string path = RegisteredServer(clsid);
    if (path.empty()) return PlatformClassObject(clsid, riid, object);
    HMODULE module = LoadServer(path);
    if (!module) return CO_E_DLLNOTFOUND;
    return ServerClassObject(module, clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid,
                         LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, object);
    factory->Release();
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

namespace platform::com {

void RegisterBuiltinClass(REFCLSID clsid, BuiltinCreator creator) {
    BuiltinTable& table = Builtins();
    std::lock_guard lock(table.mutex);
    if (creator)
        table.creators[clsid] = creator;
    else
        table.creators.erase(clsid);
}

void UnregisterBuiltinClass(REFCLSID clsid) {
    RegisterBuiltinClass(clsid, nullptr);
}

HRESULT BuiltinClassObject(BuiltinCreator creator, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!creator) return E_UNEXPECTED;
    auto* factory = new BuiltinFactory(creator);
    const HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

namespace {

bool SetString(HKEY key, LPCWSTR name, const std::u16string& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

}  // namespace

HRESULT RegisterInprocServer(REFCLSID clsid, LPCWSTR name, LPCWSTR library_path) {
    if (!library_path || !*library_path) return E_INVALIDARG;
    const std::u16string class_path = u"CLSID\\" + GuidToString(clsid);
    HKEY class_key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, class_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &class_key, nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    bool ok = SetString(class_key, nullptr, name ? std::u16string(name) : std::u16string());
    HKEY server_key = nullptr;
    if (ok && RegCreateKeyExW(class_key, u"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &server_key, nullptr) == ERROR_SUCCESS) {
        ok = SetString(server_key, nullptr, library_path) &&
             SetString(server_key, u"ThreadingModel", u"Both");
        RegCloseKey(server_key);
    } else {
        ok = false;
    }
    RegCloseKey(class_key);
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterInprocServer(REFCLSID clsid) {
    const std::u16string class_path = u"CLSID\\" + GuidToString(clsid);
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, class_path.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

std::u16string ModulePathOf(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(address), &module))
        return {};
    std::vector<WCHAR> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return std::u16string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform::com
