// The filter graph manager: its filter list, connections, source filters by file extension,
// and the interface map over its parts.
#include "graph/filter_graph.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "com/classes.h"
#include "com/object.h"
#include "dshow/builtin.h"
#include "dshow/errors.h"
#include "dshow/guids.h"
#include "dshow/media_type.h"
#include "graph/intelligent_connect.h"
#include "graph/system_clock.h"
#include "win32/registry.h"

namespace platform::dshow::graph {

namespace {

// Longest filter name, without its terminator.
constexpr std::size_t kMaxName = MAX_FILTER_NAME - 1;
// While the graph is being destroyed its filters may still call AddRef and Release on it.
constexpr ULONG kDestroying = 1u << 30;

// A snapshot of the graph's filters; out of sync once the graph's list changed.
class FilterEnumerator final : public platform::com::RefCounted<IEnumFilters> {
  public:
    // graph_ holds a reference on the graph for as long as the enumerator lives, which keeps the
    // `owner_` reference valid.
    FilterEnumerator(FilterGraph& graph, unsigned long version, FilterList filters,
                     std::size_t position)
        : graph_(ComPtr<IGraphBuilder>::Retain(&graph)),
          owner_(graph),
          version_(version),
          filters_(std::move(filters)),
          position_(position) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_IEnumFilters, object);
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
        // `fetched` may be null only when exactly one filter is asked for. The out-of-sync check
        // comes before any filter is handed out, and each filter returned carries its own
        // reference.
        if (!filters || (count != 1 && !fetched)) return E_POINTER;
        if (fetched) *fetched = 0;
        if (owner_.version() != version_) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG n = 0;
        while (n < count && position_ < filters_.size())
            filters[n++] = ComPtr<IBaseFilter>(filters_[position_++]).Detach();
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        if (owner_.version() != version_) return VFW_E_ENUM_OUT_OF_SYNC;
        // Skip stops at the end of the list. For example, with 5 filters, position 3 and a count
        // of 4: left is 2, position becomes 5, and the result is S_FALSE.
        const std::size_t left = filters_.size() - position_;
        position_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        // Reset takes a new snapshot and version, which is the way to recover from
        // VFW_E_ENUM_OUT_OF_SYNC.
        version_ = owner_.version();
        filters_ = owner_.Filters();
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** copy) override {
        if (!copy) return E_POINTER;
        *copy = new (std::nothrow) FilterEnumerator(owner_, version_, filters_, position_);
        return *copy ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ComPtr<IGraphBuilder> graph_;  // keeps `owner_` alive
    FilterGraph& owner_;
    unsigned long version_;
    FilterList filters_;
    std::size_t position_;
};

// The extension of the last component of `file`, with its dot; empty when it has none.
std::u16string ExtensionOf(LPCWSTR file) {
    // Only a dot after the last slash or backslash counts. For example, "C:\dir.v2\clip" gives an
    // empty result, "a.mp4" gives ".mp4", and "a." gives an empty result.
    const std::u16string name(file);
    const std::size_t slash = name.find_last_of(u"\\/");
    const std::size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
    if (dot + 1 == name.size()) return {};
    return name.substr(dot);
}

// The class registered as the source filter of `extension`
// (Media Type\Extensions\<extension>, value "Source Filter"; key names ignore case).
HRESULT SourceFilterClass(const std::u16string& extension, CLSID* clsid) {
    const std::u16string path = u"Media Type\\Extensions\\" + extension;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return VFW_E_UNKNOWN_FILE_TYPE;
    WCHAR text[64] = {};
    DWORD type = 0;
    // The size leaves out the last WCHAR, and the buffer starts zeroed, so the text stays
    // terminated even when the value fills the buffer.
    DWORD size = sizeof(text) - sizeof(WCHAR);  // keeps a terminator
    const LSTATUS status = RegQueryValueExW(key, u"Source Filter", nullptr, &type,
                                            reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return VFW_E_UNKNOWN_FILE_TYPE;
    // A missing value, a non-string type or text that is not a CLSID are all reported alike as
    // VFW_E_UNKNOWN_FILE_TYPE.
    return SUCCEEDED(CLSIDFromString(text, clsid)) ? S_OK : VFW_E_UNKNOWN_FILE_TYPE;
}

}  // namespace

// Each part gets a reference to the graph; the members' declaration order makes events_ exist
// before control_ and the later parts are built.
FilterGraph::FilterGraph()
    : events_(*this), control_(*this, *this), seeking_(*this, *this), renderers_(*this, *this) {}

FilterGraph::~FilterGraph() {
    // A large count makes sure the AddRef/Release calls that filters make during teardown never
    // bring the count to zero and delete the graph a second time.
    references_ = kDestroying;
    // Streaming threads end before the filters leave.
    control_.Shutdown();
    events_.Detach();
    FilterList filters = Filters();
    // Filters are removed from a snapshot, newest first, because RemoveFilter changes entries_.
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) RemoveFilter(it->get());
}

