// Positions and rate of the graph (IMediaSeeking in TIME_FORMAT_MEDIA_TIME, IMediaPosition in
// seconds). Requests go to the IMediaSeeking of every connected renderer, which passes them
// upstream (a renderer's pass-through) until every source pin is reached; a renderer that
// answers E_NOTIMPL or has no seeking interface is left out. Duration and stop position are
// the longest of the renderers'. The current position is the graph's own: the position of the
// last seek plus the stream time since, times the rate, within the duration.
//
// SetPositions is re-entrant and may be called from any thread, a source's streaming thread
// holding its pin lock included: it holds no lock across calls into filters and never stops or
// joins a streaming thread. A seek nested in another (a source that moves the whole graph from
// its own ChangeStart) decides the position the graph keeps. After a seek the stream time
// starts again at 0 and EC_COMPLETE is awaited afresh. A rate change while the graph is not
// stopped seeks to the current position, so that the sources start their time lines again at
// the new rate.
#pragma once

#include <mutex>
#include <vector>

#include "dshow/control.h"
#include "dshow/interfaces.h"
#include "dshow/seeking.h"
#include "graph/com_ptr.h"
#include "graph/graph_part.h"

namespace platform::dshow::graph {

class FilterGraph;

class GraphSeeking final
    : public GraphPart<IMediaSeeking, CMediaPositionOverSeeking<GraphSeeking>> {
  public:
    GraphSeeking(IUnknown& outer, FilterGraph& graph);

    // IMediaSeeking
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override;
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* target_format,
                                                LONGLONG source,
                                                const GUID* source_format) override;
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                                           DWORD stop_flags) override;
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override;

    // IMediaPosition comes from CMediaPositionOverSeeking, over the calls above.

    // The position now, in 100 ns units.
    REFERENCE_TIME CurrentPosition();
    // The graph has stopped at `position`: the sources are moved there, so that a later Run
    // goes on from where the graph stopped with stream times from 0.
    void SettleAfterStop(REFERENCE_TIME position);

  private:
    using Seekers = std::vector<ComPtr<IMediaSeeking>>;
    // The seeking interfaces of the connected renderers.
    Seekers RendererSeekers();
    // The largest value a getter answers over the renderers; the first failure when none
    // answers.
    HRESULT Longest(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*), LONGLONG* value);

    FilterGraph& graph_;
    std::mutex mutex_;         // leaf lock: never held across a call into a filter
    REFERENCE_TIME base_ = 0;  // position at stream time 0
    double rate_ = 1.0;
    unsigned long generation_ = 0;  // counts seeks that set a position
};

}  // namespace platform::dshow::graph
