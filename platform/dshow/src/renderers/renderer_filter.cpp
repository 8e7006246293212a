// The stock renderers' common filter and input pin; see renderer_filter.h.
#include "renderers/renderer_filter.h"

#include <algorithm>
#include <new>

#include "dshow/control.h"
#include "dshow/errors.h"
#include "dshow/events.h"
#include "graph/com_ptr.h"
#include "renderers/renderer_hooks.h"

namespace platform::dshow::renderers {

using graph::ComPtr;

RendererInputPin::RendererInputPin(RendererFilter* filter, CCritSec* lock, HRESULT* result)
    : CRenderedInputPin("renderer input", filter, lock, result, u"In"), renderer_(filter) {}

HRESULT RendererInputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    return renderer_->CheckInputType(type);
}

HRESULT RendererInputPin::SetMediaType(const CMediaType* type) {
    const HRESULT hr = CRenderedInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return renderer_->OnSetMediaType(type);
}

HRESULT RendererInputPin::CompleteConnect(IPin* receive_pin) {
    const HRESULT hr = CRenderedInputPin::CompleteConnect(receive_pin);
    if (FAILED(hr)) return hr;
    return renderer_->OnCompleteConnect(receive_pin);
}

HRESULT RendererInputPin::BreakConnect() {
    renderer_->OnBreakConnect();
    return CRenderedInputPin::BreakConnect();
}

// A sample that PrepareSample turns down (S_FALSE) is counted as dropped and answered with S_OK,
// so upstream goes on delivering; a failure is passed back instead.
HRESULT RendererInputPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    if (m_bAtEndOfStream) return VFW_E_SAMPLE_REJECTED_EOS;
    const HRESULT prepared = renderer_->PrepareSample(sample);
    if (prepared == S_FALSE) {
        renderer_->CountDropped();
        return S_OK;
    }
    if (FAILED(prepared)) return prepared;
    return renderer_->Schedule(sample);
}

// The queued sound is drained inside OnEndOfStream before the base end-of-stream handling runs.
HRESULT RendererInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    renderer_->OnEndOfStream();
    return CRenderedInputPin::EndOfStream();
}

// The base marks the pin as flushing first, so a Schedule woken by OnBeginFlush sees IsFlushing
// and returns without rendering.
HRESULT RendererInputPin::BeginFlush() {
    const HRESULT hr = CRenderedInputPin::BeginFlush();
    renderer_->OnBeginFlush();
    return hr;
}

HRESULT RendererInputPin::EndFlush() {
    renderer_->OnEndFlush();
    return CRenderedInputPin::EndFlush();
}

// ---------------------------------------------------------------------------------------------

RendererFilter::RendererFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* result)
    : CBaseFilter(name, outer, &filter_lock_, clsid, result) {
    // The events are created by member initialisers, so their failure can only be reported through
    // result.
    if (!wake_ || !advise_ || !cued_event_) {
        if (result) *result = E_OUTOFMEMORY;
        return;
    }
    HRESULT hr = S_OK;
    pin_ = new (std::nothrow) RendererInputPin(this, &filter_lock_, &hr);
    if (!pin_) hr = E_OUTOFMEMORY;
    // The pass-through answers IMediaSeeking and IMediaPosition for the filter through the input
    // pin.
    if (SUCCEEDED(hr)) hr = CreatePosPassThru(GetOwner(), TRUE, pin_, &position_);
    if (FAILED(hr) && result) *result = hr;
}

RendererFilter::~RendererFilter() {
    if (position_) position_->Release();
    delete pin_;
}

