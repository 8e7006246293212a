// The graph manager's event queue and EC_COMPLETE default handling.
#include "graph/event_queue.h"

#include <algorithm>

#include "dshow/errors.h"
#include "dshow/events.h"
#include "win32/clock.h"
#include "win32/kernel.h"
#include "win32/window.h"

namespace platform::dshow::graph {

EventQueue::EventQueue(IUnknown& outer) : GraphPart(outer) {}

EventQueue::~EventQueue() = default;

// The handle is written even when the event could not be created; E_OUTOFMEMORY tells the caller
// that this handle is null.
HRESULT EventQueue::GetEventHandle(OAEVENT* event) {
    if (!event) return E_POINTER;
    *event = reinterpret_cast<OAEVENT>(has_events_.get());
    return has_events_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT EventQueue::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout_ms) {
    if (!code || !param1 || !param2) return E_POINTER;
    *code = 0;
    *param1 = *param2 = 0;
    // A negative timeout waits without limit. The deadline is fixed once, so wake-ups that find no
    // event do not extend the wait: a 500 ms timeout taken at tick 1000 still ends at tick 1500.
    const bool forever = timeout_ms < 0;  // INFINITE as a LONG
    const std::uint64_t deadline = GetTickCount64() + (forever ? 0 : timeout_ms);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!queue_.empty()) {
                const Event event = queue_.front();
                queue_.pop_front();
                // The handle is reset when the last event is taken, so it stays signalled exactly
                // while events wait.
                if (queue_.empty()) has_events_.Reset();
                *code = event.code;
                *param1 = event.param1;
                *param2 = event.param2;
                return S_OK;
            }
        }
        if (!has_events_) return E_ABORT;
        const DWORD result = forever
                                 ? WaitForSingleObject(has_events_.get(), INFINITE)
                                 : platform::WaitForSingleObjectUntil(has_events_.get(), deadline);
        // A wake-up does not return by itself. The loop takes the event under the lock, and waits
        // again if another caller took it first.
        if (result != WAIT_OBJECT_0) {
            // One last look: an event may have come with the deadline.
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return E_ABORT;
        }
    }
}

HRESULT EventQueue::WaitForCompletion(LONG timeout_ms, LONG* code) {
    if (!code) return E_POINTER;
    *code = 0;
    {
        std::lock_guard lock(mutex_);
        // With no run being counted and no finishing event recorded, there is nothing to wait for.
        if (!counting_ && finish_code_ == 0) return VFW_E_WRONG_STATE;
    }
    if (!finished_) return E_ABORT;
    const DWORD result =
        WaitForSingleObject(finished_.get(), timeout_ms < 0 ? INFINITE : timeout_ms);
    std::lock_guard lock(mutex_);
    // finish_code_ is checked again after the wait: a seek or a new start may have cleared it
    // between the wake-up and taking the lock.
    if (result != WAIT_OBJECT_0 || finish_code_ == 0) return E_ABORT;
    *code = finish_code_;
    return S_OK;
}

HRESULT EventQueue::CancelDefaultHandling(LONG code) {
    if (code != EC_COMPLETE) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    default_complete_ = false;
    return S_OK;
}

HRESULT EventQueue::RestoreDefaultHandling(LONG code) {
    if (code != EC_COMPLETE) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    default_complete_ = true;
    return S_OK;
}

// No event of this platform carries parameters that need freeing.
HRESULT EventQueue::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
    return S_OK;
}

// A null window turns messages off. Otherwise the window must exist when it is set.
HRESULT EventQueue::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (hwnd && !IsWindow(hwnd)) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    window_ = hwnd;
    message_ = static_cast<UINT>(message);
    instance_ = instance;
    // Events that already wait get their messages now.
    for (std::size_t i = 0, n = queue_.size(); i < n && window_; ++i) PostLocked();
    return S_OK;
}

