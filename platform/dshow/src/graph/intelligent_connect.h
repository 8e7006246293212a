// Intelligent connect: joins an output pin to an input pin, directly or through filters placed
// between them. After the direct connection it tries the filters already in the graph that have
// a free input pin, then the filters of the filter mapper with a merit above MERIT_DO_NOT_USE,
// highest merit first, whose registered input types match a type the output pin offers
// (GUID_NULL matches anything). Each filter tried is connected on its input and then, from each
// free output, onward to the target, recursively; a filter of the mapper is added for the try and
// removed again when its chain fails, so a failed connect leaves the graph as it found it. The
// chain length and the number of mapper filters created per connect are bounded. Runs on the
// caller's thread under the graph's build lock.
#pragma once

#include <vector>

#include "dshow/interfaces.h"
#include "dshow/registration.h"
#include "graph/com_ptr.h"

namespace platform::dshow::graph {

class FilterGraph;

class IntelligentConnect {
  public:
    // At most this many filters between the two pins.
    static constexpr int kMaxChain = 5;
    // At most this many filters of the mapper created for one connect.
    static constexpr int kMaxCandidates = 64;

    explicit IntelligentConnect(FilterGraph& graph);
    // S_OK, or a failure with the graph as it was: the direct connection's failure when no
    // filter could even take the output, else VFW_E_CANNOT_CONNECT.
    HRESULT Connect(IPin* output, IPin* input);

  private:
    // Connects `output` to `input` through at least one more filter.
    bool Chain(IPin* output, IPin* input, int depth);
    // Connects `output` to a free input of `middle` and a free output of `middle` onward.
    bool Through(IBaseFilter* middle, IPin* output, IPin* input, int depth);

    FilterGraph& graph_;
    ComPtr<IBaseFilter> target_;
    std::vector<RegisteredFilter> registered_;
    int candidates_left_ = kMaxCandidates;
    bool took_output_ = false;  // some filter accepted the output (or a later one)
};

}  // namespace platform::dshow::graph
