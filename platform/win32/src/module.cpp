// Modules over the dynamic loader. The handles given out are remembered with the number of
// references taken through this layer, so that a stale or made-up handle is refused instead of
// reaching the loader.
#include "win32/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "win32/kernel.h"
#include "win32/strings.h"

namespace {

// Maps the Win32 module calls onto the dynamic loader. Every library handle given out is recorded
// in this table with the references taken through this layer. PathOf and GetProcAddress refuse a
// handle missing from the table, and FreeLibrary also refuses one whose count is zero. The main
// program's handle comes from dlopen(nullptr), is accepted without an entry, and FreeLibrary never
// closes it. An uncounted lookup records its handle with a count of zero, so it can be resolved
// but not freed.
struct Modules {
    std::mutex lock;
    std::map<void*, int> known;  // handle -> references taken through this layer
};

// Allocated once and never destroyed, so calls made while other statics are being torn down still
// find the table.
Modules& ModuleTable() {
    static auto* modules = new Modules;
    return *modules;
}

// dlopen(nullptr) yields the handle of the main program; it is opened once and cached for every
// later comparison.
void* MainHandle() {
    static void* handle = dlopen(nullptr, RTLD_NOW);
    return handle;
}

// readlink does not write a terminator and returns -1 on failure, so the string is cut to the
// returned length, or to empty on failure.
std::string MainPath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

bool IsKnown(void* handle) {
    // The main handle is accepted without taking the table lock.
    if (handle && handle == MainHandle()) return true;
    std::lock_guard guard(ModuleTable().lock);
    return ModuleTable().known.count(handle) != 0;
}

void Remember(void* handle, bool counted) {
    std::lock_guard guard(ModuleTable().lock);
    // operator[] inserts a zero count, so an uncounted lookup makes a handle known without giving
    // FreeLibrary a reference to drop.
    int& count = ModuleTable().known[handle];
    if (counted) ++count;
}

std::optional<std::string> PathOf(HMODULE module) {
    // A null module stands for the main program.
    void* handle = module ? reinterpret_cast<void*>(module) : MainHandle();
    if (!IsKnown(handle)) return std::nullopt;
    link_map* map = nullptr;
    // The main program, or a library whose link map has no name, resolves to the executable's own
    // path.
    if (handle == MainHandle() || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map ||
        !map->l_name || !*map->l_name)
        return MainPath();
    return std::filesystem::absolute(map->l_name).lexically_normal().string();
}

// Copies with the Windows truncation rule.
template <typename Char>
DWORD CopyPath(const std::basic_string<Char>& path, Char* out, DWORD size) {
    if (!out || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Example: path "abc" with size 3 copies "ab", writes the terminator and returns 3, the buffer
    // size, with ERROR_INSUFFICIENT_BUFFER. With size 4 the whole string fits and 3 is returned.
    if (path.size() + 1 > size) {
        std::memcpy(out, path.data(), (size - 1) * sizeof(Char));
        out[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(Char));
    return static_cast<DWORD>(path.size());
}

HMODULE AsModule(void* handle) {
    return reinterpret_cast<HMODULE>(handle);
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size) {
    const auto path = PathOf(module);
    if (!path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyPath(platform::Utf8ToUtf16(*path), name, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size) {
    const auto path = PathOf(module);
    if (!path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyPath(*path, name, size);
}

namespace {

// The path of a loaded library that `wanted` names (its full path, or its file name alone).
std::optional<std::string> FindLoaded(const std::string& wanted) {
    struct Search {
        std::string wanted;
        bool by_file_name;
        std::optional<std::string> found;
    } search{wanted, wanted.find('/') == std::string::npos, std::nullopt};
    // A name containing a slash is compared as a normalized absolute path; a bare name is compared
    // with each library's file name only.
    if (!search.by_file_name)
        search.wanted = std::filesystem::absolute(wanted).lexically_normal().string();
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* context) -> int {
            auto* s = static_cast<Search*>(context);
            // Entries with an empty name are skipped, so the main program is never found here.
            // Returning 1 stops the iteration at the first match.
            if (!info->dlpi_name || !*info->dlpi_name) return 0;
            const std::filesystem::path path(info->dlpi_name);
            const bool match =
                s->by_file_name ? path.filename() == s->wanted
                                : std::filesystem::absolute(path).lexically_normal() == s->wanted;
            if (!match) return 0;
            s->found = info->dlpi_name;
            return 1;
        },
        &search);
    return search.found;
}

bool IsMainPath(const std::string& wanted) {
    const std::string main = MainPath();
    // Uses the same rule as FindLoaded, but against the executable's path.
    if (wanted.find('/') == std::string::npos)
        return std::filesystem::path(main).filename() == wanted;
    return std::filesystem::absolute(wanted).lexically_normal() == main;
}

// A handle for a loaded library path; counted takes a reference.
HMODULE HandleOfLoaded(const std::string& path, bool counted) {
    // RTLD_NOLOAD gives a handle only if the library is already loaded, and still takes a loader
    // reference. The uncounted case drops that reference at once, so the loader's count is
    // unchanged.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return nullptr;
    Remember(handle, counted);
    if (!counted) dlclose(handle);  // the library stays loaded: it was loaded before
    return AsModule(handle);
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR name) {
    // The handle GetModuleHandleW returns is uncounted.
    if (!name) return AsModule(MainHandle());
    const std::string wanted = platform::Utf16ToUtf8(name);
    if (IsMainPath(wanted)) return AsModule(MainHandle());
    const auto path = FindLoaded(wanted);
    HMODULE module = path ? HandleOfLoaded(*path, false) : nullptr;
    if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    const bool counted = !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
        HMODULE found = GetModuleHandleW(name);
        if (!found) return FALSE;
        // The main handle is never counted. Any other handle is reopened by path to take the
        // reference that the uncounted lookup did not.
        if (counted && reinterpret_cast<void*>(found) != MainHandle()) {
            const auto path = PathOf(found);
            found = path ? HandleOfLoaded(*path, true) : nullptr;
        }
        *module = found;
        return found ? TRUE : FALSE;
    }
    Dl_info info{};
    link_map* map = nullptr;
    // With FROM_ADDRESS, `name` is treated as an address inside a module, and dladdr1 finds that
    // module's link map.
    if (!name ||
        !dladdr1(reinterpret_cast<const void*>(name), &info, reinterpret_cast<void**>(&map),
                 RTLD_DL_LINKMAP) ||
        !map) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (!map->l_name || !*map->l_name) {
        *module = AsModule(MainHandle());
        return TRUE;
    }
    *module = HandleOfLoaded(map->l_name, counted);
    if (!*module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

HMODULE LoadLibraryA(LPCSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Each successful load adds one to the recorded count, matching the reference the loader took.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Remember(handle, true);
    return AsModule(handle);
}

HMODULE LoadLibraryW(LPCWSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty converted string is refused by LoadLibraryA.
    return LoadLibraryA(platform::Utf16ToUtf8(path).c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    void* handle = reinterpret_cast<void*>(module);
    // Unknown handles are refused before they can reach dlsym.
    if (!module || !IsKnown(handle)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* symbol = name ? dlsym(handle, name) : nullptr;
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    void* handle = reinterpret_cast<void*>(module);
    if (handle && handle == MainHandle()) return TRUE;
    {
        std::lock_guard guard(ModuleTable().lock);
        auto it = ModuleTable().known.find(handle);
        // A zero count comes from an uncounted lookup, so there is no reference to release.
        if (it == ModuleTable().known.end() || it->second == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The entry is erased once its count reaches zero, so the handle stops being known.
        if (--it->second == 0) ModuleTable().known.erase(it);
    }
    // dlclose runs after the table lock is released.
    dlclose(handle);
    return TRUE;
}
