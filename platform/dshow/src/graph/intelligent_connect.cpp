// Intelligent connect of the graph manager.
#include "graph/intelligent_connect.h"

#include "com/classes.h"
#include "dshow/errors.h"
#include "dshow/media_type.h"
#include "graph/filter_graph.h"
#include "graph/graph_topology.h"

namespace platform::dshow::graph {

namespace {

// Types read from a pin's enumeration at most.
constexpr int kMaxTypes = 64;

// The major types and subtypes `pin` offers; empty when it offers none.
std::vector<RegisteredMediaType> OfferedTypes(IPin* pin) {
    std::vector<RegisteredMediaType> types;
    ComPtr<IEnumMediaTypes> list;
    if (FAILED(pin->EnumMediaTypes(list.put())) || !list) return types;
    for (int i = 0; i < kMaxTypes; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        // The pin hands out each type in task memory, so the type is freed as soon as its two
        // GUIDs are kept.
        if (list->Next(1, &type, &fetched) != S_OK || fetched != 1 || !type) break;
        types.push_back({type->majortype, type->subtype});
        DeleteMediaType(type);
    }
    return types;
}

bool TakesAny(const RegisteredFilter& filter, const std::vector<RegisteredMediaType>& types) {
    // A pin that offers no types matches only a filter whose registration answers HasPin for
    // GUID_NULL major and subtype.
    if (types.empty()) return filter.HasPin(false, GUID_NULL, GUID_NULL);
    for (const RegisteredMediaType& type : types)
        if (filter.HasPin(false, type.major, type.minor)) return true;
    return false;
}

}  // namespace

IntelligentConnect::IntelligentConnect(FilterGraph& graph) : graph_(graph) {}

// The direct connection is tried first. Registered filters are read only when it fails, and those
// at or below MERIT_DO_NOT_USE are dropped.
HRESULT IntelligentConnect::Connect(IPin* output, IPin* input) {
    const HRESULT direct = graph_.ConnectPins(output, input, nullptr);
    if (SUCCEEDED(direct)) return S_OK;
    // The target's owner is kept so Chain can skip any filter the target reaches, which would
    // close a loop.
    target_ = OwnerOf(input);
    for (RegisteredFilter& filter : ReadRegisteredFilters())
        if (filter.merit > MERIT_DO_NOT_USE) registered_.push_back(std::move(filter));
    if (Chain(output, input, 1)) return S_OK;
    // When no filter ever accepted the output, the direct connection's own failure is passed back.
    return took_output_ ? VFW_E_CANNOT_CONNECT : direct;
}

// depth counts the filters placed between the two pins, and a branch deeper than kMaxChain gives
// up. candidates_left_ is shared by every level of the recursion, so once it reaches zero any
// later mapper search returns false as soon as it meets a matching filter.
bool IntelligentConnect::Chain(IPin* output, IPin* input, int depth) {
    if (depth > kMaxChain) return false;
    const ComPtr<IBaseFilter> source = OwnerOf(output);

    // Filters already in the graph, unless using one would close a loop.
    for (const ComPtr<IBaseFilter>& filter : graph_.Filters()) {
        // Reaches counts a filter as reaching itself. So the source's owner, like any filter
        // upstream of it, is never used as the middle.
        if (Reaches(filter.get(), source.get())) continue;
        // The same holds for the target's owner and every filter downstream of it.
        if (target_ && Reaches(target_.get(), filter.get())) continue;
        if (Through(filter.get(), output, input, depth)) return true;
    }

    // Filters of the mapper, highest merit first.
    const std::vector<RegisteredMediaType> offered = OfferedTypes(output);
    for (const RegisteredFilter& candidate : registered_) {
        if (!TakesAny(candidate, offered)) continue;
        // The budget is spent only on matching candidates, so registered filters that do not match
        // cost nothing.
        if (candidates_left_ <= 0) return false;
        --candidates_left_;
        ComPtr<IBaseFilter> filter;
        if (FAILED(CoCreateInstance(candidate.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    filter.put_void())) ||
            !filter)
            continue;
        if (FAILED(graph_.AddFilter(filter.get(), candidate.name.c_str()))) continue;
        if (Through(filter.get(), output, input, depth)) return true;
        // A mapper filter whose chain failed comes out of the graph again. Through has already
        // undone its input connection.
        graph_.RemoveFilter(filter.get());
    }
    return false;
}

// For each free input of `middle`, connects `output` and then tries each free output: first
// straight to `input`, then through a further Chain. If none leads on, `output` is disconnected
// again and the next input is tried.
bool IntelligentConnect::Through(IBaseFilter* middle, IPin* output, IPin* input, int depth) {
    for (const ComPtr<IPin>& entry : PinsOf(middle, PINDIR_INPUT, true)) {
        if (FAILED(graph_.ConnectPins(output, entry.get(), nullptr))) continue;
        took_output_ = true;
        // A transform's outputs can depend on its input's type, so they are read only now.
        for (const ComPtr<IPin>& exit : PinsOf(middle, PINDIR_OUTPUT, true)) {
            if (SUCCEEDED(graph_.ConnectPins(exit.get(), input, nullptr))) return true;
            if (Chain(exit.get(), input, depth + 1)) return true;
        }
        // Only this first link is undone here, because each deeper link was undone by the nested
        // call that made it.
        FilterGraph::DisconnectBoth(output);
    }
    return false;
}

}  // namespace platform::dshow::graph
