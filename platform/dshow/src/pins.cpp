// The pin base classes and the media type enumerator.
#include "dshow/pins.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "com/taskmem.h"
#include "dshow/errors.h"
#include "dshow/events.h"

CBasePin::CBasePin(const char* object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                   LPCWSTR pin_name, PIN_DIRECTION direction)
    : CUnknown(object_name, nullptr, result),
      m_pName(pin_name ? pin_name : u""),
      m_dir(direction),
      m_pLock(lock),
      m_pFilter(filter) {}

CBasePin::~CBasePin() {
    // The peer reference taken when a connection was made is dropped here if the pin is destroyed
    // while still connected.
    if (m_Connected) m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
    if (riid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// AddRef and Release forward to the owning filter, so the pin has no count of its own: a reference
// on the pin keeps the whole filter alive.
ULONG CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

ULONG CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

// The requested type is copied into a CMediaType so AgreeMediaType can test whether it is only
// partly specified. Any success code from the negotiation is reported as plain S_OK.
HRESULT CBasePin::Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) {
    if (!receive_pin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    CMediaType wanted;
    if (type && FAILED(wanted.Set(*type))) return E_OUTOFMEMORY;
    const HRESULT hr = AgreeMediaType(receive_pin, type ? &wanted : nullptr);
    return FAILED(hr) ? hr : S_OK;
}

// A fully specified type is tried directly, with no enumeration. Otherwise two passes run. With
// m_bTryMyTypesFirst false, pass 0 gives theirs = (true != false) = true, so the peer's types go
// first; with it true, pass 0 gives false and this pin's own types go first. A pass whose
// enumerator can't be obtained is skipped.
HRESULT CBasePin::AgreeMediaType(IPin* receive_pin, const CMediaType* type) {
    if (type && !type->IsPartiallySpecified()) return AttemptConnection(receive_pin, type);
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        IEnumMediaTypes* types = nullptr;
        const bool theirs = (pass == 0) != m_bTryMyTypesFirst;
        HRESULT hr = theirs ? receive_pin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
        if (FAILED(hr) || !types) continue;
        hr = TryMediaTypes(receive_pin, type, types);
        types->Release();
        if (SUCCEEDED(hr)) return S_OK;
        // A specific error from either pass is kept over the generic no-acceptable-types code.
        // That generic code is returned only when both passes find nothing usable.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) failure = hr;
    }
    return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receive_pin, const CMediaType* partial,
                                IEnumMediaTypes* types) {
    // Reset starts the walk at the first type whatever position the enumerator was left at.
    types->Reset();
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* offered = nullptr;
        ULONG fetched = 0;
        // The walk ends as soon as Next does not hand back exactly one type, including when the
        // list runs out.
        if (types->Next(1, &offered, &fetched) != S_OK || fetched != 1 || !offered) break;
        CMediaType candidate;
        const HRESULT copied = candidate.Set(*offered);
        // The offered type is freed right after copying, before any attempt, so no exit from the
        // loop can leak it.
        DeleteMediaType(offered);
        if (FAILED(copied)) return E_OUTOFMEMORY;
        // Types that don't fit the partial request are skipped without touching failure. If every
        // type is skipped, the generic code is returned.
        if (partial && !candidate.MatchesPartial(partial)) continue;
        const HRESULT hr = AttemptConnection(receive_pin, &candidate);
        if (SUCCEEDED(hr)) return S_OK;
        failure = hr;
    }
    return failure;
}

// A connection is made in this order: direction and interface check, this pin's type check,
// recording the peer, storing the type, the peer's ReceiveConnection, then CompleteConnect. Any
// failure unwinds to an unconnected pin, and BreakConnect always runs so subclass state taken in
// CheckConnect is released.
HRESULT CBasePin::AttemptConnection(IPin* receive_pin, const CMediaType* type) {
    HRESULT hr = CheckConnect(receive_pin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr == S_OK) {
        // Recorded before the peer is asked, so that its ReceiveConnection and this pin's
        // CompleteConnect see the connection; undone below when a step fails.
        m_Connected = receive_pin;
        m_Connected->AddRef();
        hr = SetMediaType(type);
        if (SUCCEEDED(hr)) {
            hr = receive_pin->ReceiveConnection(this, type);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(receive_pin);
                if (SUCCEEDED(hr)) return S_OK;
                // The peer already accepted the connection, so it must be told to drop its side
                // when this pin's CompleteConnect fails.
                receive_pin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr)) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;  // a success code other than S_OK refuses the type
    }
    // m_Connected is set only on the S_OK branch above, so it may still be null here.
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    // This clears any type SetMediaType stored before the later step failed.
    m_mt.InitMediaType();
    BreakConnect();
    return hr;
}

