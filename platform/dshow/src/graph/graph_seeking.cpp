// Positions and rate of the graph manager.
#include "graph/graph_seeking.h"

#include <algorithm>

#include "dshow/errors.h"
#include "dshow/guids.h"
#include "graph/filter_graph.h"

namespace platform::dshow::graph {

namespace {

bool IsMediaTime(const GUID* format) {
    // A null format is taken as media time, the only format the graph converts.
    return !format || *format == TIME_FORMAT_MEDIA_TIME;
}

// A renderer without seeking says so with E_NOTIMPL (a pass-through with nothing upstream).
bool Unsupported(HRESULT hr) {
    // Such a renderer is treated as taking no part, not as a failure.
    return hr == E_NOTIMPL || hr == E_NOINTERFACE;
}

}  // namespace

GraphSeeking::GraphSeeking(IUnknown& outer, FilterGraph& graph) : GraphPart(outer), graph_(graph) {}

GraphSeeking::Seekers GraphSeeking::RendererSeekers() {
    Seekers seekers;
    for (const ComPtr<IBaseFilter>& filter : graph_.Filters()) {
        if (!IsRenderer(filter.get(), true)) continue;
        if (ComPtr<IMediaSeeking> seeking = filter.As<IMediaSeeking>(IID_IMediaSeeking))
            seekers.push_back(std::move(seeking));
    }
    return seekers;
}

HRESULT GraphSeeking::Longest(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*),
                              LONGLONG* value) {
    // The answer is E_NOTIMPL when there are no renderers. Otherwise it is the first failure, with
    // a later failure replacing a first E_NOTIMPL.
    HRESULT failure = E_NOTIMPL;
    bool any = false;
    LONGLONG longest = 0;
    for (const ComPtr<IMediaSeeking>& seeking : RendererSeekers()) {
        LONGLONG v = 0;
        const HRESULT hr = (seeking.get()->*get)(&v);
        if (FAILED(hr)) {
            if (failure == E_NOTIMPL) failure = hr;
            continue;
        }
        // Example: renderers answering 5 s, a failure and 8 s give 8 s. Failures do not count once
        // one renderer answers.
        longest = any ? std::max(longest, v) : v;
        any = true;
    }
    if (!any) return failure;
    *value = longest;
    return S_OK;
}

HRESULT GraphSeeking::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    *capabilities = 0;
    bool any = false;
    // Starts with all bits set, so the AND keeps only what every answering renderer can do.
    // Example: 0b101 and 0b011 give 0b001.
    DWORD common = ~0u;
    for (const ComPtr<IMediaSeeking>& seeking : RendererSeekers()) {
        DWORD caps = 0;
        if (FAILED(seeking->GetCapabilities(&caps))) continue;
        common &= caps;
        any = true;
    }
    if (!any) return E_NOTIMPL;
    // The graph keeps the current position itself.
    *capabilities = common | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}

HRESULT GraphSeeking::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    DWORD have = 0;
    const HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr)) return hr;
    const DWORD wanted = *capabilities;
    *capabilities = wanted & have;
    if (*capabilities == wanted) return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
}

HRESULT GraphSeeking::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT GraphSeeking::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT GraphSeeking::GetTimeFormat(GUID* format) {
    return QueryPreferredFormat(format);
}

HRESULT GraphSeeking::IsUsingTimeFormat(const GUID* format) {
    return IsFormatSupported(format);
}

HRESULT GraphSeeking::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    // Only media time can be selected, and it is already the format in use, so nothing changes.
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT GraphSeeking::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    return Longest(&IMediaSeeking::GetDuration, duration);
}

HRESULT GraphSeeking::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    return Longest(&IMediaSeeking::GetStopPosition, stop);
}

HRESULT GraphSeeking::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    *current = CurrentPosition();
    return S_OK;
}