// Every interface of the parts is handed out with an AddRef on the graph itself, so all parts
// share the graph's one reference count. IUnknown maps to IGraphBuilder, which gives the object a
// single identity.
HRESULT FilterGraph::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    IUnknown* found = nullptr;
    if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
        found = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl)
        found = static_cast<IMediaControl*>(&control_);
    else if (riid == IID_IMediaFilter || riid == IID_IPersist)
        found = static_cast<IMediaFilter*>(&control_);
    else if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
        found = static_cast<IMediaEventEx*>(&events_);
    else if (riid == IID_IMediaEventSink)
        found = static_cast<IMediaEventSink*>(&events_);
    else if (riid == IID_IMediaSeeking)
        found = static_cast<IMediaSeeking*>(&seeking_);
    else if (riid == IID_IMediaPosition)
        found = static_cast<IMediaPosition*>(&seeking_);
    else if (riid == IID_IBasicAudio)
        found = static_cast<IBasicAudio*>(&renderers_);
    else if (riid == IID_IBasicVideo)
        found = static_cast<IBasicVideo*>(&renderers_);
    else if (riid == IID_IVideoWindow)
        found = static_cast<IVideoWindow*>(&renderers_);
    else if (riid == IID_IVideoFrameStep)
        found = static_cast<IVideoFrameStep*>(&renderers_);
    if (!found) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    *object = found;
    return S_OK;
}

ULONG FilterGraph::AddRef() {
    return ++references_;
}

ULONG FilterGraph::Release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// A copy is taken under the lock so that callers can then call into the filters without holding
// filters_mutex_.
FilterList FilterGraph::Filters() {
    std::lock_guard lock(filters_mutex_);
    FilterList filters;
    filters.reserve(entries_.size());
    for (const Entry& entry : entries_) filters.push_back(entry.filter);
    return filters;
}

unsigned long FilterGraph::version() {
    std::lock_guard lock(filters_mutex_);
    return version_;
}

// Filters are matched with SameObject rather than by raw pointer, both here and in RemoveFilter's
// first lookup.
bool FilterGraph::ContainsLocked(IBaseFilter* filter) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return SameObject(e.filter.get(), filter); });
}