// This is the passive side of AttemptConnection. The type is not negotiated: it is accepted only
// if CheckMediaType returns exactly S_OK, and any other success code becomes
// VFW_E_TYPE_NOT_ACCEPTED. Every failure after CheckConnect calls BreakConnect.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType offered;
    if (FAILED(offered.Set(*type))) {
        BreakConnect();
        return E_OUTOFMEMORY;
    }
    hr = CheckMediaType(&offered);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    // The peer is recorded before SetMediaType and CompleteConnect so that both can see the
    // connection.
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&offered);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt.InitMediaType();
    BreakConnect();
    return hr;
}

// Disconnecting is allowed only while stopped, and gives S_FALSE when there is nothing to
// disconnect. If BreakConnect fails, the connection and its type stay as they were.
HRESULT CBasePin::Disconnect() {
    IPin* peer = nullptr;
    {
        CAutoLock lock(m_pLock);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        if (!m_Connected) return S_FALSE;
        const HRESULT hr = BreakConnect();
        if (FAILED(hr)) return hr;
        peer = m_Connected;
        m_Connected = nullptr;
        m_mt.InitMediaType();
    }
    // The last reference on the peer may end its filter, which takes its own lock.
    peer->Release();
    return S_OK;
}

// Unlike Disconnect, this neither checks the filter state nor takes the pin lock, and it releases
// the peer directly.
HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) return S_FALSE;
    const HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt.InitMediaType();
    return S_OK;
}

// The caller receives its own reference on the peer. When unconnected, *pin is set to null before
// the error is returned.
HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pin = m_Connected;
    if (!*pin) return VFW_E_NOT_CONNECTED;
    (*pin)->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // The struct is zeroed so the caller is not left holding stale pointers from an earlier
        // use.
        std::memset(type, 0, sizeof *type);
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

// The caller receives a reference on the filter. A name of MAX_PIN_NAME + 5 characters keeps only
// its first MAX_PIN_NAME - 1, so the terminator always fits.
HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_pFilter;
    if (m_pFilter) m_pFilter->AddRef();
    const std::size_t length = std::min<std::size_t>(m_pName.size(), MAX_PIN_NAME - 1);
    std::memcpy(info->achName, m_pName.data(), length * sizeof(WCHAR));
    info->achName[length] = 0;
    info->dir = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

// The pin name doubles as its id. For a 3-character name, 4 * sizeof(WCHAR) bytes are allocated
// and copied from c_str, terminator included; the caller frees the block with CoTaskMemFree.
HRESULT CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    const std::size_t bytes = (m_pName.size() + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, m_pName.c_str(), bytes);
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CMediaType proposed;
    if (FAILED(proposed.Set(*type))) return E_OUTOFMEMORY;
    // Only an exact S_OK from CheckMediaType accepts the type. Errors and other success codes
    // alike answer S_FALSE.
    return CheckMediaType(&proposed) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    *types = new (std::nothrow) CEnumMediaTypes(this);
    return *types ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

HRESULT CBasePin::EndOfStream() {
    return S_OK;
}

// The segment is only stored for use by derived pins; nothing is passed downstream here.
HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

HRESULT CBasePin::SetSink(IQualityControl* sink) {
    CAutoLock lock(m_pLock);
    // The sink is stored without taking a reference. Passing null makes PassNotify fall back to
    // the connected peer.
    m_pQSink = sink;
    return S_OK;
}

