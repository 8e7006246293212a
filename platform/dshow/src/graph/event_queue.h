// The graph manager's event queue: filters report events through IMediaEventSink::Notify (from
// any thread, streaming threads included) and the application takes them through
// IMediaEventEx. While events wait, the queue's event handle is signalled and, with a notify
// window set, one message is posted to the window per event. A window that is found gone is
// forgotten and the events queued for it are dropped.
//
// EC_COMPLETE of the renderers gets default handling: from a run (or a seek) on, each renderer
// that the graph counts is expected to report once, and one EC_COMPLETE is queued when all have;
// renderers' reports while the graph is stopped are dropped. CancelDefaultHandling(EC_COMPLETE)
// passes every report through instead. Every other code, filter-defined ones included, is
// queued as it comes.
#pragma once

#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "dshow/control.h"
#include "dshow/interfaces.h"
#include "graph/graph_part.h"
#include "win32/owned_handle.h"

namespace platform::dshow::graph {

class EventQueue final : public GraphPart<IMediaEventEx, IMediaEventSink> {
  public:
    explicit EventQueue(IUnknown& outer);
    ~EventQueue();

    // IMediaEvent
    HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) override;
    HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2,
                                       LONG timeout_ms) override;
    HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeout_ms, LONG* code) override;
    HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG code) override;
    HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG code) override;
    HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
    // IMediaEventEx
    HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, LONG message,
                                              LONG_PTR instance) override;
    HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG flags) override;
    HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* flags) override;
    // IMediaEventSink
    HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    // The graph leaves the stopped state or seeks: completion counting starts afresh for
    // `renderers` (the IBaseFilter pointers that renderers report themselves with).
    void StartCompletion(std::vector<LONG_PTR> renderers);
    // A seek: the renderers counted so far report again.
    void RestartCompletion();
    // The graph stopped: renderers' EC_COMPLETE are dropped until the next start.
    void StopCompletion();
    // The graph is going away: no more window messages.
    void Detach();

  private:
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    // Queues one event and posts its message; under mutex_.
    void QueueLocked(const Event& event);
    void CountCompletionLocked(LONG_PTR renderer, HRESULT result);
    // No renderer has reported yet in this run.
    void ForgetCompletionLocked();
    void PostLocked();
    void SignalLocked();

    std::mutex mutex_;
    std::deque<Event> queue_;
    const platform::OwnedEvent has_events_{true};  // signalled while events wait
    HWND window_ = nullptr;
    UINT message_ = 0;
    LONG_PTR instance_ = 0;
    LONG flags_ = 0;
    bool default_complete_ = true;

    // Completion of the current run.
    bool counting_ = false;
    std::vector<LONG_PTR> renderers_;
    std::set<LONG_PTR> completed_;
    std::size_t anonymous_ = 0;  // reports from senders that are not counted renderers
    HRESULT first_failure_ = S_OK;
    bool complete_queued_ = false;
    // WaitForCompletion: the first EC_COMPLETE, EC_USERABORT or EC_ERRORABORT of the run.
    const platform::OwnedEvent finished_{true};
    LONG finish_code_ = 0;
};

}  // namespace platform::dshow::graph
