// CBaseFilter and its pin enumerator.
#include "dshow/base_filter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dshow/errors.h"
#include "dshow/events.h"
#include "dshow/pins.h"

// The lock is kept by pointer and taken by the state, clock, pin and info methods; the destructor
// shown does not delete it.
CBaseFilter::CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid,
                         HRESULT* result)
    : CUnknown(name, outer, result), m_clsid(clsid), m_pLock(lock) {}

CBaseFilter::~CBaseFilter() {
    // The filter holds a reference on its clock, taken in SetSyncSource.
    if (IReferenceClock* clock = m_pClock.exchange(nullptr)) clock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    // These three IIDs are all answered with the same IBaseFilter pointer.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so passing the current clock
    // again never drops its count to zero in between.
    if (clock) clock->AddRef();
    if (IReferenceClock* old = m_pClock.exchange(clock)) old->Release();
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    if (*clock) (*clock)->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    // Only connected pins are made inactive. Every pin is tried, the first failure is returned,
    // and the filter ends up Stopped even when a pin fails.
    if (m_State != State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT pin_hr = pin->Inactive();
            if (FAILED(pin_hr) && SUCCEEDED(hr)) hr = pin_hr;
        }
    }
    m_State = State_Stopped;
    return hr;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only when coming from Stopped; going from Running to Paused only changes
    // the state. A failing pin ends the loop with the state unchanged, and pins before it stay
    // active.
    if (m_State == State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_pLock);
    // The start is stored before pausing, so StreamTime measures from it.
    m_tStart = start;
    if (m_State == State_Stopped) {
        // The virtual Pause, so that a derived filter's own Pause runs (see the header).
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Run(start);
            // On a pin failure the filter stays in the state it had reached, Paused if it started
            // from Stopped.
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Running;
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    *pins = new (std::nothrow) CEnumPins(this);
    return *pins ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock lock(m_pLock);
    const std::u16string wanted(id);
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* candidate = GetPin(i);
        // The first pin whose name matches exactly wins, and the caller gets a reference to it.
        if (candidate && wanted == candidate->Name())
            return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CAutoLock lock(m_pLock);
    // The name is cut to MAX_FILTER_NAME-1 characters so that the terminating zero always fits in
    // achName.
    const std::size_t length = std::min<std::size_t>(m_pName.size(), MAX_FILTER_NAME - 1);
    std::memcpy(info->achName, m_pName.data(), length * sizeof(WCHAR));
    info->achName[length] = 0;
    info->pGraph = m_pGraph;
    // The caller receives a reference to the graph and must release it.
    if (info->pGraph) info->pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pLock);
    // The graph pointer is stored without a reference.
    m_pGraph = graph;
    IMediaEventSink* sink = nullptr;
    if (graph &&
        SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
        // Not a reference: the graph holds the filter, not the other way round.
        sink->Release();
    }
    // The sink stays null when there is no graph or the graph lacks IMediaEventSink; NotifyEvent
    // then returns E_NOTIMPL.
    m_pSink = sink;
    // The name is kept only while the filter is in a graph; leaving with a null graph clears it.
    m_pName = graph && name ? std::u16string(name) : std::u16string();
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

HRESULT CBaseFilter::Register() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    return platform::dshow::RegisterFilterSetup(*setup);
}

HRESULT CBaseFilter::Unregister() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    // The setup's own class ID is preferred, with the filter's class ID as the fallback.
    return platform::dshow::UnregisterFilterSetup(setup->clsID ? *setup->clsID : m_clsid);
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink) return E_NOTIMPL;
    // For EC_COMPLETE, the second parameter is replaced with the filter's IBaseFilter pointer,
    // whatever the caller passed.
    if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& time) {
    IReferenceClock* clock = m_pClock;
    if (!clock) return VFW_E_NO_CLOCK;
    const HRESULT hr = clock->GetTime(&time);
    // Stream time is the clock time minus the start given to Run: a clock reading of 50,000,000
    // after Run(40,000,000) gives 10,000,000.
    if (SUCCEEDED(hr)) time -= m_tStart;
    return hr;
}

// ---------------------------------------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* copy_of) : filter_(filter) {
    // Each enumerator keeps its filter alive until the enumerator is destroyed.
    filter_->AddRef();
    if (copy_of) {
        // A clone copies the snapshot, position and version, so it continues from the same place.
        pins_ = copy_of->pins_;
        position_ = copy_of->position_;
        version_ = copy_of->version_;
    } else {
        Snapshot();
    }
}

CEnumPins::~CEnumPins() {
    filter_->Release();
}

void CEnumPins::Snapshot() {
    // The pin version is recorded so that later calls can detect pins being added or removed.
    version_ = filter_->GetPinVersion();
    pins_.clear();
    const int count = filter_->GetPinCount();
    for (int i = 0; i < count; ++i)
        if (CBasePin* pin = filter_->GetPin(i)) pins_.push_back(pin);
    position_ = 0;
}

HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    // fetched may be null only when exactly one pin is asked for.
    if (!fetched && count != 1) return E_INVALIDARG;
    if (fetched) *fetched = 0;
    // Once the filter's pins have changed, every call fails until Reset takes a new snapshot.
    if (version_ != filter_->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count && position_ < pins_.size()) {
        pins[got] = pins_[position_++];
        pins[got]->AddRef();
        ++got;
    }
    if (fetched) *fetched = got;
    // S_FALSE means fewer pins were returned than asked for: with 3 pins at position 1, Next(5)
    // returns 2 pins and S_FALSE.
    return got == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count) {
    if (version_ != filter_->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    const std::size_t left = pins_.size() - position_;
    // Skipping past the end leaves the position at the end and returns S_FALSE.
    if (count > left) {
        position_ = pins_.size();
        return S_FALSE;
    }
    position_ += count;
    return S_OK;
}

HRESULT CEnumPins::Reset() {
    // Resetting takes a fresh snapshot at the current pin version, which is the way to recover
    // from VFW_E_ENUM_OUT_OF_SYNC.
    Snapshot();
    return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** copy) {
    if (!copy) return E_POINTER;
    if (version_ != filter_->GetPinVersion()) {
        *copy = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *copy = new (std::nothrow) CEnumPins(filter_, this);
    return *copy ? S_OK : E_OUTOFMEMORY;
}