// An explicit sink takes priority; otherwise the notice goes to the connected peer's
// IQualityControl. Neither pointer is read under the lock.
HRESULT CBasePin::PassNotify(Quality& quality) {
    if (m_pQSink) return m_pQSink->Notify(m_pFilter, quality);
    IPin* peer = m_Connected;
    if (!peer) return VFW_E_NOT_FOUND;
    IQualityControl* control = nullptr;
    if (FAILED(peer->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control))))
        return VFW_E_NOT_FOUND;
    const HRESULT hr = control->Notify(m_pFilter, quality);
    control->Release();
    return hr;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    return m_mt.Set(*type);
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION direction;
    const HRESULT hr = pin->QueryDirection(&direction);
    if (FAILED(hr)) return hr;
    // Only a peer with the same direction is refused. An error from QueryDirection is passed on as
    // is.
    return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// This hook runs after every failed connection step and on disconnect, so overrides must cope with
// being called when nothing was set up yet.
HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

// With this default, the enumerator's first GetMediaType call fails, so a pin that doesn't
// override it offers no types and relies on the peer's.
HRESULT CBasePin::GetMediaType(int, CMediaType*) {
    return E_UNEXPECTED;
}

// ---------------------------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(const char* object_name, CBaseFilter* filter, CCritSec* lock,
                             HRESULT* result, LPCWSTR pin_name)
    : CBasePin(object_name, filter, lock, result, pin_name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(riid, object);
}

// The allocator is made lazily, once; NonDelegatingAddRef gives the pin its own reference, and the
// caller gets a second one. The same object is returned until NotifyAllocator replaces it or
// BreakConnect drops it.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto* made = new (std::nothrow) CMemAllocator("input allocator", nullptr, &hr);
        if (!made) return E_OUTOFMEMORY;
        made->NonDelegatingAddRef();
        m_pAllocator = made;
    }
    *allocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // The new allocator is referenced before the old one is released, so notifying the allocator
    // already held does not free it.
    allocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = read_only;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

// The checks run in a fixed order: stopped, then flushing (S_FALSE, so samples are dropped
// quietly), then a recorded runtime error.
HRESULT CBaseInputPin::CheckStreaming() {
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bFlushing) return S_FALSE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;

    // The properties go into a member that is reset on every call, so flags from the previous
    // sample never carry over. Derived pins read them after this returns.
    AM_SAMPLE2_PROPERTIES& props = m_SampleProps;
    props = AM_SAMPLE2_PROPERTIES{};
    props.cbData = sizeof props;
    if (sample->IsSyncPoint() == S_OK) props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (sample->IsPreroll() == S_OK) props.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsDiscontinuity() == S_OK) props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    // S_OK means both times are valid, while VFW_S_NO_STOP_TIME marks only the start time as
    // valid.
    const HRESULT timed = sample->GetTime(&props.tStart, &props.tStop);
    if (timed == S_OK)
        props.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    else if (timed == VFW_S_NO_STOP_TIME)
        props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    LONGLONG media_start, media_end;
    // Only the flag is kept; the media times themselves are discarded.
    if (sample->GetMediaTime(&media_start, &media_end) == S_OK)
        props.dwSampleFlags |= AM_SAMPLE_MEDIATIMEVALID;
    props.lActual = sample->GetActualDataLength();
    props.cbBuffer = sample->GetSize();
    sample->GetPointer(&props.pbBuffer);
    props.dwStreamId = AM_STREAM_MEDIA;

    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        CMediaType type;
        const bool accepted = SUCCEEDED(type.Set(*changed)) && CheckMediaType(&type) == S_OK;
        DeleteMediaType(changed);
        // A rejected type change sets m_bRunTimeError, so every later sample fails with
        // VFW_E_RUNTIME_ERROR until EndFlush or Inactive clears it. The graph is told through
        // EC_ERRORABORT.
        if (!accepted) {
            m_bRunTimeError = true;
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

// The loop stops at the first sample not returning S_OK, and *processed counts only accepted
// samples. With three samples where the second gives S_FALSE, *processed is 1 and S_FALSE is
// returned. A count of zero or less returns S_OK with 0.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

// S_FALSE, meaning Receive won't block, is given only when the filter has at least one output pin
// and each one is connected to an IMemInputPin that itself answers S_FALSE. An unconnected output,
// a peer without IMemInputPin, or any other answer yields S_OK, as does having no outputs at all.
HRESULT CBaseInputPin::ReceiveCanBlock() {
    int outputs = 0;
    const int count = m_pFilter->GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = m_pFilter->GetPin(i);
        if (!pin || pin->Direction() != PINDIR_OUTPUT) continue;
        ++outputs;
        IPin* peer = pin->GetConnected();
        if (!peer) return S_OK;
        IMemInputPin* input = nullptr;
        if (FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))))
            return S_OK;
        const HRESULT hr = input->ReceiveCanBlock();
        input->Release();
        if (hr != S_FALSE) return S_OK;
    }
    return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT CBaseInputPin::BeginFlush() {
    // No lock: a flush must reach a pin whose streaming thread is blocked while holding locks.
    m_bFlushing = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    m_bFlushing = false;
    // The runtime error from a rejected type change is cleared here, so streaming can resume after
    // a flush.
    m_bRunTimeError = false;
    return S_OK;
}

