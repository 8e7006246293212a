// Filter and pin walks for the graph manager.
#include "graph/graph_topology.h"

#include <algorithm>
#include <functional>

#include "dshow/errors.h"

namespace platform::dshow::graph {

namespace {

// A filter with more pins than this is treated as having no more; it guards the walks
// against an enumerator that never ends.
constexpr int kMaxPins = 256;
// Retries of an enumeration whose set changed under it.
constexpr int kMaxEnumRestarts = 4;
// Bounds the reachability walk (a graph far larger than any the kit builds).
constexpr std::size_t kMaxWalk = 1024;

}  // namespace

// Reads the enumerator one pin at a time, and a pass ends at the first result other than S_OK or
// at kMaxPins pins. Only VFW_E_ENUM_OUT_OF_SYNC, reported when the pin set changed during the
// walk, starts a new pass after Reset. There are at most kMaxEnumRestarts + 1 passes, and the pins
// of the last pass are returned even if that pass also ran out of sync. A null filter or a failed
// EnumPins gives an empty list.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
    std::vector<ComPtr<IPin>> pins;
    if (!filter) return pins;
    ComPtr<IEnumPins> list;
    if (FAILED(filter->EnumPins(list.put())) || !list) return pins;
    for (int restart = 0; restart <= kMaxEnumRestarts; ++restart) {
        // Dropping the pins of an earlier pass keeps pins from two states of the filter out of one
        // list.
        pins.clear();
        HRESULT hr = S_OK;
        while (static_cast<int>(pins.size()) < kMaxPins) {
            IPin* pin = nullptr;
            ULONG fetched = 0;
            hr = list->Next(1, &pin, &fetched);
            // Next hands back a pin with a reference added, which Adopt takes over so each pin is
            // released once.
            if (hr != S_OK || fetched != 1 || !pin) break;
            pins.push_back(ComPtr<IPin>::Adopt(pin));
        }
        if (hr != VFW_E_ENUM_OUT_OF_SYNC) break;
        list->Reset();
    }
    return pins;
}

// Filters the full list. A pin whose direction cannot be read is dropped whichever direction was
// asked for. With unconnected_only, each pin's peer is fetched and released at once.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction,
                                 bool unconnected_only) {
    std::vector<ComPtr<IPin>> result;
    for (ComPtr<IPin>& pin : PinsOf(filter)) {
        PIN_DIRECTION d;
        if (!DirectionOf(pin.get(), &d) || d != direction) continue;
        if (unconnected_only && PeerOf(pin.get())) continue;
        result.push_back(std::move(pin));
    }
    return result;
}

// *direction may already be written when this returns false, so callers read it only on true.
bool DirectionOf(IPin* pin, PIN_DIRECTION* direction) {
    return pin && SUCCEEDED(pin->QueryDirection(direction)) &&
           (*direction == PINDIR_INPUT || *direction == PINDIR_OUTPUT);
}

// ConnectedTo fails on an unconnected pin, which gives an empty pointer; on success it returns a
// peer with a reference added, and that reference is adopted.
ComPtr<IPin> PeerOf(IPin* pin) {
    IPin* peer = nullptr;
    if (!pin || FAILED(pin->ConnectedTo(&peer))) return {};
    return ComPtr<IPin>::Adopt(peer);
}

// The filter in PIN_INFO carries a reference, adopted here so it is released along with the
// result.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    if (!pin) return {};
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return {};
    return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

// Compares the IUnknown pointers of the two objects, since two interface pointers of one COM
// object can differ in value. Two nulls count as the same, and a null never matches a non-null. If
// the IUnknown query fails for `a`, the result is false.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    ComPtr<IUnknown> ua = ComPtr<IUnknown>::Retain(a).As<IUnknown>(IID_IUnknown);
    ComPtr<IUnknown> ub = ComPtr<IUnknown>::Retain(b).As<IUnknown>(IID_IUnknown);
    return ua && ua.get() == ub.get();
}