HRESULT GraphSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* target_format,
                                        LONGLONG source, const GUID* source_format) {
    if (!target) return E_POINTER;
    if (!IsMediaTime(target_format) || !IsMediaTime(source_format)) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

HRESULT GraphSeeking::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                                   DWORD stop_flags) {
    const DWORD how_current = current_flags & AM_SEEKING_PositioningBitsMask;
    const DWORD how_stop = stop_flags & AM_SEEKING_PositioningBitsMask;
    // A pointer is needed only for a side that moves.
    if ((how_current && !current) || (how_stop && !stop)) return E_POINTER;
    // When neither side moves, the call succeeds without asking the renderers.
    if (!how_current && !how_stop) return S_OK;
    const Seekers seekers = RendererSeekers();
    if (seekers.empty()) return E_NOTIMPL;

    // Relative requests become absolute here, against the graph's own position.
    const bool relative = (how_current && how_current != AM_SEEKING_AbsolutePositioning) ||
                          (how_stop == AM_SEEKING_IncrementalPositioning && !how_current);
    const REFERENCE_TIME now = relative ? CurrentPosition() : 0;
    LONGLONG current_to = 0;
    if (how_current == AM_SEEKING_AbsolutePositioning)
        current_to = *current;
    else if (how_current)
        current_to = now + *current;
    // Example: position 3 s and a relative current of -5 s give -2 s, clamped to 0.
    if (how_current && current_to < 0) current_to = 0;
    LONGLONG stop_to = 0;
    if (how_stop == AM_SEEKING_AbsolutePositioning) {
        stop_to = *stop;
    } else if (how_stop == AM_SEEKING_IncrementalPositioning) {
        // Example: a new current of 5 s and an incremental stop of 1 s give 6 s.
        stop_to = (how_current ? current_to : now) + *stop;
    } else if (how_stop) {
        // Relative stop positioning counts from the old stop, the longest of the renderers', or
        // from 0 when none answers.
        LONGLONG old = 0;
        if (FAILED(Longest(&IMediaSeeking::GetStopPosition, &old))) old = 0;
        stop_to = old + *stop;
    }
    // The positioning bits and ReturnTime are removed. The remaining flags go on with absolute
    // positioning, since both values are now absolute.
    constexpr DWORD kKept =
        ~static_cast<DWORD>(AM_SEEKING_PositioningBitsMask | AM_SEEKING_ReturnTime);
    const DWORD pass_current =
        how_current ? AM_SEEKING_AbsolutePositioning | (current_flags & kKept) : 0;
    const DWORD pass_stop = how_stop ? AM_SEEKING_AbsolutePositioning | (stop_flags & kKept) : 0;

    unsigned long mine = 0;
    REFERENCE_TIME previous = 0;
    // The base moves before the renderers are called, and the generation marks this seek. A nested
    // seek takes a newer generation, so its base is the one kept.
    if (how_current) {
        std::lock_guard lock(mutex_);
        previous = base_;
        base_ = current_to;
        mine = ++generation_;
    }
    // Completion is re-armed before the sources move, so EC_COMPLETE is awaited from the new
    // position.
    if (how_current) graph_.events().RestartCompletion();

    // No lock is held here: a source may seek the whole graph again from inside this call,
    // on this thread or on its streaming thread.
    int accepted = 0;
    HRESULT failure = S_OK;
    for (const ComPtr<IMediaSeeking>& seeking : seekers) {
        // Each renderer gets its own copies, since SetPositions may write back through the
        // pointers.
        LONGLONG c = current_to;
        LONGLONG s = stop_to;
        const HRESULT hr = seeking->SetPositions(how_current ? &c : nullptr, pass_current,
                                                 how_stop ? &s : nullptr, pass_stop);
        if (Unsupported(hr)) continue;
        if (FAILED(hr)) {
            // The first failure is kept, and the other renderers are still asked.
            if (SUCCEEDED(failure)) failure = hr;
            continue;
        }
        ++accepted;
    }

    bool latest = false;
    if (how_current) {
        std::lock_guard lock(mutex_);
        latest = generation_ == mine;
        // When no renderer accepted and no nested seek came after, the base returns to its
        // previous value.
        if (latest && accepted == 0) base_ = previous;
    }
    if (accepted == 0) return FAILED(failure) ? failure : E_NOTIMPL;
    // A nested seek has already restarted the stream time for the position it chose.
    if (latest) graph_.control().RestartStreamTime();

    // ReturnTime answers the position after the seek. The stop is written only when some renderer
    // reports one.
    if ((current_flags & AM_SEEKING_ReturnTime) && current) *current = CurrentPosition();
    if ((stop_flags & AM_SEEKING_ReturnTime) && stop) {
        LONGLONG s = 0;
        if (SUCCEEDED(Longest(&IMediaSeeking::GetStopPosition, &s))) *stop = s;
    }
    return FAILED(failure) ? failure : S_OK;
}

