// CTransformFilter and its two pins.
#include "dshow/transform.h"

#include <cstring>
#include <new>

#include "com/taskmem.h"
#include "dshow/errors.h"

namespace {

// Copies the text with its terminator into memory from CoTaskMemAlloc, which the caller frees with
// CoTaskMemFree. For example, u"In" is 2 units, so 3 units are copied. text must not be null.
HRESULT CopyId(const char16_t* text, LPWSTR* id) {
    if (!id) return E_POINTER;
    const std::size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, text, bytes);
    return S_OK;
}

}  // namespace

CTransformInputPin::CTransformInputPin(const char* object_name, CTransformFilter* filter,
                                       HRESULT* result, LPCWSTR pin_name)
    : CBaseInputPin(object_name, filter, &filter->m_csFilter, result, pin_name),
      m_pTransformFilter(filter) {}

// The fixed ids "In" and "Out" are the only ones CTransformFilter::FindPin recognises.
HRESULT CTransformInputPin::QueryId(LPWSTR* id) {
    return CopyId(u"In", id);
}

// The filter's check comes first; the base check runs only if the filter does not fail.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pin);
}

// The filter is told before the base pin drops its connection and type.
HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receive_pin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receive_pin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(receive_pin);
}

// The input type must pass CheckInputType with exactly S_OK. When the output is already connected,
// the transform to the output's current type must also be valid, which matters when the input is
// reconnected after the output.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    const HRESULT hr = m_pTransformFilter->CheckInputType(type);
    if (hr != S_OK) return hr;
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (output && output->IsConnected())
        return m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
    return hr;
}

// The base pin stores the type before the filter sees it, so a failure from the filter still
// leaves the pin holding the new type.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
    const HRESULT hr = CBasePin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

// Any result other than S_OK from the base checks, such as S_FALSE while flushing, goes back
// upstream without the filter seeing the sample.
HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_pTransformFilter->Receive(sample);
}

// The streaming check is serialised with Receive through m_csReceive. The lock is released before
// the filter's EndOfStream, which takes it itself around each held sample and may block waiting
// for output buffers.
HRESULT CTransformInputPin::EndOfStream() {
    {
        CAutoLock lock(&m_pTransformFilter->m_csReceive);
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK) return hr;
    }
    return m_pTransformFilter->EndOfStream();
}

// Both pins must be connected. The input enters the flushing state under the filter lock; the
// flush is then passed downstream outside that lock.
HRESULT CTransformInputPin::BeginFlush() {
    {
        CAutoLock lock(&m_pTransformFilter->m_csFilter);
        if (!IsConnected() || !m_pTransformFilter->m_pOutput ||
            !m_pTransformFilter->m_pOutput->IsConnected())
            return VFW_E_NOT_CONNECTED;
        const HRESULT hr = CBaseInputPin::BeginFlush();
        if (FAILED(hr)) return hr;
    }
    return m_pTransformFilter->BeginFlush();
}

// The order is the reverse of BeginFlush: downstream ends its flush first, and only then does the
// input leave the flushing state and accept samples.
HRESULT CTransformInputPin::EndFlush() {
    {
        CAutoLock lock(&m_pTransformFilter->m_csFilter);
        if (!IsConnected() || !m_pTransformFilter->m_pOutput ||
            !m_pTransformFilter->m_pOutput->IsConnected())
            return VFW_E_NOT_CONNECTED;
    }
    const HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

// The pin records the segment, its result is ignored, and the filter's result is returned.
HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return m_pTransformFilter->NewSegment(start, stop, rate);
}

// ---------------------------------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(const char* object_name, CTransformFilter* filter,
                                         HRESULT* result, LPCWSTR pin_name)
    : CBaseOutputPin(object_name, filter, &filter->m_csFilter, result, pin_name),
      m_pTransformFilter(filter) {}

// Releases the pass-through that NonDelegatingQueryInterface creates on first request.
CTransformOutputPin::~CTransformOutputPin() {
    if (m_pPosition) m_pPosition->Release();
}

// Seeking and position requests go to a pass-through created on first request. It belongs to the
// pin's owner and works on the input pin. It is created under m_pLock so two threads cannot both
// create it; the QueryInterface itself runs outside the lock.
HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        {
            CAutoLock lock(m_pLock);
            if (!m_pPosition) {
                const HRESULT hr = CreatePosPassThru(GetOwner(), FALSE,
                                                     m_pTransformFilter->GetPin(0), &m_pPosition);
                if (FAILED(hr)) return hr;
            }
        }
        return m_pPosition->QueryInterface(riid, object);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, object);
}

HRESULT CTransformOutputPin::QueryId(LPWSTR* id) {
    return CopyId(u"Out", id);
}

