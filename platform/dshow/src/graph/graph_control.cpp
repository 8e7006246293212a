// State control of the graph manager.
#include "graph/graph_control.h"

#include "dshow/errors.h"
#include "dshow/guids.h"
#include "graph/filter_graph.h"
#include "graph/system_clock.h"
#include "win32/clock.h"

namespace platform::dshow::graph {

namespace {

// StopWhenReady waits this long for the filters to finish pausing.
constexpr LONG kReadyWaitMs = 10000;

// The IBaseFilter pointers of the connected renderers, as they report EC_COMPLETE.
std::vector<LONG_PTR> RendererIds(const FilterList& filters) {
    std::vector<LONG_PTR> ids;
    for (const ComPtr<IBaseFilter>& filter : filters) {
        if (!IsRenderer(filter.get(), true)) continue;
        // The pointer answered for IID_IBaseFilter is the one a renderer reports for itself with
        // EC_COMPLETE, so the two can be matched. When the query gives nothing, the list's own
        // pointer is used.
        ComPtr<IBaseFilter> self = filter.As<IBaseFilter>(IID_IBaseFilter);
        ids.push_back(reinterpret_cast<LONG_PTR>(self ? self.get() : filter.get()));
    }
    return ids;
}

// Applies `change` to the filters in order. When one fails, the filters changed before it get
// `undo` and the failure is answered; S_FALSE when a filter's change is still under way.
template <typename Change, typename Undo>
HRESULT ChangeInOrder(const FilterList& filters, Change change, Undo undo) {
    // Set once any filter answers S_FALSE. A failure later in the list still takes its place as
    // the answer.
    bool partial = false;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const HRESULT hr = change(filters[i].get());
        if (FAILED(hr)) {
            // Only the filters before index i are undone; the failing one is left as it is.
            // Example: with three filters and the third failing, the first two get `undo` and the
            // third's HRESULT is returned.
            for (std::size_t j = 0; j < i; ++j) undo(filters[j].get());
            return hr;
        }
        partial = partial || hr == S_FALSE;
    }
    return partial ? S_FALSE : S_OK;
}

}  // namespace

GraphControl::GraphControl(IUnknown& outer, FilterGraph& graph) : GraphPart(outer), graph_(graph) {}

HRESULT GraphControl::Run() {
    return RunFrom(-1);
}

HRESULT GraphControl::Run(REFERENCE_TIME start) {
    return RunFrom(start);
}

HRESULT GraphControl::RunFrom(REFERENCE_TIME start) {
    // The whole state change runs under the graph's build lock, while time_mutex_ is taken only
    // briefly for each read or write of the shared fields.
    std::lock_guard build(graph_.build_lock());
    const FILTER_STATE from = state();
    if (from == State_Running) return S_OK;
    bool partial = false;
    // From stopped, the filters are first paused, which also gives them the clock and arms
    // completion. An S_FALSE from that step is carried into the final answer.
    if (from == State_Stopped) {
        const HRESULT hr = PauseFromStopped();
        if (FAILED(hr)) return hr;
        partial = hr == S_FALSE;
    }
    // A negative start continues the stream time frozen at pause. Example: paused_at_ 20,000,000
    // and a clock of 50,000,000 give start 30,000,000, so stream time resumes at 20,000,000. After
    // PauseFromStopped, paused_at_ is 0, so start is the clock's current time.
    if (start < 0) {
        const REFERENCE_TIME now = ReadClock();
        std::lock_guard lock(time_mutex_);
        start = now - paused_at_;
    }
    // DownstreamFirst puts the renderers first and the sources last. If a filter fails to run, the
    // filters already running are paused again.
    const FilterList filters = DownstreamFirst(graph_.Filters());
    const HRESULT ran = ChangeInOrder(
        filters, [start](IBaseFilter* f) { return f->Run(start); },
        [](IBaseFilter* f) { f->Pause(); });
    // A graph found paused stays paused, since the undo paused its filters again. A graph found
    // stopped is stopped again, and the completion armed by PauseFromStopped is dropped.
    if (FAILED(ran)) {
        // Back to where the call found the graph.
        if (from == State_Stopped) {
            for (const ComPtr<IBaseFilter>& f : filters) f->Stop();
            EnterState(State_Stopped);
            graph_.events().StopCompletion();
        }
        return ran;
    }
    {
        // state_ and start_time_ change together under the lock, so StreamTime never sees Running
        // paired with an old start.
        std::lock_guard lock(time_mutex_);
        state_ = State_Running;
        start_time_ = start;
    }
    return partial || ran == S_FALSE ? S_FALSE : S_OK;
}