// The base is cut to kMaxName - 5 so that base plus a five-character suffix still fits in
// kMaxName. For example, if "Renderer" is taken, the result is "Renderer 0001". After 9999 taken
// names the result is empty.
std::u16string FilterGraph::UniqueNameLocked(const std::u16string& wanted) const {
    auto taken = [&](const std::u16string& name) {
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.name == name; });
    };
    if (!taken(wanted)) return wanted;
    std::u16string base = wanted.substr(0, kMaxName - 5);
    for (int n = 1; n <= 9999; ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof(suffix), " %04d", n);
        std::u16string name = base;
        for (const char* c = suffix; *c; ++c) name.push_back(static_cast<char16_t>(*c));
        if (!taken(name)) return name;
    }
    return {};
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (!filter) return E_POINTER;
    std::lock_guard build(build_);
    // A null or empty name becomes "Filter". Names longer than kMaxName are cut before the
    // uniqueness check.
    const bool named = name && *name;
    std::u16string wanted = named ? std::u16string(name) : std::u16string(u"Filter");
    if (wanted.size() > kMaxName) wanted.resize(kMaxName);
    std::u16string unique;
    {
        std::lock_guard lock(filters_mutex_);
        // The duplicate check and the name choice happen under filters_mutex_. JoinFilterGraph
        // calls into the filter and runs outside it; build_ keeps other graph changes out until
        // the entry is added.
        if (ContainsLocked(filter)) return E_INVALIDARG;
        unique = UniqueNameLocked(wanted);
    }
    if (unique.empty()) return VFW_E_DUPLICATE_NAME;
    const HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
    if (FAILED(hr)) return hr;
    {
        std::lock_guard lock(filters_mutex_);
        entries_.push_back({ComPtr<IBaseFilter>::Retain(filter), unique});
        ++version_;
    }
    // VFW_S_DUPLICATE_NAME only when the caller gave a name and it had to change. An unnamed
    // filter that becomes "Filter 0001" still gives S_OK.
    return named && unique != wanted ? VFW_S_DUPLICATE_NAME : S_OK;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (!filter) return E_POINTER;
    std::lock_guard build(build_);
    ComPtr<IBaseFilter> held;
    {
        std::lock_guard lock(filters_mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return SameObject(e.filter.get(), filter);
        });
        if (it == entries_.end()) return VFW_E_NOT_FOUND;
        held = it->filter;
    }
    // The order is: stop the filter if the graph is not stopped, break each connection on both
    // sides, drop its clock, then leave the graph. Only after that is the entry erased.
    if (control_.state() != State_Stopped) held->Stop();
    for (const ComPtr<IPin>& pin : PinsOf(held.get()))
        if (PeerOf(pin.get())) DisconnectBoth(pin.get());
    held->SetSyncSource(nullptr);
    held->JoinFilterGraph(nullptr, nullptr);
    Entry removed;
    {
        std::lock_guard lock(filters_mutex_);
        // The entry is looked up again because filters_mutex_ was released while the filter was
        // called. This second lookup matches the exact pointer held above.
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return e.filter.get() == held.get(); });
        if (it != entries_.end()) {
            removed = std::move(*it);
            entries_.erase(it);
            ++version_;
        }
    }
    // `removed` and `held` go here, outside the lock: the last release may run the filter's
    // destructor.
    return S_OK;
}

// The snapshot and its version are taken under one lock, so the enumerator starts in sync with the
// list it holds.
HRESULT FilterGraph::EnumFilters(IEnumFilters** filters) {
    if (!filters) return E_POINTER;
    unsigned long v;
    FilterList list;
    {
        std::lock_guard lock(filters_mutex_);
        v = version_;
        for (const Entry& entry : entries_) list.push_back(entry.filter);
    }
    *filters = new (std::nothrow) FilterEnumerator(*this, v, std::move(list), 0);
    return *filters ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    if (!name) return E_POINTER;
    std::lock_guard lock(filters_mutex_);
    for (const Entry& entry : entries_) {
        // Names are compared exactly, including case; the filter found is returned with its own
        // reference.
        if (entry.name != name) continue;
        *filter = ComPtr<IBaseFilter>(entry.filter).Detach();
        return S_OK;
    }
    return VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::CheckConnectable(IPin* output, IPin* input) {
    if (!output || !input) return E_POINTER;
    PIN_DIRECTION out_dir, in_dir;
    // The checks run in a fixed order: pin directions, then graph state, then existing
    // connections. A pin that cannot report its direction gives E_FAIL.
    if (!DirectionOf(output, &out_dir) || !DirectionOf(input, &in_dir)) return E_FAIL;
    if (out_dir != PINDIR_OUTPUT || in_dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (control_.state() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (PeerOf(output) || PeerOf(input)) return VFW_E_ALREADY_CONNECTED;
    return S_OK;
}

HRESULT FilterGraph::ConnectPins(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
    const HRESULT hr = output->Connect(input, type);
    // Success codes from the pin, S_FALSE included, are reported as S_OK.
    return SUCCEEDED(hr) ? S_OK : hr;
}

void FilterGraph::DisconnectBoth(IPin* pin) {
    // The peer is read before this side disconnects, so the other side is still known once this
    // pin lets go.
    ComPtr<IPin> peer = PeerOf(pin);
    pin->Disconnect();
    if (peer) peer->Disconnect();
}

HRESULT FilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
    std::lock_guard build(build_);
    if (const HRESULT hr = CheckConnectable(output, input); FAILED(hr)) return hr;
    return ConnectPins(output, input, type);
}

HRESULT FilterGraph::Connect(IPin* output, IPin* input) {
    std::lock_guard build(build_);
    if (const HRESULT hr = CheckConnectable(output, input); FAILED(hr)) return hr;
    return IntelligentConnect(*this).Connect(output, input);
}

HRESULT FilterGraph::Reconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    std::lock_guard build(build_);
    ComPtr<IPin> peer = PeerOf(pin);
    if (!peer) return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION direction;
    if (!DirectionOf(pin, &direction)) return E_FAIL;
    IPin* output = direction == PINDIR_OUTPUT ? pin : peer.get();
    IPin* input = direction == PINDIR_OUTPUT ? peer.get() : pin;
    AM_MEDIA_TYPE previous{};
    // The current media type is saved first. If reconnecting with no type fails, the connection is
    // tried once more with the previous type, and that saved type is freed on every path.
    const bool had_type = SUCCEEDED(output->ConnectionMediaType(&previous));
    DisconnectBoth(output);
    HRESULT hr = ConnectPins(output, input, nullptr);
    if (FAILED(hr) && had_type) hr = ConnectPins(output, input, &previous);
    if (had_type) FreeMediaType(previous);
    return hr;
}

HRESULT FilterGraph::Disconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    std::lock_guard build(build_);
    return pin->Disconnect();
}