HRESULT EventQueue::SetNotifyFlags(LONG flags) {
    // AM_MEDIAEVENT_NONOTIFY is the only flag accepted; any other bit is refused.
    if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    flags_ = flags;
    return S_OK;
}

HRESULT EventQueue::GetNotifyFlags(LONG* flags) {
    if (!flags) return E_POINTER;
    std::lock_guard lock(mutex_);
    *flags = flags_;
    return S_OK;
}

HRESULT EventQueue::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    std::lock_guard lock(mutex_);
    // Under default handling, param2 of a renderer's EC_COMPLETE names the sender and param1
    // carries its result; the report is counted instead of queued.
    if (code == EC_COMPLETE && default_complete_) {
        CountCompletionLocked(param2, static_cast<HRESULT>(param1));
        return S_OK;
    }
    QueueLocked({code, param1, param2});
    return S_OK;
}

// Also clears what was counted in the previous run, so reports left over from it cannot complete
// this one.
void EventQueue::StartCompletion(std::vector<LONG_PTR> renderers) {
    std::lock_guard lock(mutex_);
    counting_ = true;
    renderers_ = std::move(renderers);
    ForgetCompletionLocked();
}

void EventQueue::RestartCompletion() {
    std::lock_guard lock(mutex_);
    if (counting_) ForgetCompletionLocked();
}

// finished_ is reset here so WaitForCompletion blocks until the new run finishes, not the old one.
void EventQueue::ForgetCompletionLocked() {
    completed_.clear();
    anonymous_ = 0;
    first_failure_ = S_OK;
    complete_queued_ = false;
    finish_code_ = 0;
    if (finished_) finished_.Reset();
}

void EventQueue::StopCompletion() {
    std::lock_guard lock(mutex_);
    counting_ = false;
}

void EventQueue::Detach() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
}

void EventQueue::QueueLocked(const Event& event) {
    queue_.push_back(event);
    SignalLocked();
    PostLocked();
    const bool finishing =
        event.code == EC_COMPLETE || event.code == EC_USERABORT || event.code == EC_ERRORABORT;
    // Only the first finishing code of a run is kept and signalled; later ones are still queued
    // but do not change what WaitForCompletion returns.
    if (finishing && finish_code_ == 0) {
        finish_code_ = event.code;
        if (finished_) finished_.Set();
    }
}

// Example with renderers {A, B}: A reports S_OK, and 1 < 2 so nothing is queued yet. B then
// reports E_FAIL, so first_failure_ becomes E_FAIL, 2 >= 2, and one EC_COMPLETE carrying E_FAIL is
// queued. A repeated report from A adds nothing because completed_ is a set. Each report from an
// unlisted sender adds to anonymous_. With an empty list, the first report completes the run.
void EventQueue::CountCompletionLocked(LONG_PTR renderer, HRESULT result) {
    if (!counting_ || complete_queued_) return;  // stale, or already reported for this run
    if (std::find(renderers_.begin(), renderers_.end(), renderer) != renderers_.end())
        completed_.insert(renderer);
    else
        ++anonymous_;
    if (FAILED(result) && first_failure_ == S_OK) first_failure_ = result;
    if (completed_.size() + anonymous_ < renderers_.size()) return;
    complete_queued_ = true;
    QueueLocked({EC_COMPLETE, static_cast<LONG_PTR>(first_failure_), 0});
}

void EventQueue::PostLocked() {
    // With NONOTIFY set, events are still queued and signalled; only the message is skipped.
    if (!window_ || (flags_ & AM_MEDIAEVENT_NONOTIFY)) return;
    if (PostMessageW(window_, message_, 0, instance_)) return;
    // A failed post to a window that still exists keeps the queue; only a window that no longer
    // exists drops the events.
    if (IsWindow(window_)) return;
    // The window is gone: nobody will take what was queued for it.
    window_ = nullptr;
    queue_.clear();
    has_events_.Reset();
}

void EventQueue::SignalLocked() {
    if (has_events_) has_events_.Set();
}

}  // namespace platform::dshow::graph