HRESULT RendererFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && position_)
        return position_->QueryInterface(riid, object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

CBasePin* RendererFilter::GetPin(int index) {
    return index == 0 ? pin_ : nullptr;
}

// stopping_ and wake_ are set before render_mutex_ is taken, so a Schedule waiting on the clock or
// on wake_ leaves and any render already under way finishes first. OnStopStreaming then runs under
// render_mutex_, so no RenderSample overlaps the release.
HRESULT RendererFilter::Stop() {
    CAutoLock lock(&filter_lock_);
    stopping_ = true;
    wake_.Set();
    std::lock_guard render(render_mutex_);
    const HRESULT hr = CBaseFilter::Stop();
    OnStopStreaming();
    std::lock_guard schedule(schedule_mutex_);
    step_ = -1;
    cued_ = false;
    cued_event_.Reset();
    return hr;
}

HRESULT RendererFilter::Pause() {
    CAutoLock lock(&filter_lock_);
    const FILTER_STATE was = m_State;
    // Starting from stopped, the counters are reset and streaming is started; stopping_ is cleared
    // only after OnStartStreaming succeeds.
    if (was == State_Stopped) {
        std::lock_guard render(render_mutex_);
        frames_drawn_ = 0;
        frames_dropped_ = 0;
        const HRESULT hr = OnStartStreaming();
        if (FAILED(hr)) return hr;
        stopping_ = false;
    } else if (was == State_Running) {
        OnPausedFromRunning();
    }
    {
        std::lock_guard schedule(schedule_mutex_);
        if (was == State_Stopped) {
            step_ = -1;
            cued_ = !pin_->IsConnected();  // nothing can arrive to complete the pause
        } else if (was == State_Running) {
            cued_ = true;  // the picture on show stays
        }
        if (cued_)
            cued_event_.Set();
        else
            cued_event_.Reset();
    }
    const HRESULT hr = CBaseFilter::Pause();
    // If the base Pause fails after streaming has started, streaming is undone under the same
    // locks that Stop uses.
    if (FAILED(hr) && was == State_Stopped) {
        std::lock_guard render(render_mutex_);
        stopping_ = true;
        OnStopStreaming();
    }
    wake_.Set();
    return hr;
}

HRESULT RendererFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(&filter_lock_);
    const FILTER_STATE was = m_State;
    const HRESULT hr = CBaseFilter::Run(start);  // from stopped through Pause above
    if (FAILED(hr)) return hr;
    if (was != State_Running) OnRunning();
    {
        std::lock_guard schedule(schedule_mutex_);
        if (step_ == 0) step_ = -1;  // the stream held after a step goes on
    }
    wake_.Set();  // also a new start time: a waiting sample is scheduled again
    return hr;
}

HRESULT RendererFilter::GetState(DWORD milliseconds, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    if (*state != State_Paused) return S_OK;
    // While paused, the call waits up to the given milliseconds for the cue; if the cue does not
    // arrive in time, the pause is reported as still in progress.
    return WaitForSingleObject(cued_event_.get(), milliseconds) == WAIT_OBJECT_0
               ? S_OK
               : VFW_S_STATE_INTERMEDIATE;
}

// Each render holds render_mutex_, which serialises it with Stop, a failed Pause, flushing and the
// drain at end of stream; Aborting is checked only once that lock is held.
void RendererFilter::RenderLocked(IMediaSample* sample, bool cue, REFERENCE_TIME early) {
    std::lock_guard render(render_mutex_);
    if (Aborting()) return;
    RenderSample(sample, cue, early);
}