HRESULT GraphSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (current) *current = CurrentPosition();
    if (stop) return GetStopPosition(stop);
    return S_OK;
}

HRESULT GraphSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) return GetDuration(latest);
    return S_OK;
}

HRESULT GraphSeeking::SetRate(double rate) {
    const Seekers seekers = RendererSeekers();
    double old;
    {
        std::lock_guard lock(mutex_);
        old = rate_;
    }
    Seekers asked;
    for (const ComPtr<IMediaSeeking>& seeking : seekers) {
        const HRESULT hr = seeking->SetRate(rate);
        if (Unsupported(hr)) continue;
        // The refusing renderer is in `asked` too, so the rollback reaches it as well.
        asked.push_back(seeking);
        if (FAILED(hr)) {
            // Every stream keeps one rate: the one that refused too may have changed its own.
            for (const ComPtr<IMediaSeeking>& done : asked) done->SetRate(old);
            return hr;
        }
    }
    // When no renderer took part, the graph's rate stays as it was.
    if (asked.empty()) return E_NOTIMPL;
    // The position is read while rate_ still holds the old rate, and it becomes the base for the
    // new rate.
    const REFERENCE_TIME position = CurrentPosition();
    {
        std::lock_guard lock(mutex_);
        rate_ = rate;
        base_ = position;
    }
    if (graph_.control().state() == State_Stopped) return S_OK;
    LONGLONG at = position;
    // The seek's answer is not checked: SetRate succeeds once the renderers have taken the rate.
    SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    return S_OK;
}

HRESULT GraphSeeking::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    std::lock_guard lock(mutex_);
    *rate = rate_;
    return S_OK;
}

HRESULT GraphSeeking::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

REFERENCE_TIME GraphSeeking::CurrentPosition() {
    REFERENCE_TIME base;
    double rate;
    {
        std::lock_guard lock(mutex_);
        base = base_;
        rate = rate_;
    }
    // Example: base 100,000,000 (10 s), stream time 40,000,000 (4 s) and rate 1.5 give 160,000,000
    // (16 s). A stop position of 150,000,000 caps it there, and a negative result gives 0.
    const double moved = static_cast<double>(graph_.control().StreamTime()) * rate;
    REFERENCE_TIME position = base + static_cast<REFERENCE_TIME>(moved);
    if (position < 0) position = 0;
    LONGLONG stop = 0;
    // A negative stop, or no renderer answering, leaves the position uncapped.
    if (SUCCEEDED(Longest(&IMediaSeeking::GetStopPosition, &stop)) && stop >= 0 && position > stop)
        position = stop;
    return position;
}

void GraphSeeking::SettleAfterStop(REFERENCE_TIME position) {
    {
        std::lock_guard lock(mutex_);
        // The base is set before the seek, so it stays at `position` even if no renderer accepts,
        // because SetPositions then restores the value it found. While stopped, the restart only
        // clears paused_at_.
        base_ = position;
    }
    LONGLONG at = position;
    SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

}  // namespace platform::dshow::graph