// The allocator is dropped so that the next connection negotiates a fresh one.
HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    m_bFlushing = false;
    return m_pAllocator->Decommit();
}

// ---------------------------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const char* object_name, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* result, LPCWSTR pin_name)
    : CBasePin(object_name, filter, lock, result, pin_name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) m_pAllocator->Release();
    if (m_pInputPin) m_pInputPin->Release();
}

// A peer without IMemInputPin is refused with the QueryInterface error. The interface kept here is
// what Deliver and DecideAllocator use, and it replaces any held from an earlier attempt.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    IMemInputPin* input = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (FAILED(hr)) return hr;
    if (m_pInputPin) m_pInputPin->Release();
    m_pInputPin = input;
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        // The downstream pin may not decommit the connection's allocator itself.
        const HRESULT hr = m_pAllocator->Decommit();
        // If Decommit fails, both the allocator and the input pin stay held, and Disconnect then
        // keeps the connection.
        if (FAILED(hr)) return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

// Allocator negotiation runs only after the peer has accepted the connection. A failure here makes
// AttemptConnection disconnect the peer.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin || !allocator) return E_POINTER;
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    ALLOCATOR_PROPERTIES props{};
    // The return value is ignored, so a peer that doesn't fill the struct (the base input pin
    // answers E_NOTIMPL) leaves it all zero, and DecideBufferSize must pick every size itself.
    pin->GetAllocatorRequirements(&props);
    // A zero alignment is raised to 1, meaning no alignment constraint.
    if (props.cbAlign == 0) props.cbAlign = 1;

    // The downstream pin's allocator first. When it cannot hold the buffers, the pin's own is
    // tried; if that fails too, the buffer decision's failure with the downstream allocator is
    // the more telling answer.
    HRESULT sizing_failure = S_OK;
    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr) && *allocator) {
        hr = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        } else {
            sizing_failure = hr;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    hr = InitAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    // If the downstream allocator failed sizing with X and the pin's own then failed with Y, X is
    // returned. If sizing succeeded but NotifyAllocator failed, the own allocator's result is
    // returned.
    return FAILED(sizing_failure) ? sizing_failure : hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    HRESULT hr = S_OK;
    auto* made = new (std::nothrow) CMemAllocator("output allocator", nullptr, &hr);
    if (!made) return E_OUTOFMEMORY;
    // The single reference taken here belongs to the caller's pointer.
    made->NonDelegatingAddRef();
    *allocator = made;
    return S_OK;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* end, DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    IMemAllocator* allocator = m_pAllocator;
    if (!allocator) return E_NOINTERFACE;
    return allocator->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    // Samples travel through the IMemInputPin kept from CheckConnect, while the other Deliver
    // calls use the IPin peer. Neither is read under the lock.
    IMemInputPin* input = m_pInputPin;
    if (!input) return VFW_E_NOT_CONNECTED;
    return input->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin* peer = m_Connected;
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* peer = m_Connected;
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* peer = m_Connected;
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    IPin* peer = m_Connected;
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->NewSegment(start, stop, rate);
}

