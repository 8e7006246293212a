// Samples and the pooled allocator.
#include "dshow/allocator.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "com/classes.h"
#include "dshow/errors.h"
#include "dshow/guids.h"
#include "dshow/media_type.h"

// The name is ignored. A negative length is reported through result as VFW_E_BUFFER_OVERFLOW, but
// the sample is still built with that length.
CMediaSample::CMediaSample(const char*, CBaseAllocator* allocator, HRESULT* result, BYTE* buffer,
                           LONG length)
    : m_pBuffer(buffer), m_cbBuffer(length), m_pAllocator(allocator) {
    if (length < 0 && result) *result = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
    // This frees any media type still attached; a sample that went back to its pool through
    // Release has already had its type cleared by ClearProperties.
    DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        AddRef();
        *object = static_cast<IMediaSample*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

// At zero the sample is not deleted. It is reset and returned to its allocator's free list, and
// that return also drops the reference on the allocator that GetBuffer took; the sample is deleted
// later, in the allocator's Free.
ULONG CMediaSample::Release() {
    const LONG left = --m_cRef;
    if (left == 0) {
        // Clearing before the sample goes back to the pool means the next GetBuffer caller gets no
        // flags, actual length or media type left over from the previous use.
        ClearProperties();
        m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(left);
}

// The buffer pointer, buffer size and stored times are kept. Zeroing the flags is still enough to
// make GetTime and GetMediaTime report that no time is set.
void CMediaSample::ClearProperties() {
    m_dwFlags = 0;
    m_lActual = 0;
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
    if (length < 0) return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = buffer;
    m_cbBuffer = length;
    m_lActual = 0;
    return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

LONG CMediaSample::GetSize() {
    return m_cbBuffer;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    // There are three cases: with no time set it returns VFW_E_SAMPLE_TIME_NOT_SET; with only a
    // start, a start of 1000 gives an end of 1001 and VFW_S_NO_STOP_TIME; with both set it returns
    // them with S_OK.
    if (!(m_dwFlags & Sample_StopValid)) {
        if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
        if (start) *start = m_Start;
        if (end) *end = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    if (start) *start = m_Start;
    if (end) *end = m_End;
    return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    // A null start clears both times. A stop time given without a start is refused with E_POINTER
    // and changes nothing.
    if (!start) {
        if (end) return E_POINTER;
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
        return S_OK;
    }
    m_Start = *start;
    m_dwFlags |= Sample_TimeValid;
    if (end) {
        m_End = *end;
        m_dwFlags |= Sample_StopValid;
    } else {
        // Setting a start alone drops any earlier stop time, so GetTime then reports start+1.
        m_dwFlags &= ~Sample_StopValid;
    }
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() {
    return m_dwFlags & Sample_SyncPoint ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync_point) {
    sync_point ? m_dwFlags |= Sample_SyncPoint : m_dwFlags &= ~Sample_SyncPoint;
    return S_OK;
}

HRESULT CMediaSample::IsPreroll() {
    return m_dwFlags & Sample_Preroll ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
    preroll ? m_dwFlags |= Sample_Preroll : m_dwFlags &= ~Sample_Preroll;
    return S_OK;
}

LONG CMediaSample::GetActualDataLength() {
    return m_lActual;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
    // The allowed range is 0 to GetSize inclusive: with a 4096-byte buffer, 4096 is accepted and
    // 4097 fails.
    if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    // A type is reported only while Sample_TypeChanged is set. The caller gets its own copy, made
    // by CreateMediaType, which it frees with DeleteMediaType.
    if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    if (!type) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
        m_dwFlags &= ~Sample_TypeChanged;
        return S_OK;
    }
    // The copy is made before the old type is deleted, so an allocation failure leaves the
    // previous type and its flag as they were.
    AM_MEDIA_TYPE* copy = CreateMediaType(type);
    if (!copy) return E_OUTOFMEMORY;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = copy;
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() {
    return m_dwFlags & Sample_Discontinuity ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    discontinuity ? m_dwFlags |= Sample_Discontinuity : m_dwFlags &= ~Sample_Discontinuity;
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    if (start) *start = m_MediaStart;
    if (end) *end = m_MediaEnd;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start) {
        if (end) return E_POINTER;
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    // Unlike SetTime, media times need both ends: a start without an end fails with E_POINTER.
    if (!end) return E_POINTER;
    m_MediaStart = *start;
    m_MediaEnd = *end;
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------

CBaseAllocator::CBaseAllocator(const char* name, LPUNKNOWN outer, HRESULT* result)
    : CUnknown(name, outer, result) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    // The alignment must be a positive power of two. x & (x-1) clears the lowest set bit, so 16 &
    // 15 == 0 passes while 12 & 11 == 8 fails.
    if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1)) != 0)
        return VFW_E_BADALIGN;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
        return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    // Properties can change only while the allocator is uncommitted and every allocated sample is
    // back in the free list. The new values take effect at the next Commit, which m_bChanged
    // signals.
    if (m_lAllocated != static_cast<LONG>(m_free.size())) return VFW_E_BUFFERS_OUTSTANDING;
    m_lCount = request->cBuffers;
    m_lSize = request->cbBuffer;
    m_lAlignment = request->cbAlign;
    m_lPrefix = request->cbPrefix;
    m_bChanged = true;
    *actual = *request;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    std::lock_guard lock(m_lock);
    properties->cBuffers = m_lCount;
    properties->cbBuffer = m_lSize;
    properties->cbAlign = m_lAlignment;
    properties->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Commit() {
    std::lock_guard lock(m_lock);
    if (m_bCommitted) return S_OK;
    // SetProperties must have supplied a positive count, size and alignment before Commit
    // succeeds; a zero prefix is allowed.
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
    if (m_bDecommitInProgress) {
        // Samples of the last commit are still out: the pool is still there, take it back.
        m_bDecommitInProgress = false;
        m_bCommitted = true;
        return S_OK;
    }
    // The pool is rebuilt only when none exists or the properties changed since it was built;
    // otherwise the existing samples are reused.
    if (m_lAllocated == 0 || m_bChanged) {
        if (m_lAllocated != 0) Free();
        const HRESULT hr = Alloc();
        if (FAILED(hr)) return hr;
        m_bChanged = false;
    }
    m_bCommitted = true;
    return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
    std::lock_guard lock(m_lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    // If every sample is home, the pool is freed now. Otherwise freeing waits for the last
    // ReleaseBuffer, which checks m_bDecommitInProgress.
    if (m_lAllocated == static_cast<LONG>(m_free.size()))
        Free();
    else
        m_bDecommitInProgress = true;
    // This wakes blocked GetBuffer callers so they see m_bCommitted false and return
    // VFW_E_NOT_COMMITTED instead of waiting on.
    m_returned.notify_all();
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                  DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    CMediaSample* taken = nullptr;
    {
        std::unique_lock lock(m_lock);
        // Both conditions are checked again after every wake, because the wake may come from
        // Decommit, or another caller may already have taken the sample that was returned.
        for (;;) {
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (!m_free.empty()) break;
            // With AM_GBF_NOWAIT, an empty pool fails at once with VFW_E_TIMEOUT instead of
            // blocking.
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            m_returned.wait(lock);
        }
        taken = m_free.back();
        m_free.pop_back();
        // The count is set to 1 directly, under the lock. The caller owns that reference, and its
        // last Release sends the sample back through ReleaseBuffer.
        taken->m_cRef = 1;
    }
    // Each sample out keeps its allocator alive.
    GetOwner()->AddRef();
    *sample = taken;
    return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    {
        std::lock_guard lock(m_lock);
        // Samples arrive here only from CMediaSample::Release of samples this allocator made,
        // which is what the cast relies on.
        m_free.push_back(static_cast<CMediaSample*>(sample));
        // This completes a deferred Decommit once the last outstanding sample has come back.
        if (m_bDecommitInProgress && m_lAllocated == static_cast<LONG>(m_free.size())) {
            Free();
            m_bDecommitInProgress = false;
        }
        m_returned.notify_one();
    }
    // The owner is released after the lock is dropped, because this may be the last reference and
    // destroy the allocator, whose mutex must not still be held.
    GetOwner()->Release();
    return S_OK;
}

LONG CBaseAllocator::OutstandingSamples() {
    std::lock_guard lock(m_lock);
    // For example, 4 allocated with 1 in the free list gives 3 outstanding.
    return m_lAllocated - static_cast<LONG>(m_free.size());
}

bool CBaseAllocator::IsCommitted() {
    std::lock_guard lock(m_lock);
    return m_bCommitted;
}

// ---------------------------------------------------------------------------------------------

CMemAllocator::CMemAllocator(const char* name, LPUNKNOWN outer, HRESULT* result)
    : CBaseAllocator(name, outer, result) {}

CMemAllocator::~CMemAllocator() {
    std::lock_guard lock(m_lock);
    if (m_lAllocated != 0) Free();
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    ALLOCATOR_PROPERTIES adjusted = *request;
    // Rounding happens only for valid inputs. Invalid ones pass through unchanged, so the base
    // SetProperties returns its usual error codes for them.
    if (adjusted.cbAlign > 0 && (adjusted.cbAlign & (adjusted.cbAlign - 1)) == 0 &&
        adjusted.cbBuffer >= 0 && adjusted.cbPrefix >= 0) {
        const long long unit = adjusted.cbAlign;
        // Prefix plus buffer is rounded up to a multiple of the alignment, and the slack goes to
        // the buffer. With cbPrefix 8 and cbAlign 16, cbBuffer 1000 stays 1000 (whole 1008), while
        // cbBuffer 1001 becomes 1016 (whole 1024).
        const long long whole =
            (static_cast<long long>(adjusted.cbBuffer) + adjusted.cbPrefix + unit - 1) / unit *
            unit;
        // The sum is worked out in 64 bits, and a buffer size that would not fit in a LONG is
        // refused.
        if (whole - adjusted.cbPrefix > 0x7FFFFFFFll) return E_INVALIDARG;
        adjusted.cbBuffer = static_cast<LONG>(whole - adjusted.cbPrefix);
    }
    return CBaseAllocator::SetProperties(&adjusted, actual);
}

HRESULT CMemAllocator::Alloc() {
    const long long unit = m_lAlignment;
    // Each sample's stride is its prefix plus size rounded up to the alignment. total adds one
    // extra alignment unit, which is room to shift the first buffer onto a boundary while the last
    // buffer still ends inside the block.
    const long long stride = (static_cast<long long>(m_lSize) + m_lPrefix + unit - 1) / unit * unit;
    const long long total = stride * m_lCount + unit;
    if (total > 0x80000000ll) return E_OUTOFMEMORY;
    BYTE* block = new (std::nothrow) BYTE[static_cast<std::size_t>(total)];
    if (!block) return E_OUTOFMEMORY;
    std::vector<CMediaSample*> samples;
    samples.reserve(m_lCount);
    // The first buffer (behind its prefix) starts on an alignment boundary.
    const auto base = reinterpret_cast<std::uintptr_t>(block) + m_lPrefix;
    // For example, a block at 0x1003 with prefix 8 and alignment 16 gives base 0x100B, which
    // rounds up to 0x1010, so first is block+13. Later buffers stay aligned because stride is a
    // multiple of the alignment.
    const std::uintptr_t aligned = (base + unit - 1) / unit * unit;
    BYTE* first = block + (aligned - reinterpret_cast<std::uintptr_t>(block));
    for (LONG i = 0; i < m_lCount; ++i) {
        auto* sample =
            new (std::nothrow) CMediaSample("sample", this, nullptr, first + i * stride, m_lSize);
        if (!sample) {
            // On a partial failure, the samples made so far and the block are freed, and the
            // allocator's own state is left untouched.
            for (CMediaSample* made : samples) delete made;
            delete[] block;
            return E_OUTOFMEMORY;
        }
        samples.push_back(sample);
    }
    // The pool, count and block pointer are stored only after every sample was made.
    m_free = std::move(samples);
    m_lAllocated = m_lCount;
    m_pBuffer = block;
    return S_OK;
}

void CMemAllocator::Free() {
    // This deletes the samples in the free list and the single block that all their buffers point
    // into.
    for (CMediaSample* sample : m_free) delete sample;
    m_free.clear();
    m_lAllocated = 0;
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* allocator = new (std::nothrow) CMemAllocator("memory allocator", outer, result);
    // result is set to E_OUTOFMEMORY only when the allocation fails; otherwise it keeps whatever
    // the constructor or caller put there.
    if (!allocator && result) *result = E_OUTOFMEMORY;
    return allocator;
}

HRESULT CreateMemoryAllocator(IMemAllocator** allocator) {
    // The allocator is reached through COM by class ID rather than constructed here, so the
    // returned pointer is whatever that class's server hands out.
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(allocator));
}
