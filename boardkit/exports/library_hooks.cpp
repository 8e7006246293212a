// The board SDK's load and unload: on load the loading thread enters a single-threaded COM
// apartment and the library keeps its own module handle; on unload it leaves the apartment.
// They run on the thread that loads or unloads the library, under the loader's lock, and do
// nothing else.
#include "board_sdk.h"
#include "com/com.h"
#include "win32/module.h"

namespace {

bool g_com_entered = false;

// Any address inside this library identifies its module.
void ModuleAnchor() {}

__attribute__((constructor)) void OnLibraryLoad() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A shared library's load cannot be refused here: without COM the library keeps no module
    // handle, and ZKV_InitDSPs then finds no firmware folder and opens nothing.
    if (hr < 0) return;
    g_com_entered = true;
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ModuleAnchor), &module))
        boardkit::ProcessSdk().SetModule(module);
}

__attribute__((destructor)) void OnLibraryUnload() {
    if (g_com_entered) CoUninitialize();
}

}  // namespace
