// CSourceSeeking and CPosPassThru.
#include "dshow/seeking.h"

#include <new>

#include "dshow/errors.h"
#include "dshow/guids.h"

// The lock pointer is stored and used by later calls, so the lock must outlive this object. Start
// is 0, stop and duration are MAX_TIME, and the rate is 1.0. The capabilities omit
// current-position support, which matches GetCurrentPosition returning E_NOTIMPL.
CSourceSeeking::CSourceSeeking(const char* name, LPUNKNOWN outer, HRESULT* result, CCritSec* lock)
    : CUnknown(name, outer, result),
      m_rtDuration(MAX_TIME),
      m_rtStart(0),
      m_rtStop(MAX_TIME),
      m_dRateSeeking(1.0),
      m_dwSeekingCaps(AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                      AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos |
                      AM_SEEKING_CanGetDuration),
      m_pLock(lock) {}

HRESULT CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// Reference time is the only format, so any other GUID gives S_FALSE here. SetTimeFormat rejects
// the same GUID with E_INVALIDARG.
HRESULT CSourceSeeking::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CSourceSeeking::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::GetTimeFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

// Duration, start, stop and rate are read and written under m_pLock, so a reader never sees a
// half-finished SetPositions.
HRESULT CSourceSeeking::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    CAutoLock lock(m_pLock);
    *duration = m_rtDuration;
    return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    CAutoLock lock(m_pLock);
    *stop = m_rtStop;
    return S_OK;
}

HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG*) {
    return E_NOTIMPL;
}

HRESULT CSourceSeeking::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    *capabilities = m_dwSeekingCaps;
    return S_OK;
}

// The result is the overlap of the asked bits with m_dwSeekingCaps. For example, asking
// CanSeekForwards plus CanGetCurrentPos leaves CanSeekForwards, which is non-zero but not all that
// was asked, so the result is S_FALSE. Asking only CanGetCurrentPos leaves 0, so the result is
// E_FAIL.
HRESULT CSourceSeeking::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    const DWORD asked = *capabilities;
    *capabilities &= m_dwSeekingCaps;
    if (*capabilities == asked) return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
}

// A null format pointer counts as media time. With a single format, the conversion is a plain
// copy.
HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* target_format,
                                          LONGLONG source, const GUID* source_format) {
    if (!target) return E_POINTER;
    const bool target_ok = !target_format || *target_format == TIME_FORMAT_MEDIA_TIME;
    const bool source_ok = !source_format || *source_format == TIME_FORMAT_MEDIA_TIME;
    if (!target_ok || !source_ok) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

// All checks run before the lock is taken, so a rejected call changes nothing. Stop flags may hold
// only positioning bits, so a stop with extra flags such as SeekToKeyFrame is refused. Current
// flags may carry extra bits, but their positioning part must be absolute or relative. Incremental
// positioning is accepted only for the stop.
HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                                     DWORD stop_flags) {
    const DWORD stop_bits = stop_flags & AM_SEEKING_PositioningBitsMask;
    const DWORD start_bits = current_flags & AM_SEEKING_PositioningBitsMask;
    if (stop_flags) {
        if (!stop) return E_POINTER;
        if (stop_bits != stop_flags) return E_INVALIDARG;
    }
    if (current_flags) {
        if (!current) return E_POINTER;
        if (start_bits != AM_SEEKING_AbsolutePositioning &&
            start_bits != AM_SEEKING_RelativePositioning)
            return E_INVALIDARG;
    }
    {
        CAutoLock lock(m_pLock);
        // The start is updated before the stop so that an incremental stop counts from the new
        // start. For example, an absolute start of 10 and an incremental stop of 5 give a stop of
        // 15.
        if (start_bits == AM_SEEKING_AbsolutePositioning)
            m_rtStart = *current;
        else if (start_bits == AM_SEEKING_RelativePositioning)
            m_rtStart += *current;
        if (stop_bits == AM_SEEKING_AbsolutePositioning)
            m_rtStop = *stop;
        else if (stop_bits == AM_SEEKING_IncrementalPositioning)
            m_rtStop = m_rtStart + *stop;
        else if (stop_bits == AM_SEEKING_RelativePositioning)
            m_rtStop += *stop;
    }
    // The hooks run without the lock: they may stop a streaming thread that needs it, or
    // reposition the whole graph.
    HRESULT hr = S_OK;
    // The new values are already stored when the hooks run, so a failing hook does not undo them.
    // When both hooks run, only ChangeStart's result is returned.
    if (stop_bits) hr = ChangeStop();
    if (start_bits) hr = ChangeStart();
    return hr;
}

// Either pointer may be null, and only the pointers given are filled.
HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    CAutoLock lock(m_pLock);
    if (current) *current = m_rtStart;
    if (stop) *stop = m_rtStop;
    return S_OK;
}

// The earliest available position is always 0, and the latest is the duration.
HRESULT CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) {
        CAutoLock lock(m_pLock);
        *latest = m_rtDuration;
    }
    return S_OK;
}

