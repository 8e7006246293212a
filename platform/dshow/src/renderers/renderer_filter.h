// RendererFilter: the common part of the stock renderers, a filter with one rendered input pin
// "In". It schedules every sample on the graph's reference clock and hands it to the derived
// renderer when it is due: a timed sample at filter start time + sample start (less the
// renderer's lead), an untimed sample at once. While paused it cues: the first sample after a
// pause from stopped or a flush is handed over as a cue (a picture shown, sound queued) and held
// until the filter runs, and GetState answers VFW_S_STATE_INTERMEDIATE until that sample or the
// end of the stream arrived. End of stream raises EC_COMPLETE once the derived renderer has
// played out what it holds. Frame steps (IVideoFrameStep, for a renderer that offers it) show
// the next frames at once and then hold the stream until the filter runs again. Seeking requests
// pass upstream through a position pass-through.
//
// Threads: samples, end of stream and flushes arrive on the upstream streaming thread; state
// changes and steps on application threads. The streaming thread never waits while it holds the
// filter lock or the render lock; a Stop or a flush wakes it, then takes the render lock, so the
// derived renderer's resources change only while no sample is being rendered.
#pragma once

#include <atomic>
#include <mutex>
#include <new>

#include "dshow/base_classes.h"
#include "win32/owned_handle.h"

namespace platform::dshow::renderers {

class RendererFilter;

class RendererInputPin final : public CRenderedInputPin {
  public:
    RendererInputPin(RendererFilter* filter, CCritSec* lock, HRESULT* result);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receive_pin) override;
    HRESULT BreakConnect() override;

    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    bool AtEndOfStream() const { return m_bAtEndOfStream; }
    // Replaces the connection's type (a type change the upstream pin accepted).
    void ReplaceMediaType(const CMediaType& type) { m_mt = type; }

  private:
    RendererFilter* const renderer_;
};

class RendererFilter : public CBaseFilter {
  public:
    RendererFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* result);
    ~RendererFilter() override;

    DECLARE_IUNKNOWN
    // Adds IMediaSeeking and IMediaPosition (passed upstream).
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;

    RendererInputPin* InputPin() { return pin_; }

  protected:
    // The derived renderer's part. Connection hooks run under the filter lock on the
    // graph-building thread.
    virtual HRESULT CheckInputType(const CMediaType* type) = 0;
    virtual HRESULT OnSetMediaType(const CMediaType*) { return S_OK; }
    virtual HRESULT OnCompleteConnect(IPin*) { return S_OK; }
    virtual void OnBreakConnect() {}
    // On the streaming thread before scheduling: S_OK schedules the sample, S_FALSE drops it
    // (it is counted in FramesDropped), a failure is answered to the upstream pin.
    virtual HRESULT PrepareSample(IMediaSample* sample) = 0;
    // On the streaming thread under the render lock, when the sample is due (`cue`: the first
    // sample of a pause, handed over before the filter runs; `early`: how long before its time
    // a timed sample is handed over, 0 for an untimed or late one).
    virtual void RenderSample(IMediaSample* sample, bool cue, REFERENCE_TIME early) = 0;
    // How long before its time a timed sample is handed over.
    virtual REFERENCE_TIME ScheduleLead() { return 0; }
    // State changes, under the filter lock and the render lock.
    virtual HRESULT OnStartStreaming() { return S_OK; }  // Pause from stopped
    virtual void OnStopStreaming() {}
    virtual void OnRunning() {}  // Run from paused
    virtual void OnPausedFromRunning() {}
    virtual void OnFlush() {}  // BeginFlush: drop what is held
    // On the streaming thread at end of stream, before EC_COMPLETE: waits (waking on Wake())
    // until what the renderer holds has been played out, or Aborting().
    virtual void DrainBeforeComplete() {}

    // A Stop or a flush is under way: a renderer that waits gives up.
    bool Aborting() const { return stopping_ || pin_->IsFlushing(); }
    // Signalled by every state change, flush and step; a renderer waiting on its own waits on it
    // too (auto-reset: only the streaming thread waits on it).
    HANDLE Wake() const { return wake_.get(); }

    // Frame steps, for renderers that answer IVideoFrameStep.
    HRESULT StepFrames(DWORD frames);
    HRESULT CancelFrameStep();
    void CountDropped() { ++frames_dropped_; }
    void CountDrawn() { ++frames_drawn_; }

    CCritSec filter_lock_;
    std::atomic<int> frames_drawn_{0};
    std::atomic<int> frames_dropped_{0};

  private:
    friend class RendererInputPin;

    // The streaming path of one sample: waits until it is due, then renders it.
    HRESULT Schedule(IMediaSample* sample);
    // Renders under the render lock unless a Stop or flush is under way.
    void RenderLocked(IMediaSample* sample, bool cue, REFERENCE_TIME early = 0);
    void OnEndOfStream();
    void OnBeginFlush();
    void OnEndFlush();

    RendererInputPin* pin_ = nullptr;
    IUnknown* position_ = nullptr;  // the position pass-through

    std::mutex render_mutex_;
    std::atomic<bool> stopping_{true};

    std::mutex schedule_mutex_;  // guards what follows
    bool cued_ = false;          // a sample or the end of stream came since the cue began
    int step_ = -1;              // frames left to step; 0: a step ended and holds the stream
    platform::OwnedEvent wake_{false};
    platform::OwnedEvent advise_{false};
    platform::OwnedEvent cued_event_{true};
};

// The class objects' creation function of a renderer class.
template <typename Renderer>
CUnknown* CreateRenderer(LPUNKNOWN outer, HRESULT* result) {
    auto* filter = new (std::nothrow) Renderer(outer, result);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}

}  // namespace platform::dshow::renderers