// Any readable output pin rejects the filter at once. With `connected` false every input pin
// counts; with it true only a connected one does, so a filter with two inputs and one of them
// connected still qualifies. A filter with no readable pins, or a null filter, is not a renderer.
bool IsRenderer(IBaseFilter* filter, bool connected) {
    bool input = false;
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        PIN_DIRECTION d;
        if (!DirectionOf(pin.get(), &d)) continue;
        if (d == PINDIR_OUTPUT) return false;
        if (!connected || PeerOf(pin.get())) input = true;
    }
    return input;
}

// Each output pin is followed to its peer's owner, and unconnected outputs yield null and are
// skipped. Owners are kept once by identity: a splitter whose two outputs both feed one mixer
// lists the mixer once.
FilterList DownstreamOf(IBaseFilter* filter) {
    FilterList result;
    for (const ComPtr<IPin>& pin : PinsOf(filter, PINDIR_OUTPUT, false)) {
        ComPtr<IBaseFilter> next = OwnerOf(PeerOf(pin.get()).get());
        if (!next) continue;
        const bool known = std::any_of(result.begin(), result.end(), [&](const auto& f) {
            return SameObject(f.get(), next.get());
        });
        if (!known) result.push_back(std::move(next));
    }
    return result;
}

// Walks depth first with an explicit stack. `to` is tested when a filter is popped, before the
// visited check, so from == to is true at once. Once kMaxWalk filters have been expanded, the walk
// stops and answers false.
bool Reaches(IBaseFilter* from, IBaseFilter* to) {
    if (!from || !to) return false;
    FilterList seen;
    FilterList pending{ComPtr<IBaseFilter>::Retain(from)};
    while (!pending.empty() && seen.size() < kMaxWalk) {
        ComPtr<IBaseFilter> current = std::move(pending.back());
        pending.pop_back();
        if (SameObject(current.get(), to)) return true;
        const bool visited = std::any_of(seen.begin(), seen.end(), [&](const auto& f) {
            return SameObject(f.get(), current.get());
        });
        if (visited) continue;
        for (ComPtr<IBaseFilter>& next : DownstreamOf(current.get()))
            pending.push_back(std::move(next));
        seen.push_back(std::move(current));
    }
    return false;
}

// feeds[i] holds the indices, within `filters`, of what filters[i] feeds, so the order only
// relates listed filters to each other. Example: for {source, decoder, renderer} with
// source→decoder→renderer, visit(0) recurses to 1 and then 2 and appends renderer, decoder,
// source.
FilterList DownstreamFirst(const FilterList& filters) {
    const std::size_t n = filters.size();
    auto index_of = [&](IBaseFilter* f) -> std::size_t {
        for (std::size_t i = 0; i < n; ++i)
            if (SameObject(filters[i].get(), f)) return i;
        return n;
    };
    std::vector<std::vector<std::size_t>> feeds(n);
    for (std::size_t i = 0; i < n; ++i)
        for (const ComPtr<IBaseFilter>& next : DownstreamOf(filters[i].get()))
            if (const std::size_t j = index_of(next.get()); j < n) feeds[i].push_back(j);

    // Depth-first, appending a filter once everything it feeds is in the result. A cycle
    // (which connections cannot make, but a faulty filter might report) is cut where it closes.
    enum class Mark { kNone, kVisiting, kDone };
    std::vector<Mark> marks(n, Mark::kNone);
    FilterList ordered;
    std::function<void(std::size_t)> visit = [&](std::size_t i) {
        // kVisiting cuts a cycle. For A→B→A, visit(A) reaches B, B's call on A returns at once,
        // and B is appended before A although B feeds A.
        if (marks[i] != Mark::kNone) return;
        marks[i] = Mark::kVisiting;
        for (std::size_t j : feeds[i]) visit(j);
        marks[i] = Mark::kDone;
        ordered.push_back(filters[i]);
    };
    // Starting from every index covers filters that nothing in the list feeds, as well as
    // unconnected parts. Filters already marked return at once.
    for (std::size_t i = 0; i < n; ++i) visit(i);
    return ordered;
}

}  // namespace platform::dshow::graph
