// regsvr: registers or unregisters in-process server libraries in the registry store, as the
// libraries' own DllRegisterServer / DllUnregisterServer do it. The store is the process's
// (ZKV_REGISTRY_PATH picks another file).
//
//   regsvr [-u] [-s] [-n] [-i[:command]] library...
//     -u  unregister
//     -s  print nothing but errors
//     -i  also call the library's DllInstall(TRUE, command) after DllRegisterServer, or with -u
//         DllInstall(FALSE, command) before DllUnregisterServer (command: empty by default)
//     -n  with -i, leave DllRegisterServer / DllUnregisterServer out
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

using LPFNDLLINSTALL = HRESULT (*)(BOOL install, LPCWSTR command_line);

int Usage() {
    std::fprintf(stderr, "usage: regsvr [-u] [-s] [-n] [-i[:command]] library...\n");
    return 2;
}

// Calls one entry point of `module`; false (with a message) when it is missing or fails.
template <typename Call>
bool CallEntry(HMODULE module, const std::string& library, const char* entry, Call call) {
    void* function = reinterpret_cast<void*>(GetProcAddress(module, entry));
    if (!function) {
        std::fprintf(stderr, "regsvr: %s: has no %s\n", library.c_str(), entry);
        return false;
    }
    const HRESULT hr = call(function);
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s: %s failed with 0x%08X\n", library.c_str(), entry,
                     static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false, install = false, no_server = false;
    std::u16string command;
    std::vector<std::string> libraries;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-u" || arg == "/u") {
            unregister = true;
        } else if (arg == "-s" || arg == "/s") {
            silent = true;
        } else if (arg == "-n" || arg == "/n") {
            no_server = true;
        } else if (arg == "-i" || arg == "/i") {
            install = true;
        } else if (arg.rfind("-i:", 0) == 0 || arg.rfind("/i:", 0) == 0) {
            install = true;
            command = platform::Utf8ToUtf16(arg.substr(3));
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            libraries.push_back(arg);
        }
    }
    if (libraries.empty() || (no_server && !install)) return Usage();

    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const auto server = [](void* function) {
        return reinterpret_cast<LPFNREGISTERSERVER>(function)();
    };
    const auto installer = [&](void* function) {
        return reinterpret_cast<LPFNDLLINSTALL>(function)(unregister ? FALSE : TRUE,
                                                          command.c_str());
    };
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
        // An install follows the registration; an uninstall comes before the unregistration.
        bool ok = true;
        if (install && unregister) ok = CallEntry(module, library, "DllInstall", installer);
        if (ok && !no_server) ok = CallEntry(module, library, entry, server);
        if (ok && install && !unregister) ok = CallEntry(module, library, "DllInstall", installer);
        if (!ok) {
            status = 1;
        } else if (!silent) {
            std::printf("regsvr: %s: %s\n", path.string().c_str(),
                        unregister ? "unregistered" : "registered");
        }
        // The library stays loaded: objects it made in this process may still be alive.
    }
    return status;
}