HRESULT GraphControl::PauseFromStopped() {
    const FilterList filters = DownstreamFirst(graph_.Filters());
    ComPtr<IReferenceClock> clock;
    {
        std::lock_guard lock(time_mutex_);
        // When SetSyncSource chose no clock, the system clock is created on the first pause and
        // kept in clock_ until UseDefaultClock or SetSyncSource replaces it.
        if (default_clock_ && !clock_) clock_ = ComPtr<IReferenceClock>::Adopt(CreateSystemClock());
        clock = clock_;
    }
    // Every filter gets the clock before any of them pauses. Completion is armed with the
    // renderers' ids before a renderer could report EC_COMPLETE.
    for (const ComPtr<IBaseFilter>& filter : filters) filter->SetSyncSource(clock.get());
    graph_.events().StartCompletion(RendererIds(filters));
    const HRESULT paused = ChangeInOrder(
        filters, [](IBaseFilter* f) { return f->Pause(); }, [](IBaseFilter* f) { f->Stop(); });
    if (FAILED(paused)) {
        graph_.events().StopCompletion();
        return paused;
    }
    {
        std::lock_guard lock(time_mutex_);
        state_ = State_Paused;
        // The next Run from this pause starts the stream time at 0.
        paused_at_ = 0;
    }
    return paused;
}

HRESULT GraphControl::Pause() {
    std::lock_guard build(graph_.build_lock());
    const FILTER_STATE from = state();
    if (from == State_Paused) return S_OK;
    if (from == State_Stopped) return PauseFromStopped();

    // The clock is read before time_mutex_ is taken, because ReadClock takes that mutex itself.
    const REFERENCE_TIME now = ReadClock();
    REFERENCE_TIME start;
    {
        std::lock_guard lock(time_mutex_);
        start = start_time_;
        // Freezes stream time at the pause point, clamped at 0. Example: start_time_ 30,000,000
        // and a clock of 80,000,000 give paused_at_ 50,000,000.
        paused_at_ = now > start_time_ ? now - start_time_ : 0;
    }
    // Entering Paused first makes any restart that begins now return early. It also waits for a
    // restart already under way, so no restart runs a filter after it is paused.
    EnterState(State_Paused);
    // On failure, the filters already paused run again with their old start, and state_ goes back
    // to Running. paused_at_ keeps the value just set.
    const HRESULT paused = ChangeInOrder(
        DownstreamFirst(graph_.Filters()), [](IBaseFilter* f) { return f->Pause(); },
        [start](IBaseFilter* f) { f->Run(start); });
    if (FAILED(paused)) {
        std::lock_guard lock(time_mutex_);
        state_ = State_Running;
    }
    return paused;
}

HRESULT GraphControl::Stop() {
    return StopFilters(true);
}

void GraphControl::Shutdown() {
    StopFilters(false);
}

HRESULT GraphControl::StopFilters(bool settle) {
    std::lock_guard build(graph_.build_lock());
    // Stopping a stopped graph does nothing, and SettleAfterStop is not called then.
    if (state() == State_Stopped) return S_OK;
    // The position is read while the state still lets StreamTime advance it; once the graph is
    // stopped, StreamTime gives 0 and the position would fall back to the base.
    const REFERENCE_TIME position = graph_.seeking().CurrentPosition();
    EnterState(State_Stopped);
    HRESULT result = S_OK;
    // Every filter is asked to stop even after a failure, and the first failure is answered.
    for (const ComPtr<IBaseFilter>& filter : DownstreamFirst(graph_.Filters())) {
        const HRESULT hr = filter->Stop();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    {
        std::lock_guard lock(time_mutex_);
        paused_at_ = 0;
    }
    graph_.events().StopCompletion();
    // Shutdown passes false, which leaves the sources where they are.
    if (settle) graph_.seeking().SettleAfterStop(position);
    return result;
}

HRESULT GraphControl::StopWhenReady() {
    std::lock_guard build(graph_.build_lock());
    // The filters cue in Paused. GetState then waits up to kReadyWaitMs for them, and its answer,
    // a time-out included, is ignored before stopping.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
    OAFilterState ignored;
    GetState(kReadyWaitMs, &ignored);
    return Stop();
}

HRESULT GraphControl::GetState(LONG timeout_ms, OAFilterState* state) {
    if (!state) return E_POINTER;
    FILTER_STATE s;
    // A negative time-out means waiting without limit.
    const HRESULT hr = QueryState(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms), &s);
    *state = s;
    return hr;
}

HRESULT GraphControl::GetState(DWORD milliseconds, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    return QueryState(milliseconds, state);
}

