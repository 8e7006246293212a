// The filter graph manager (CLSID_FilterGraph): one COM object that holds the filters of a graph
// and answers IGraphBuilder/IFilterGraph itself, and IMediaControl, IMediaFilter,
// IMediaEventEx, IMediaEventSink, IMediaSeeking, IMediaPosition, IBasicAudio, IBasicVideo,
// IVideoWindow and IVideoFrameStep through its parts.
//
// Locks: `build_` (recursive) serialises the operations that change the graph (adding,
// removing, connecting, state changes); they run on application threads and call into filters
// while holding it. `filters_mutex_` guards only the filter list and is never held across a call
// into a filter. Streaming threads reach the graph through events, seeking and state queries,
// which never take `build_`, so a filter that waits for its streaming thread during a state
// change cannot deadlock with it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/interfaces.h"
#include "graph/com_ptr.h"
#include "graph/event_queue.h"
#include "graph/graph_control.h"
#include "graph/graph_seeking.h"
#include "graph/graph_topology.h"
#include "graph/renderer_controls.h"

namespace platform::dshow::graph {

class FilterGraph final : public IGraphBuilder {
  public:
    FilterGraph();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IFilterGraph
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override;
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) override;
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* output, IPin* input,
                                            const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) override;
    HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override;
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override;

    // IGraphBuilder
    HRESULT STDMETHODCALLTYPE Connect(IPin* output, IPin* input) override;
    HRESULT STDMETHODCALLTYPE Render(IPin* output) override;
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR play_list) override;
    HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR filter_name,
                                              IBaseFilter** filter) override;
    HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) override;
    HRESULT STDMETHODCALLTYPE Abort() override;
    HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override;

    // For the parts and intelligent connect.
    FilterList Filters();
    // Changes whenever a filter joins or leaves.
    unsigned long version();
    std::recursive_mutex& build_lock() { return build_; }
    GraphControl& control() { return control_; }
    EventQueue& events() { return events_; }
    GraphSeeking& seeking() { return seeking_; }
    // ConnectDirect without the argument and state checks.
    HRESULT ConnectPins(IPin* output, IPin* input, const AM_MEDIA_TYPE* type);
    // Breaks the connection of `pin` on both sides.
    static void DisconnectBoth(IPin* pin);

  private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::u16string name;
    };

    ~FilterGraph();
    // A name no filter of the graph has: `wanted` itself, or with " 0001", " 0002", ...
    // (empty when all are taken).
    std::u16string UniqueNameLocked(const std::u16string& wanted) const;
    bool ContainsLocked(IBaseFilter* filter) const;
    // Checks shared by ConnectDirect and Connect.
    HRESULT CheckConnectable(IPin* output, IPin* input);

    std::atomic<ULONG> references_{1};
    std::recursive_mutex build_;
    std::mutex filters_mutex_;
    std::vector<Entry> entries_;
    unsigned long version_ = 0;
    std::atomic<bool> aborted_{false};

    // Parts; constructed after the members above, destroyed before them.
    EventQueue events_;
    GraphControl control_;
    GraphSeeking seeking_;
    RendererControls renderers_;
};

// Built-in class creator of CLSID_FilterGraph (no aggregation).
HRESULT CreateFilterGraphInstance(IUnknown* outer, REFIID riid, void** object);

}  // namespace platform::dshow::graph
