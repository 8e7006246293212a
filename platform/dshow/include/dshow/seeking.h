// Seeking. CSourceSeeking answers IMediaSeeking for a source pin in media time: it keeps the
// duration, start, stop and rate under the lock it is given (its filter's), and calls the
// derived class's ChangeStart, ChangeStop and ChangeRate after releasing that lock, so a hook
// may stop its streaming thread or call the graph. CPosPassThru answers IMediaSeeking and
// IMediaPosition for a filter by passing every call to the pin upstream of one of its input
// pins (no lock is held across the call). CMediaPositionOverSeeking answers IMediaPosition over
// an object's own IMediaSeeking, for the pass-through and the graph manager alike.
#pragma once

#include <atomic>

#include "dshow/control.h"
#include "dshow/interfaces.h"
#include "dshow/lock.h"
#include "dshow/unknown_base.h"

namespace platform::dshow {

// Seconds to 100 ns units, truncated toward zero; NaN and values below the range of
// REFERENCE_TIME give 0, values above it MAX_TIME.
inline REFERENCE_TIME SecondsToUnits(REFTIME seconds) {
    const double units = seconds * static_cast<double>(UNITS);
    if (!(units > -9.2e18)) return 0;  // also NaN
    if (units > 9.2e18) return MAX_TIME;
    return static_cast<REFERENCE_TIME>(units);
}

inline REFTIME UnitsToSeconds(REFERENCE_TIME units) {
    return static_cast<REFTIME>(units) / static_cast<REFTIME>(UNITS);
}

}  // namespace platform::dshow

// IMediaPosition in seconds over the IMediaSeeking (media time) of the same object: `Derived`
// derives from this and implements IMediaSeeking and IUnknown. Every call is one IMediaSeeking
// call and answers its result; the preroll cannot be set (E_NOTIMPL).
template <typename Derived>
class CMediaPositionOverSeeking : public IMediaPosition {
  public:
    HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) override {
        return Get(&IMediaSeeking::GetDuration, length);
    }
    HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME time) override {
        LONGLONG units = platform::dshow::SecondsToUnits(time);
        return Seeking().SetPositions(&units, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning);
    }
    HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* time) override {
        return Get(&IMediaSeeking::GetCurrentPosition, time);
    }
    HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* time) override {
        return Get(&IMediaSeeking::GetStopPosition, time);
    }
    HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME time) override {
        LONGLONG units = platform::dshow::SecondsToUnits(time);
        return Seeking().SetPositions(nullptr, AM_SEEKING_NoPositioning, &units,
                                      AM_SEEKING_AbsolutePositioning);
    }
    HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* time) override {
        return Get(&IMediaSeeking::GetPreroll, time);
    }
    HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Rate(double rate) override { return Seeking().SetRate(rate); }
    HRESULT STDMETHODCALLTYPE get_Rate(double* rate) override { return Seeking().GetRate(rate); }
    HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* can) override {
        return Can(AM_SEEKING_CanSeekForwards, can);
    }
    HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* can) override {
        return Can(AM_SEEKING_CanSeekBackwards, can);
    }

  protected:
    ~CMediaPositionOverSeeking() = default;

  private:
    IMediaSeeking& Seeking() { return *static_cast<Derived*>(this); }

    HRESULT Get(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*), REFTIME* seconds) {
        if (!seconds) return E_POINTER;
        LONGLONG units = 0;
        const HRESULT hr = (Seeking().*get)(&units);
        if (SUCCEEDED(hr)) *seconds = platform::dshow::UnitsToSeconds(units);
        return hr;
    }
    // OATRUE when the seeking interface has `capability`; OAFALSE otherwise, also when it
    // cannot tell.
    HRESULT Can(DWORD capability, LONG* can) {
        if (!can) return E_POINTER;
        DWORD caps = capability;
        *can = Seeking().CheckCapabilities(&caps) == S_OK ? OATRUE : OAFALSE;
        return S_OK;
    }
};

class CSourceSeeking : public IMediaSeeking, public CUnknown {
  public:
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // Only TIME_FORMAT_MEDIA_TIME.
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override;
    // E_NOTIMPL: a source does not know what is being shown.
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override;
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* target_format,
                                                LONGLONG source,
                                                const GUID* source_format) override;
    // Stores the positions under the lock, then ChangeStop (when the stop moved) and
    // ChangeStart (when the start moved) without it; answers the last hook's result.
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                                           DWORD stop_flags) override;
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    // Stores the rate under the lock, then ChangeRate without it.
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override;

  protected:
    // Start 0, stop and duration unknown (MAX_TIME) until the derived class sets them, rate 1.
    CSourceSeeking(const char* name, LPUNKNOWN outer, HRESULT* result, CCritSec* lock);

    virtual HRESULT ChangeStart() = 0;
    virtual HRESULT ChangeStop() = 0;
    virtual HRESULT ChangeRate() = 0;

    // Read by streaming threads while the application seeks: atomic.
    std::atomic<REFERENCE_TIME> m_rtDuration;
    std::atomic<REFERENCE_TIME> m_rtStart;
    std::atomic<REFERENCE_TIME> m_rtStop;
    std::atomic<double> m_dRateSeeking;
    DWORD m_dwSeekingCaps;
    CCritSec* const m_pLock;
};

class CPosPassThru : public CUnknown,
                     public IMediaSeeking,
                     public CMediaPositionOverSeeking<CPosPassThru> {
  public:
    // `pin` is an input pin of the filter (not a reference: the filter owns it). E_POINTER
    // through `result` for a NULL pin.
    CPosPassThru(const char* name, LPUNKNOWN outer, HRESULT* result, IPin* pin);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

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

  protected:
    // The upstream pin's IMediaSeeking (a reference), or E_NOTIMPL / VFW_E_NOT_CONNECTED.
    HRESULT GetPeerSeeking(IMediaSeeking** seeking);

  private:
    IPin* const m_pPin;
};

// A CPosPassThru over `pin`, as its IUnknown (with a reference).
HRESULT CreatePosPassThru(LPUNKNOWN outer, BOOL renderer, IPin* pin, IUnknown** pass_thru);
