// State control of the graph (IMediaControl, IMediaFilter): Run, Pause and Stop reach every
// filter from the renderers upstream; a Run from stopped pauses first. When the graph leaves the
// stopped state every filter gets the graph's reference clock (the system clock unless
// SetSyncSource chose another); Run gives each filter the start time, the reference time at
// which stream time 0 is presented, so stream time = clock - start time. A filter that fails a
// change brings the filters that had changed back to the state before the call, and the failure
// is answered; a filter that fails to stop does not keep the others running.
//
// GetState answers the graph's target state, with VFW_S_CANT_CUE when a filter cannot cue
// (a live source while paused) and VFW_S_STATE_INTERMEDIATE when a filter has not finished its
// transition within the time-out.
//
// State changes run under the graph's build lock. RestartStreamTime, called after a seek from
// any thread (streaming threads included), takes no graph-wide lock: it gives running filters a
// new start time, and a Pause or Stop waits for such a restart to finish before it reaches the
// filters, so a restart never runs a filter that the graph is stopping.
#pragma once

#include <condition_variable>
#include <mutex>

#include "dshow/control.h"
#include "dshow/interfaces.h"
#include "graph/com_ptr.h"
#include "graph/graph_part.h"
#include "graph/graph_topology.h"

namespace platform::dshow::graph {

class FilterGraph;

class GraphControl final : public GraphPart<IMediaControl, IMediaFilter> {
  public:
    GraphControl(IUnknown& outer, FilterGraph& graph);

    // IMediaControl (Pause and Stop serve IMediaFilter as well)
    HRESULT STDMETHODCALLTYPE Run() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE GetState(LONG timeout_ms, OAFilterState* state) override;
    HRESULT STDMETHODCALLTYPE StopWhenReady() override;
    // IMediaFilter
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;

    FILTER_STATE state();
    // Stream time now: 0 while stopped, frozen while paused.
    REFERENCE_TIME StreamTime();
    // A seek moved the position: stream time starts again at 0.
    void RestartStreamTime();
    // Back to the system clock (IFilterGraph::SetDefaultSyncSource).
    HRESULT UseDefaultClock();
    // The graph is going away: every filter stops (their streaming threads end), and the
    // sources are not moved to the position reached.
    void Shutdown();

  private:
    // Run with `start`, or with the start that continues the paused stream time when `start`
    // is negative.
    HRESULT RunFrom(REFERENCE_TIME start);
    HRESULT PauseFromStopped();
    HRESULT StopFilters(bool settle);
    // Aggregates the filters' states; `state` receives the graph's target state.
    HRESULT QueryState(DWORD milliseconds, FILTER_STATE* state);
    // Sets the state seen by RestartStreamTime, then waits until no restart is under way.
    void EnterState(FILTER_STATE state);
    REFERENCE_TIME ReadClock();

    FilterGraph& graph_;
    std::mutex time_mutex_;  // leaf lock: never held across a call into a filter
    std::condition_variable restarts_done_;
    int restarts_ = 0;
    FILTER_STATE state_ = State_Stopped;
    REFERENCE_TIME start_time_ = 0;
    REFERENCE_TIME paused_at_ = 0;  // stream time when the graph paused
    ComPtr<IReferenceClock> clock_;
    bool default_clock_ = true;
};

}  // namespace platform::dshow::graph