// The output can connect only after the input has, because its checks depend on the input's type.
HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input || !input->IsConnected()) return E_UNEXPECTED;
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receive_pin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receive_pin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(receive_pin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
    return m_pTransformFilter->DecideBufferSize(allocator, request);
}

// An output type is valid when the transform from the input's current type to it is valid.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input || !input->IsConnected()) return E_UNEXPECTED;
    return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
    const HRESULT hr = CBasePin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

// Without a connected input this returns VFW_S_NO_MORE_ITEMS for every position, so the output's
// type enumeration is empty.
HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(position, type);
}

// The filter's AlterQuality handles the message unless it returns S_FALSE. In that case the
// message goes to the upstream pin's IQualityControl, with the filter as sender. Any missing link
// gives VFW_E_NOT_FOUND.
HRESULT CTransformOutputPin::Notify(IBaseFilter*, Quality quality) {
    const HRESULT hr = m_pTransformFilter->AlterQuality(quality);
    if (hr != S_FALSE) return hr;
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input) return VFW_E_NOT_FOUND;
    IPin* upstream = input->GetConnected();
    if (!upstream) return VFW_E_NOT_FOUND;
    IQualityControl* control = nullptr;
    if (FAILED(upstream->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control))))
        return VFW_E_NOT_FOUND;
    const HRESULT passed = control->Notify(m_pTransformFilter, quality);
    control->Release();
    return passed;
}

// ---------------------------------------------------------------------------------------------

CTransformFilter::CTransformFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

// The filter owns both pins and deletes them here; either may be null if GetPin never built them.
CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

// The nothrow form returns null on allocation failure, which GetPin checks together with result.
CTransformInputPin* CTransformFilter::CreateInputPin(HRESULT* result) {
    return new (std::nothrow) CTransformInputPin("transform input", this, result, u"XForm In");
}

CTransformOutputPin* CTransformFilter::CreateOutputPin(HRESULT* result) {
    return new (std::nothrow) CTransformOutputPin("transform output", this, result, u"XForm Out");
}

// Both pins are built on the first call, under m_pinsLock. If either fails, both are deleted and
// null is returned, so m_pInput and m_pOutput are either both set or both null, and a later call
// tries again. Index 0 is the input and 1 the output.
CBasePin* CTransformFilter::GetPin(int index) {
    std::lock_guard<std::mutex> guard(m_pinsLock);
    if (!m_pInput) {
        HRESULT hr = S_OK;
        CTransformInputPin* input = CreateInputPin(&hr);
        CTransformOutputPin* output = input && SUCCEEDED(hr) ? CreateOutputPin(&hr) : nullptr;
        if (!input || !output || FAILED(hr)) {
            delete input;
            delete output;
            return nullptr;
        }
        m_pInput = input;
        m_pOutput = output;
    }
    if (index == 0) return m_pInput;
    if (index == 1) return m_pOutput;
    return nullptr;
}

// Ids must match exactly; for example, "in" or "Input" is not found. A match may still fail if the
// pins cannot be built.
HRESULT CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    const std::u16string wanted(id);
    CBasePin* found = wanted == u"In" ? GetPin(0) : wanted == u"Out" ? GetPin(1) : nullptr;
    if (!found) return VFW_E_NOT_FOUND;
    return GetInterface(static_cast<IPin*>(found), reinterpret_cast<void**>(pin));
}

// Unlike GetPin, this never builds the pins; it takes a snapshot of the pointers under m_pinsLock,
// and both may be null.
CTransformFilter::Pins CTransformFilter::CreatedPins() {
    std::lock_guard<std::mutex> guard(m_pinsLock);
    return {m_pInput, m_pOutput};
}

