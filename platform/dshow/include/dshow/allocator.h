// Samples and allocators. CMediaSample is one buffer of a pool with its times, flags and an
// optional media type; when its last reference goes it returns to its allocator. CBaseAllocator
// keeps the pool: properties asked and granted, Commit (the buffers are made) and Decommit
// (every waiting and later GetBuffer fails), a GetBuffer that waits while every sample is out,
// and samples that stay valid when they outlive Decommit (each one out holds a reference on its
// allocator, and the memory goes when the last one comes back). CMemAllocator holds the buffers
// in one block made at Commit: no allocation happens per sample. Safe from any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "dshow/interfaces.h"
#include "dshow/unknown_base.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample {
  public:
    CMediaSample(const char* name, CBaseAllocator* allocator, HRESULT* result,
                 BYTE* buffer = nullptr, LONG length = 0);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // At zero the sample's properties are cleared and it returns to its allocator.
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT SetPointer(BYTE* buffer, LONG length);

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
    LONG STDMETHODCALLTYPE GetSize() override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL sync_point) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) override;
    LONG STDMETHODCALLTYPE GetActualDataLength() override;
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) override;

  protected:
    friend class CBaseAllocator;
    enum : DWORD {
        Sample_SyncPoint = 0x01,
        Sample_Preroll = 0x02,
        Sample_Discontinuity = 0x04,
        Sample_TypeChanged = 0x08,
        Sample_TimeValid = 0x10,
        Sample_MediaTimeValid = 0x20,
        Sample_StopValid = 0x100,
    };
    void ClearProperties();

    DWORD m_dwFlags = 0;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    BYTE* m_pBuffer;
    LONG m_lActual = 0;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    std::atomic<LONG> m_cRef{0};
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
  public:
    CBaseAllocator(const char* name, LPUNKNOWN outer, HRESULT* result);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                        REFERENCE_TIME* end, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override;

    // Samples handed out and not yet returned.
    LONG OutstandingSamples();
    bool IsCommitted();

  protected:
    // Makes m_lCount samples of m_lSize bytes into m_free (called under m_lock; the pool is
    // empty). S_OK or E_OUTOFMEMORY, and on failure nothing stays allocated.
    virtual HRESULT Alloc() = 0;
    // Frees every sample and its memory (called under m_lock, every sample in the pool).
    virtual void Free() = 0;

    std::mutex m_lock;
    std::condition_variable m_returned;
    std::vector<CMediaSample*> m_free;  // the pool
    LONG m_lAllocated = 0;              // samples made by Alloc
    LONG m_lCount = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    bool m_bChanged = false;
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;  // decommitted with samples out: Free when they return
};

class CMemAllocator : public CBaseAllocator {
  public:
    CMemAllocator(const char* name, LPUNKNOWN outer, HRESULT* result);
    ~CMemAllocator() override;
    // Grants what is asked, the buffer size rounded up so that prefix and buffer fill whole
    // alignment units; a pool of more than 2 GiB is refused with E_OUTOFMEMORY at Commit.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) override;
    // For the class object of CLSID_MemoryAllocator.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

  protected:
    HRESULT Alloc() override;
    void Free() override;

  private:
    BYTE* m_pBuffer = nullptr;  // the block, from new[]
};

// A new CMemAllocator for `*allocator` (with a reference).
HRESULT CreateMemoryAllocator(IMemAllocator** allocator);