HRESULT GraphControl::QueryState(DWORD milliseconds, FILTER_STATE* state) {
    *state = this->state();
    const FilterList filters = graph_.Filters();
    // First without waiting: a filter that cannot cue answers at once, and the filters still
    // in transition are then given the rest of the time-out.
    std::vector<IBaseFilter*> pending;
    bool cant_cue = false;
    for (const ComPtr<IBaseFilter>& filter : filters) {
        FILTER_STATE fs;
        const HRESULT hr = filter->GetState(0, &fs);
        if (FAILED(hr)) return hr;
        if (hr == VFW_S_CANT_CUE) cant_cue = true;
        if (hr == VFW_S_STATE_INTERMEDIATE) pending.push_back(filter.get());
    }
    // VFW_S_CANT_CUE takes priority over pending transitions and is answered without waiting.
    if (cant_cue) return VFW_S_CANT_CUE;
    if (pending.empty() || milliseconds == 0)
        return pending.empty() ? S_OK : VFW_S_STATE_INTERMEDIATE;
    const bool forever = milliseconds == INFINITE;
    // One deadline covers all pending filters. Example: with a 100 ms time-out and two pending
    // filters, if the first takes 70 ms the second waits at most 30 ms, and 0 once the deadline
    // has passed.
    const std::uint64_t deadline = GetTickCount64() + (forever ? 0 : milliseconds);
    for (IBaseFilter* filter : pending) {
        DWORD wait = INFINITE;
        if (!forever) {
            const std::uint64_t now = GetTickCount64();
            wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        FILTER_STATE fs;
        const HRESULT hr = filter->GetState(wait, &fs);
        if (FAILED(hr)) return hr;
        if (hr == VFW_S_CANT_CUE) return VFW_S_CANT_CUE;
        // The first filter still in transition ends the wait, and the filters after it are not
        // asked.
        if (hr == VFW_S_STATE_INTERMEDIATE) return VFW_S_STATE_INTERMEDIATE;
    }
    return S_OK;
}

HRESULT GraphControl::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
}

HRESULT GraphControl::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard build(graph_.build_lock());
    // The clock can change only while stopped, because PauseFromStopped is where the filters
    // receive it.
    if (state() != State_Stopped) return VFW_E_NOT_STOPPED;
    std::lock_guard lock(time_mutex_);
    clock_ = ComPtr<IReferenceClock>::Retain(clock);
    // default_clock_ false keeps PauseFromStopped from replacing this choice, a null clock
    // included; ReadClock then uses the tick count.
    default_clock_ = false;
    return S_OK;
}

HRESULT GraphControl::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    std::lock_guard lock(time_mutex_);
    *clock = ComPtr<IReferenceClock>(clock_).Detach();
    return S_OK;
}

HRESULT GraphControl::UseDefaultClock() {
    std::lock_guard build(graph_.build_lock());
    if (state() != State_Stopped) return VFW_E_NOT_STOPPED;
    std::lock_guard lock(time_mutex_);
    // The system clock is created afresh at the next pause from stopped.
    clock_.Reset();
    default_clock_ = true;
    return S_OK;
}

FILTER_STATE GraphControl::state() {
    std::lock_guard lock(time_mutex_);
    return state_;
}

REFERENCE_TIME GraphControl::StreamTime() {
    FILTER_STATE state;
    REFERENCE_TIME start, paused;
    {
        std::lock_guard lock(time_mutex_);
        state = state_;
        start = start_time_;
        paused = paused_at_;
    }
    if (state == State_Stopped) return 0;
    if (state == State_Paused) return paused;
    const REFERENCE_TIME now = ReadClock();
    return now > start ? now - start : 0;
}

void GraphControl::RestartStreamTime() {
    REFERENCE_TIME start;
    {
        std::lock_guard lock(time_mutex_);
        // When not running, the next Run continues from stream time 0 instead of the frozen value.
        if (state_ != State_Running) {
            paused_at_ = 0;
            return;
        }
        // The restart is counted under the same lock as the state check, so an EnterState that
        // sets a non-running state after this point waits for this restart.
        ++restarts_;
    }
    start = ReadClock();
    {
        std::lock_guard lock(time_mutex_);
        start_time_ = start;
    }
    // A running filter takes the new start time and goes on running.
    for (const ComPtr<IBaseFilter>& filter : graph_.Filters()) filter->Run(start);
    std::lock_guard lock(time_mutex_);
    // The last restart to finish wakes any EnterState waiting on restarts_done_.
    if (--restarts_ == 0) restarts_done_.notify_all();
}

void GraphControl::EnterState(FILTER_STATE state) {
    std::unique_lock lock(time_mutex_);
    state_ = state;
    // state_ is set before the wait, so new restarts see the new state and return early; only the
    // restarts counted earlier are waited for.
    restarts_done_.wait(lock, [this] { return restarts_ == 0; });
}

REFERENCE_TIME GraphControl::ReadClock() {
    ComPtr<IReferenceClock> clock;
    {
        std::lock_guard lock(time_mutex_);
        clock = clock_;
    }
    REFERENCE_TIME now = 0;
    // Without a clock, or when its GetTime fails, the tick count scaled by MILLISECONDS is used
    // instead.
    if (clock && SUCCEEDED(clock->GetTime(&now))) return now;
    return static_cast<REFERENCE_TIME>(GetTickCount64()) * MILLISECONDS;
}

}  // namespace platform::dshow::graph