// If a pin is missing or unconnected, only the state changes and StopStreaming is not called. The
// output is checked without a null test because it is always set whenever the input is.
HRESULT CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    const auto [input, output] = CreatedPins();
    if (!input || !input->IsConnected() || !output->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // Both allocators first: a Receive blocked on a full output pool wakes up and fails, and
    // then the receive lock is free.
    input->Inactive();
    output->Inactive();
    // Taking m_csReceive after both Inactive calls means StopStreaming never runs during a
    // Transform. The state changes only when StopStreaming succeeds; on failure it stays as it
    // was.
    CAutoLock receive(&m_csReceive);
    const HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

// The pins are read before the filter lock is taken. End of stream is sent at most once between
// Stops, because Stop clears m_bEOSDelivered, and it is sent after the lock is released.
// StartStreaming runs only when leaving Stopped. Both quality flags are cleared in every case.
HRESULT CTransformFilter::Pause() {
    bool deliver_end = false;
    HRESULT hr = S_OK;
    const auto [input, output] = CreatedPins();
    {
        CAutoLock lock(&m_csFilter);
        if (m_State == State_Paused) {
            // nothing to do
        } else if (!input || !input->IsConnected()) {
            // Without an input nothing will ever come: tell downstream at once.
            if (output && !m_bEOSDelivered) {
                m_bEOSDelivered = true;
                deliver_end = true;
            }
            m_State = State_Paused;
        } else if (!output->IsConnected()) {
            m_State = State_Paused;
        } else {
            if (m_State == State_Stopped) {
                CAutoLock receive(&m_csReceive);
                hr = StartStreaming();
            }
            if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
        }
        m_bSampleSkipped = false;
        m_bQualityChanged = false;
    }
    if (deliver_end) output->DeliverEndOfStream();
    return hr;
}

// Without an override, every Receive reports E_UNEXPECTED upstream.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) {
    return E_UNEXPECTED;
}

// Builds the output sample from the input's properties. Start and stop times are passed on only
// when their validity flags are set, and the stop time is set only together with a valid start. A
// skip before this sample marks it PREVFRAMESKIPPED and a discontinuity. A sample that is not a
// splice point is requested as NOTASYNCPOINT. Media times are copied only when GetMediaTime
// returns exactly S_OK. On failure *out stays null.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
    *out = nullptr;
    const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME start = props->tStart, stop = props->tStop;
    IMediaSample* sample = nullptr;
    const HRESULT hr = m_pOutput->GetDeliveryBuffer(
        &sample, props->dwSampleFlags & AM_SAMPLE_TIMEVALID ? &start : nullptr,
        props->dwSampleFlags & AM_SAMPLE_STOPVALID ? &stop : nullptr, flags);
    if (FAILED(hr)) return hr;

    if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID)
        sample->SetTime(&start, props->dwSampleFlags & AM_SAMPLE_STOPVALID ? &stop : nullptr);
    sample->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    sample->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    sample->SetDiscontinuity((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0 ||
                             m_bSampleSkipped);
    LONGLONG media_start, media_end;
    if (in->GetMediaTime(&media_start, &media_end) == S_OK)
        sample->SetMediaTime(&media_start, &media_end);
    *out = sample;
    return S_OK;
}

// The output buffer is obtained before m_csReceive is taken, because GetDeliveryBuffer may block.
// A Transform failure other than S_FALSE goes upstream unchanged. m_bSampleSkipped is cleared
// after every delivery attempt, even a failed one.
HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    if (!m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr)) return hr;
    {
        CAutoLock receive(&m_csReceive);
        // A Stop or flush may have come while the output sample was awaited.
        hr = m_pInput->CheckStreaming();
        if (hr != S_OK) {
            out->Release();
            return hr;
        }
        hr = Transform(sample, out);
    }
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
        m_bSampleSkipped = false;
    } else if (hr == S_FALSE) {
        // The filter dropped the sample: that is no reason for upstream to stop.
        m_bSampleSkipped = true;
        hr = S_OK;
    }
    out->Release();
    return hr;
}

// Held output is drained only when the output is connected; end of stream is passed on in either
// case.
HRESULT CTransformFilter::EndOfStream() {
    if (!m_pOutput) return S_OK;
    if (m_pOutput->IsConnected()) DeliverHeldOutput();
    return m_pOutput->DeliverEndOfStream();
}

// Each round checks the stream and HoldsOutput under m_csReceive, waits for a buffer without the
// lock, then checks again before DrainOutput fills the buffer. The loop ends when HoldsOutput
// reports nothing held, streaming has stopped, a buffer cannot be had, or DrainOutput or Deliver
// returns anything but S_OK.
void CTransformFilter::DeliverHeldOutput() {
    for (;;) {
        {
            CAutoLock receive(&m_csReceive);
            if (m_pInput->CheckStreaming() != S_OK || !HoldsOutput()) return;
        }
        IMediaSample* out = nullptr;
        if (FAILED(m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0))) return;
        HRESULT hr = S_OK;
        {
            CAutoLock receive(&m_csReceive);
            // A Stop or flush may have come while the output sample was awaited.
            hr = m_pInput->CheckStreaming();
            if (hr == S_OK) hr = DrainOutput(out);
        }
        if (hr == S_OK) hr = m_pOutput->Deliver(out);
        out->Release();
        if (hr != S_OK) return;
    }
}

// These forward only when the output pin exists, and succeed without doing anything otherwise.
HRESULT CTransformFilter::BeginFlush() {
    return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformFilter::EndFlush() {
    return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return m_pOutput ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}
