// CBaseFilter: the base of every filter. It holds the filter's state (stopped, paused,
// running) under the filter lock that the derived class gives it, the reference clock and the
// start time, its graph and the graph's event sink, and answers IBaseFilter, IMediaFilter,
// IPersist and IAMovieSetup. Derived classes give their pins through GetPinCount and GetPin.
// State changes reach every connected pin (Active on Pause from stopped, Run on Run, Inactive
// on Stop) under the filter lock.
#pragma once

#include <atomic>
#include <string>

#include "com/object.h"
#include "dshow/interfaces.h"
#include "dshow/lock.h"
#include "dshow/registration.h"
#include "dshow/unknown_base.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  public:
    CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid,
                HRESULT* result = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // IPersist.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;

    // IMediaFilter.
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
    // Inactive on every connected pin; the first failure is answered, the state is stopped.
    HRESULT STDMETHODCALLTYPE Stop() override;
    // From stopped, Active on every connected pin (a failure is answered and the filter stays
    // stopped); then paused.
    HRESULT STDMETHODCALLTYPE Pause() override;
    // From stopped this calls the virtual Pause first, so a derived filter's Pause runs on the
    // way to running (a quirk the filters rely on: their Pause override sees the change).
    // Then Run on every connected pin, and the state is running.
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;

    // IBaseFilter.
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
    // The pin whose name is `id`.
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
    // Keeps the graph and its IMediaEventSink without references (the graph holds the
    // filter), and the name given by the graph.
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;

    // IAMovieSetup: writes or removes the mapper entry of GetSetupData (S_FALSE without one).
    HRESULT STDMETHODCALLTYPE Register() override;
    HRESULT STDMETHODCALLTYPE Unregister() override;

    virtual int GetPinCount() = 0;
    // NULL for an index without a pin. Not a reference.
    virtual CBasePin* GetPin(int index) = 0;
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { ++m_PinVersion; }
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Sends an event to the graph's event sink; E_NOTIMPL outside a graph. EC_COMPLETE carries
    // the filter as param2. Callable from streaming threads.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    BOOL IsActive() const { return m_State != State_Stopped; }
    BOOL IsStopped() const { return m_State == State_Stopped; }
    // Stream time: the clock's time less the start time (VFW_E_NO_CLOCK without a clock).
    HRESULT StreamTime(REFERENCE_TIME& time);
    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    CCritSec* FilterLock() { return m_pLock; }

  protected:
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    std::atomic<IReferenceClock*> m_pClock{nullptr};
    std::atomic<REFERENCE_TIME> m_tStart{0};
    CLSID m_clsid;
    CCritSec* const m_pLock;
    std::u16string m_pName;  // the name in the graph
    IFilterGraph* m_pGraph = nullptr;
    std::atomic<IMediaEventSink*> m_pSink{nullptr};
    std::atomic<LONG> m_PinVersion{1};
};

// Enumerates a filter's pins from a snapshot taken at creation and at Reset; Next answers
// VFW_E_ENUM_OUT_OF_SYNC once the filter's pin version has changed. Holds the filter.
class CEnumPins final : public platform::com::RefCounted<IEnumPins> {
  public:
    explicit CEnumPins(CBaseFilter* filter, const CEnumPins* copy_of = nullptr);
    ~CEnumPins() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_IEnumPins, object);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** copy) override;

  private:
    void Snapshot();
    CBaseFilter* filter_;
    std::vector<CBasePin*> pins_;
    std::size_t position_ = 0;
    LONG version_ = 0;
};