HRESULT FilterGraph::SetDefaultSyncSource() {
    return control_.UseDefaultClock();
}

// Whole-graph rendering is not part of this platform: graphs are built pin by pin.
HRESULT FilterGraph::Render(IPin*) {
    return E_NOTIMPL;
}

HRESULT FilterGraph::RenderFile(LPCWSTR, LPCWSTR) {
    return E_NOTIMPL;
}

HRESULT FilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR filter_name, IBaseFilter** filter) {
    if (!file || !filter) return E_POINTER;
    *filter = nullptr;
    // The path runs: extension, then registry class, then CoCreateInstance, then
    // IFileSourceFilter::Load, then AddFilter. A failure after creation releases the source
    // through `source`, and `*filter` stays null.
    const std::u16string extension = ExtensionOf(file);
    if (extension.empty()) return VFW_E_UNKNOWN_FILE_TYPE;
    CLSID clsid;
    if (const HRESULT hr = SourceFilterClass(extension, &clsid); FAILED(hr)) return hr;
    ComPtr<IBaseFilter> source;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                source.put_void())) ||
        !source)
        return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    ComPtr<IFileSourceFilter> loader = source.As<IFileSourceFilter>(IID_IFileSourceFilter);
    if (!loader) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    if (const HRESULT hr = loader->Load(file, nullptr); FAILED(hr)) return hr;
    // Without a filter name, the file path becomes the name, cut to kMaxName by AddFilter.
    const HRESULT hr = AddFilter(source.get(), filter_name ? filter_name : file);
    if (FAILED(hr)) return hr;
    *filter = source.Detach();
    return hr;
}

HRESULT FilterGraph::SetLogFile(DWORD_PTR) {
    return S_OK;
}

HRESULT FilterGraph::Abort() {
    // Nothing in this graph clears the flag again, so ShouldOperationContinue returns S_FALSE from
    // then on.
    aborted_ = true;
    return S_OK;
}

HRESULT FilterGraph::ShouldOperationContinue() {
    return aborted_ ? S_FALSE : S_OK;
}

HRESULT CreateFilterGraphInstance(IUnknown* outer, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The graph starts with one reference. The query adds the caller's reference and the Release
    // drops the initial one, so a failed query destroys the graph.
    FilterGraph* graph = new (std::nothrow) FilterGraph;
    if (!graph) return E_OUTOFMEMORY;
    const HRESULT hr = graph->QueryInterface(riid, object);
    graph->Release();
    return hr;
}

}  // namespace platform::dshow::graph
