// Walks over filters and pins through their COM interfaces only: a filter's pins, a pin's
// direction, peer and owner, which filters are renderers, and the order in which state changes
// reach the filters (downstream first). Holds no state; safe from any thread, and calls into
// filters, so callers hold no lock of their own around it.
#pragma once

#include <vector>

#include "dshow/interfaces.h"
#include "graph/com_ptr.h"

namespace platform::dshow::graph {

using FilterList = std::vector<ComPtr<IBaseFilter>>;

// The filter's pins in enumeration order (none when EnumPins fails).
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
// The filter's pins of one direction; `unconnected_only` skips pins that have a peer.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction,
                                 bool unconnected_only);
// False when QueryDirection fails.
bool DirectionOf(IPin* pin, PIN_DIRECTION* direction);
ComPtr<IPin> PeerOf(IPin* pin);
ComPtr<IBaseFilter> OwnerOf(IPin* pin);
// The same object (by IUnknown identity).
bool SameObject(IUnknown* a, IUnknown* b);

// A renderer: at least one input pin, no output pin. `connected` also asks for a connected
// input pin (a renderer nothing feeds never ends its stream).
bool IsRenderer(IBaseFilter* filter, bool connected);
// The filters that the outputs of `filter` feed directly.
FilterList DownstreamOf(IBaseFilter* filter);
// True when `to` can be reached from `from` along connections (or is `from`).
bool Reaches(IBaseFilter* from, IBaseFilter* to);
// `filters` reordered so that every filter comes after all the filters it feeds: renderers
// first, sources last. Filters outside the list are not visited.
FilterList DownstreamFirst(const FilterList& filters);

}  // namespace platform::dshow::graph