// The rate is not range-checked here, so zero or a negative rate is stored. It stays stored even
// if ChangeRate fails.
HRESULT CSourceSeeking::SetRate(double rate) {
    {
        CAutoLock lock(m_pLock);
        m_dRateSeeking = rate;
    }
    return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    CAutoLock lock(m_pLock);
    *rate = m_dRateSeeking;
    return S_OK;
}

// No preroll is ever reported.
HRESULT CSourceSeeking::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------

CPosPassThru::CPosPassThru(const char* name, LPUNKNOWN outer, HRESULT* result, IPin* pin)
    : CUnknown(name, outer, result), m_pPin(pin) {
    // A null pin is reported through `result` while the object is still built. CreatePosPassThru
    // then deletes that object.
    if (!pin && result) *result = E_POINTER;
}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// The peer is whatever m_pPin is connected to. Any ConnectedTo failure becomes
// VFW_E_NOT_CONNECTED, and any QueryInterface failure becomes E_NOTIMPL. The pin reference from
// ConnectedTo is dropped at once, so on success the caller holds only the returned IMediaSeeking
// reference and must release it.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** seeking) {
    *seeking = nullptr;
    IPin* peer = nullptr;
    HRESULT hr = m_pPin->ConnectedTo(&peer);
    if (FAILED(hr)) return VFW_E_NOT_CONNECTED;
    hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking));
    peer->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Calls one IMediaSeeking method on the upstream pin.
#define PASS_THROUGH(call)                       \
    IMediaSeeking* peer = nullptr;               \
    const HRESULT found = GetPeerSeeking(&peer); \
    if (FAILED(found)) return found;             \
    const HRESULT hr = peer->call;               \
    peer->Release();                             \
    return hr

// Each forwarder keeps no state and checks no pointers. It returns either the lookup error or the
// upstream pin's own result unchanged, and it releases the peer reference before returning.
HRESULT CPosPassThru::GetCapabilities(DWORD* capabilities) {
    PASS_THROUGH(GetCapabilities(capabilities));
}
HRESULT CPosPassThru::CheckCapabilities(DWORD* capabilities) {
    PASS_THROUGH(CheckCapabilities(capabilities));
}
HRESULT CPosPassThru::IsFormatSupported(const GUID* format) {
    PASS_THROUGH(IsFormatSupported(format));
}
HRESULT CPosPassThru::QueryPreferredFormat(GUID* format) {
    PASS_THROUGH(QueryPreferredFormat(format));
}
HRESULT CPosPassThru::GetTimeFormat(GUID* format) {
    PASS_THROUGH(GetTimeFormat(format));
}
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* format) {
    PASS_THROUGH(IsUsingTimeFormat(format));
}
HRESULT CPosPassThru::SetTimeFormat(const GUID* format) {
    PASS_THROUGH(SetTimeFormat(format));
}
HRESULT CPosPassThru::GetDuration(LONGLONG* duration) {
    PASS_THROUGH(GetDuration(duration));
}
HRESULT CPosPassThru::GetStopPosition(LONGLONG* stop) {
    PASS_THROUGH(GetStopPosition(stop));
}
HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* current) {
    PASS_THROUGH(GetCurrentPosition(current));
}
HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* target_format,
                                        LONGLONG source, const GUID* source_format) {
    PASS_THROUGH(ConvertTimeFormat(target, target_format, source, source_format));
}
HRESULT CPosPassThru::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                                   DWORD stop_flags) {
    PASS_THROUGH(SetPositions(current, current_flags, stop, stop_flags));
}
HRESULT CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
    PASS_THROUGH(GetPositions(current, stop));
}
HRESULT CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    PASS_THROUGH(GetAvailable(earliest, latest));
}
HRESULT CPosPassThru::SetRate(double rate) {
    PASS_THROUGH(SetRate(rate));
}
HRESULT CPosPassThru::GetRate(double* rate) {
    PASS_THROUGH(GetRate(rate));
}
HRESULT CPosPassThru::GetPreroll(LONGLONG* preroll) {
    PASS_THROUGH(GetPreroll(preroll));
}

#undef PASS_THROUGH

// The BOOL argument is not used. The single NonDelegatingAddRef gives the caller the reference it
// must release. When `outer` is set, the caller receives the inner non-delegating unknown, which
// is what an aggregating object keeps.
HRESULT CreatePosPassThru(LPUNKNOWN outer, BOOL, IPin* pin, IUnknown** pass_thru) {
    if (!pass_thru) return E_POINTER;
    *pass_thru = nullptr;
    HRESULT hr = S_OK;
    auto* made = new (std::nothrow) CPosPassThru("position pass-through", outer, &hr, pin);
    if (!made) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete made;
        return hr;
    }
    made->NonDelegatingAddRef();
    *pass_thru = made->NonDelegatingUnknown();
    return S_OK;
}