HRESULT RendererFilter::Schedule(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT times = sample->GetTime(&start, &stop);
    // VFW_S_NO_STOP_TIME still gives a start time, so such a sample is scheduled on the clock.
    const bool timed = times == S_OK || times == VFW_S_NO_STOP_TIME;
    bool cued_here = false;  // this sample was handed over as the cue of a pause
    for (;;) {
        if (stopping_ || m_State == State_Stopped) return VFW_E_WRONG_STATE;
        if (pin_->IsFlushing()) return S_OK;  // dropped

        enum class Action { kWait, kCue, kRender, kStep, kClock } action = Action::kWait;
        bool step_complete = false;
        {
            std::lock_guard schedule(schedule_mutex_);
            // During a step, each further sample renders and counts one down. With StepFrames(2),
            // the second sample sends EC_STEP_COMPLETE and leaves step_ at 0, which then holds the
            // stream as a pause does.
            if (step_ > 0) {
                if (cued_here) return S_OK;  // the frame on show: the step moves past it
                step_complete = --step_ == 0;
                action = Action::kStep;
            } else if (m_State != State_Running || step_ == 0) {
                if (!cued_ && !cued_here) {
                    cued_ = true;  // the pause completes once the cue is rendered
                    action = Action::kCue;
                }
            } else if (cued_here) {
                return S_OK;  // shown while paused; the filter now runs past it
            } else {
                action = timed ? Action::kClock : Action::kRender;
            }
        }

        switch (action) {
            case Action::kWait:
                WaitForSingleObject(wake_.get(), INFINITE);
                continue;
            case Action::kCue:
                RenderLocked(sample, true);
                cued_here = true;
                cued_event_.Set();
                continue;
            case Action::kStep:
                RenderLocked(sample, false);
                if (step_complete) NotifyEvent(EC_STEP_COMPLETE, FALSE, 0);
                return S_OK;
            case Action::kRender:
                RenderLocked(sample, false);
                return S_OK;
            case Action::kClock:
                break;
        }

        IReferenceClock* raw_clock = nullptr;
        GetSyncSource(&raw_clock);
        const ComPtr<IReferenceClock> clock = ComPtr<IReferenceClock>::Adopt(raw_clock);
        const REFERENCE_TIME base = m_tStart;
        // For example, with m_tStart at 10 s, a sample start of 2 s and a 100 ms lead, the sample
        // is handed over at clock time 11.9 s; early is then its remaining 100 ms, clamped at 0
        // once late.
        const REFERENCE_TIME target = base + start - ScheduleLead();
        REFERENCE_TIME now = 0;
        if (!clock || FAILED(clock->GetTime(&now))) {
            RenderLocked(sample, false);
            return S_OK;
        }
        if (now >= target) {
            RenderLocked(sample, false, std::max<REFERENCE_TIME>(0, base + start - now));
            return S_OK;
        }
        DWORD_PTR cookie = 0;
        if (FAILED(clock->AdviseTime(base, target - base, reinterpret_cast<HEVENT>(advise_.get()),
                                     &cookie))) {
            RenderLocked(sample, false, std::max<REFERENCE_TIME>(0, base + start - now));
            return S_OK;
        }
        {
            const ClockWait waiting;
            const HANDLE wake[] = {advise_.get(), wake_.get()};
            WaitForMultipleObjects(2, wake, FALSE, INFINITE);
        }
        // The advise is removed whichever event woke the thread, so a stale advise never signals a
        // later wait.
        clock->Unadvise(cookie);
        // Whatever woke the thread, the next pass looks at the state and the clock again.
    }
}

// End of stream also completes a pending pause, so GetState does not wait on a cue that cannot
// come.
void RendererFilter::OnEndOfStream() {
    {
        std::lock_guard schedule(schedule_mutex_);
        cued_ = true;
        cued_event_.Set();
    }
    std::lock_guard render(render_mutex_);
    if (!Aborting()) DrainBeforeComplete();
}

void RendererFilter::OnBeginFlush() {
    wake_.Set();
    std::lock_guard render(render_mutex_);
    OnFlush();
}

// A flush while paused discards the shown cue, so the next sample must cue the pause again.
void RendererFilter::OnEndFlush() {
    std::lock_guard schedule(schedule_mutex_);
    if (m_State == State_Paused) {
        cued_ = false;  // a pause completes again with the first sample after the flush
        cued_event_.Reset();
    }
}

// When not paused, the whole graph is paused through IMediaControl, or only this filter if it is
// outside a graph; the count is clamped to the largest int.
HRESULT RendererFilter::StepFrames(DWORD frames) {
    if (frames == 0) return E_INVALIDARG;
    if (m_State != State_Paused) {
        // Steps are taken from a paused stream: the whole graph pauses, as for a step asked
        // of the graph.
        HRESULT hr = E_UNEXPECTED;
        if (IFilterGraph* graph = GetFilterGraph()) {
            const ComPtr<IMediaControl> control =
                ComPtr<IUnknown>::Retain(graph).As<IMediaControl>(IID_IMediaControl);
            if (control) hr = control->Pause();
        } else {
            hr = Pause();
        }
        if (FAILED(hr)) return hr;
    }
    {
        std::lock_guard schedule(schedule_mutex_);
        step_ = static_cast<int>(std::min<DWORD>(frames, 0x7FFFFFFF));
    }
    wake_.Set();
    return S_OK;
}

// Setting step_ to -1 and waking ends any step or hold after a step, so a running stream goes on.
HRESULT RendererFilter::CancelFrameStep() {
    {
        std::lock_guard schedule(schedule_mutex_);
        step_ = -1;
    }
    wake_.Set();
    return S_OK;
}

}  // namespace platform::dshow::renderers
