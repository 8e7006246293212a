// The net receiver's output pins.
#include "output_pins.h"

#include <cstring>

#include "net_receiver.h"
#include "win32/kernel.h"

namespace netfeed {

// Both bases share the filter lock; the seeking part takes the receiver's owner as its outer
// object, and the receiver pointer is kept only so GetBuffer can ask whether the filter has
// stopped.
CNetOutPin::CNetOutPin(const char* seeking_name, LPCWSTR pin_name, CFilterNetReceiver* receiver,
                       CCritSec* filter_lock, HRESULT* result)
    : CSourceSeeking(seeking_name, receiver->GetOwner(), result, filter_lock),
      CBaseOutputPin(nullptr, receiver, filter_lock, result, pin_name),
      m_pReceiver(receiver) {}

// Drops the reference on a sample still held in m_pPending, if any.
CNetOutPin::~CNetOutPin() {
    if (m_pPending) m_pPending->Release();
}

HRESULT CNetOutPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, object);
}

// The sample size is stored only when Set succeeded, so a failed call leaves the earlier type and
// size still paired.
HRESULT CNetOutPin::SetStreamType(const CMediaType& type, LONG sample_bytes) {
    const HRESULT hr = m_streamType.Set(type);
    if (SUCCEEDED(hr)) m_lStreamSampleBytes = sample_bytes;
    return hr;
}

// Exact match only: before OpenStream the stream type is invalid and every type is refused, so no
// connection can form.
HRESULT CNetOutPin::CheckMediaType(const CMediaType* type) {
    if (!type || !m_streamType.IsValid()) return E_FAIL;
    return *type == m_streamType ? S_OK : E_FAIL;
}

HRESULT CNetOutPin::GetMediaType(int position, CMediaType* type) {
    if (position != 0) return E_INVALIDARG;
    // Before OpenStream there is nothing to offer.
    if (!m_streamType.IsValid()) return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_streamType);
}

HRESULT CNetOutPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    CAutoLock lock(CBaseOutputPin::m_pLock);
    // The video type's biSizeImage, the audio type's second of sound (the card's when the header
    // gives no rate), as the stream's types were built.
    const LONG bytes = m_lStreamSampleBytes;
    // Still 0 before OpenStream, so a pin without a type cannot agree on a buffer.
    if (bytes <= 0) return E_FAIL;

    request->cBuffers = 1;
    // Keeps an alignment above 1 that the downstream asked for, and raises 0 to 1.
    request->cbAlign = request->cbAlign > 1 ? request->cbAlign : 1;
    request->cbBuffer = bytes;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant more than was asked for. The granted size is kept and bounds every
    // DeliverPayload; for example, the CIF video head asks for 152064 bytes.
    if (actual.cBuffers < 1 || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    m_lBufferSize = actual.cbBuffer;
    return S_OK;
}

HRESULT CNetOutPin::Notify(IBaseFilter*, Quality) {
    return S_OK;
}

HRESULT CNetOutPin::ChangeRate() {
    CAutoLock lock(CSourceSeeking::m_pLock);
    if (m_dRateSeeking <= 0) {
        m_dRateSeeking = 1.0;
        return E_FAIL;
    }
    return S_OK;
}

CNetOutPin::Delivery CNetOutPin::DeliverPayload(const BYTE* payload, LONG length) {
    // Checked before the lock is taken. On an unconnected pin m_lBufferSize is 0, so any non-empty
    // payload is refused, while a 0-length one can still go out as an empty sample.
    if (length < 0 || length > m_lBufferSize) return Delivery::kDoesNotFit;
    // m_pPending is a single slot, so this lock allows one delivery at a time per pin.
    std::lock_guard lock(m_pinLock);
    BYTE* data = nullptr;
    const Delivery got = GetBuffer(length, &data);
    if (got != Delivery::kDelivered) return got;
    if (length > 0) std::memcpy(data, payload, static_cast<std::size_t>(length));
    DeliverPending();  // what downstream answers does not change what the push answers
    return Delivery::kDelivered;
}

CNetOutPin::Delivery CNetOutPin::GetBuffer(LONG length, BYTE** data) {
    if (m_pPending) {
        m_pPending->Release();
        m_pPending = nullptr;
    }
    // Up to kBufferAttempts tries, 1 ms apart (about 100 ms in all); a stopped filter ends the
    // loop at the first failure.
    for (int attempt = 1;; ++attempt) {
        if (GetDeliveryBuffer(&m_pPending, nullptr, nullptr, 0) == S_OK && m_pPending) break;
        if (m_pPending) {
            m_pPending->Release();
            m_pPending = nullptr;
        }
        // A Stop decommits the allocator, which ends a waiting GetDeliveryBuffer at once.
        if (m_pReceiver->IsStoppedForPushes() || attempt >= kBufferAttempts)
            return Delivery::kNoBuffer;
        Sleep(1);
    }
    // A sample that cannot take the length or has no memory is reported as kDoesNotFit, not
    // kNoBuffer.
    if (FAILED(m_pPending->SetActualDataLength(length)) || FAILED(m_pPending->GetPointer(data)) ||
        !*data) {
        m_pPending->Release();
        m_pPending = nullptr;
        return Delivery::kDoesNotFit;
    }
    m_pPending->SetSyncPoint(TRUE);
    return Delivery::kDelivered;
}

bool CNetOutPin::DeliverPending() {
    if (!m_pPending) return true;
    // Untimed: the renderers present it as it arrives.
    m_pPending->SetTime(nullptr, nullptr);
    // The result only becomes the bool, which DeliverPayload ignores. The reference is released
    // either way, so the slot is empty after each delivery.
    const HRESULT hr = Deliver(m_pPending);
    m_pPending->Release();
    m_pPending = nullptr;
    return SUCCEEDED(hr);
}

}  // namespace netfeed