HRESULT CBaseOutputPin::Active() {
    // The allocator exists only after a connection succeeded, so an unconnected output pin fails
    // to activate.
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::EndOfStream() {
    // An output pin is the upstream end, so these downstream-only calls are refused.
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

// ---------------------------------------------------------------------------------------------

CRenderedInputPin::CRenderedInputPin(const char* object_name, CBaseFilter* filter, CCritSec* lock,
                                     HRESULT* result, LPCWSTR pin_name)
    : CBaseInputPin(object_name, filter, lock, result, pin_name) {}

// End of stream is recorded only when CheckStreaming gives S_OK. During a flush its S_FALSE is
// returned and nothing is recorded. When the filter isn't running, EC_COMPLETE waits for Run.
HRESULT CRenderedInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr == S_OK) {
        m_bAtEndOfStream = true;
        FILTER_STATE state;
        if (SUCCEEDED(m_pFilter->GetState(0, &state)) && state == State_Running)
            DoCompleteHandling();
    }
    return hr;
}

HRESULT CRenderedInputPin::EndFlush() {
    // The flags are cleared so that the next stream can signal completion again.
    m_bAtEndOfStream = false;
    m_bCompleteNotified = false;
    return CBaseInputPin::EndFlush();
}

HRESULT CRenderedInputPin::Active() {
    m_bAtEndOfStream = false;
    m_bCompleteNotified = false;
    return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME) {
    // This delivers the completion that was held back because end of stream arrived while not
    // running.
    if (m_bAtEndOfStream) DoCompleteHandling();
    return S_OK;
}

void CRenderedInputPin::DoCompleteHandling() {
    // The exchange lets only the first caller post EC_COMPLETE between resets, even if EndOfStream
    // and Run race.
    if (!m_bCompleteNotified.exchange(true)) m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// ---------------------------------------------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* copy_of) : pin_(pin) {
    // The pin reference, and so the filter's, lives as long as the enumerator. A clone keeps the
    // original's position and version, while a new enumerator takes the pin's current version.
    pin_->AddRef();
    if (copy_of) {
        position_ = copy_of->position_;
        version_ = copy_of->version_;
    } else {
        version_ = pin_->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes() {
    pin_->Release();
}

HRESULT CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    // A null fetched pointer is allowed only when asking for a single type.
    if (!fetched && count != 1) return E_INVALIDARG;
    if (fetched) *fetched = 0;
    // If the pin's type list changed since creation or Reset, nothing is returned until the caller
    // calls Reset.
    if (version_ != pin_->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count) {
        CMediaType type;
        if (pin_->GetMediaType(position_, &type) != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        // On allocation failure, the copies made during this call are freed and the position is
        // rewound by that count, so a retry sees the same types.
        if (!copy) {
            for (ULONG i = 0; i < got; ++i) {
                DeleteMediaType(types[i]);
                types[i] = nullptr;
            }
            position_ -= static_cast<int>(got);
            return E_OUTOFMEMORY;
        }
        types[got++] = copy;
        ++position_;
    }
    if (fetched) *fetched = got;
    // Asking for 3 with 2 types left fetches 2 and returns S_FALSE.
    return got == count ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG count) {
    if (version_ != pin_->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    // The position always advances; the result tells whether the last skipped index held a type.
    // With 4 types at position 0, Skip(4) checks index 3 and gives S_OK, while Skip(5) checks
    // index 4 and gives S_FALSE.
    position_ += static_cast<int>(count);
    CMediaType type;
    return pin_->GetMediaType(position_ - 1, &type) == S_OK ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Reset() {
    position_ = 0;
    // Reset also resynchronises the version, which is how a caller recovers from
    // VFW_E_ENUM_OUT_OF_SYNC.
    version_ = pin_->GetMediaTypeVersion();
    return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** copy) {
    if (!copy) return E_POINTER;
    *copy = new (std::nothrow) CEnumMediaTypes(pin_, this);
    return *copy ? S_OK : E_OUTOFMEMORY;
}
