// regsvr: registers or unregisters in-process server libraries in the registry store, as the
// libraries' own DllRegisterServer / DllUnregisterServer do it. The store is the process's
// (ZKV_REGISTRY_PATH picks another file).
//
//   regsvr [-u] [-s] library...    -u unregister, -s print nothing but errors
//
// Exit status: 0 when every library succeeded, 1 when one failed, 2 for a usage error.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "com/classes.h"
#include "win32/module.h"
#include "win32/strings.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: regsvr [-u] [-s] library...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false;
    std::vector<std::string> libraries;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-u" || arg == "/u")
            unregister = true;
        else if (arg == "-s" || arg == "/s")
            silent = true;
        else if (!arg.empty() && arg[0] == '-')
            return Usage();
        else
            libraries.push_back(arg);
    }
    if (libraries.empty()) return Usage();

    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    int status = 0;
    for (const std::string& library : libraries) {
        std::error_code error;
        const std::filesystem::path path = std::filesystem::absolute(library, error);
        HMODULE module =
            error ? nullptr : LoadLibraryW(platform::Utf8ToUtf16(path.string()).c_str());
        if (!module) {
            std::fprintf(stderr, "regsvr: %s: cannot be loaded\n", library.c_str());
            status = 1;
            continue;
        }
        const auto function = reinterpret_cast<LPFNREGISTERSERVER>(
            reinterpret_cast<void*>(GetProcAddress(module, entry)));
        if (!function) {
            std::fprintf(stderr, "regsvr: %s: has no %s\n", library.c_str(), entry);
            status = 1;
            continue;
        }
        const HRESULT hr = function();
        if (FAILED(hr)) {
            std::fprintf(stderr, "regsvr: %s: %s failed with 0x%08X\n", library.c_str(), entry,
                         static_cast<unsigned>(hr));
            status = 1;
        } else if (!silent) {
            std::printf("regsvr: %s: %s\n", path.string().c_str(),
                        unregister ? "unregistered" : "registered");
        }
        // The library stays loaded: objects it made in this process may still be alive.
    }
    return status;
}
