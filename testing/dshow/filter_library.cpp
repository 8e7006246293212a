// Filter libraries registered for a test, and a graph manager.
#include "testing/dshow/filter_library.h"

#include <filesystem>

#include "win32/module.h"
#include "win32/strings.h"

namespace testing_support::dshow {

namespace {

using ServerEntry = HRESULT (*)();

}  // namespace

// Loads the library and registers it through its own DllRegisterServer; result_ keeps its E_FAIL
// default when loading failed (Export answers null for a null module) or when the library has no
// such export.
RegisteredLibrary::RegisteredLibrary(const std::string& path) {
    // The path is made absolute, normalized and converted to UTF-16, so LoadLibraryW gets that
    // exact file and does not search for a relative name.
    const std::u16string absolute =
        platform::Utf8ToUtf16(std::filesystem::absolute(path).lexically_normal().string());
    module_ = LoadLibraryW(absolute.c_str());
    if (auto entry = reinterpret_cast<ServerEntry>(Export("DllRegisterServer"))) result_ = entry();
}

RegisteredLibrary::~RegisteredLibrary() {
    // Unregisters through the library's own DllUnregisterServer whenever it exports one; the
    // result is not kept.
    if (auto entry = reinterpret_cast<ServerEntry>(Export("DllUnregisterServer"))) entry();
    // The library stays loaded: COM keeps every server it loaded for the process's lifetime.
}

void* RegisteredLibrary::Export(const char* name) const {
    if (!module_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
}

GraphManager::GraphManager() {
    // When the graph cannot be made, graph_ and control_ both stay null, and Run and Stop answer
    // E_UNEXPECTED.
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph_))))
        return;
    // A graph without IMediaControl is released and dropped, so graph() is non-null only when
    // control_ is set as well.
    if (FAILED(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_)))) {
        graph_->Release();
        graph_ = nullptr;
    }
}

GraphManager::~GraphManager() {
    if (control_) {
        // The graph is stopped before the control and graph references are released.
        control_->Stop();
        control_->Release();
    }
    if (graph_) graph_->Release();
}

HRESULT GraphManager::Run() {
    return control_ ? control_->Run() : E_UNEXPECTED;
}

HRESULT GraphManager::Stop() {
    return control_ ? control_->Stop() : E_UNEXPECTED;
}

std::vector<std::u16string> GraphManager::FilterNames() {
    std::vector<std::u16string> names;
    IEnumFilters* list = nullptr;
    if (!graph_ || FAILED(graph_->EnumFilters(&list))) return names;
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    // Next hands out one referenced filter per call; each filter, and the graph reference that
    // QueryFilterInfo puts in pGraph, is released before the next call.
    while (list->Next(1, &filter, &fetched) == S_OK) {
        FILTER_INFO info{};
        if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
            names.emplace_back(info.achName);
            if (info.pGraph) info.pGraph->Release();
        }
        filter->Release();
    }
    list->Release();
    return names;
}

std::u16string PeerFilterName(IPin* pin) {
    IPin* peer = nullptr;
    // ConnectedTo and QueryPinInfo each hand back a reference (peer, pFilter), and both are
    // released on every path that obtained them; when the peer has no filter, the name stays
    // empty.
    if (FAILED(pin->ConnectedTo(&peer))) return {};
    PIN_INFO pin_info{};
    std::u16string name;
    if (SUCCEEDED(peer->QueryPinInfo(&pin_info)) && pin_info.pFilter) {
        FILTER_INFO info{};
        if (SUCCEEDED(pin_info.pFilter->QueryFilterInfo(&info))) {
            name = info.achName;
            if (info.pGraph) info.pGraph->Release();
        }
        pin_info.pFilter->Release();
    }
    peer->Release();
    return name;
}

}  // namespace testing_support::dshow
