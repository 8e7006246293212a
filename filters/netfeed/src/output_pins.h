// The net receiver's two output pins, CVideoOutPin ("Video Output") and CAudioOutPin ("Audio
// Output"): one implementation, CNetOutPin. A pin offers and accepts exactly the stream type that
// OpenStream gave it, agrees on one sample buffer with the downstream pin, and delivers a pushed
// payload as a fresh sample, a sync point without times, on the pushing thread. Its seeking
// interface takes the graph's requests without effect on the samples.
//
// Threads: the media-type operations and DecideBufferSize run on the graph-building thread under
// the filter lock; DeliverPayload runs on the pushing thread under the pin's own lock, which
// makes one delivery at a time per pin.
#pragma once

#include <atomic>
#include <mutex>

#include "dshow/base_classes.h"

namespace netfeed {

class CFilterNetReceiver;

class CNetOutPin : public CSourceSeeking, public CBaseOutputPin {
  public:
    enum class Delivery {
        kDelivered,   // the sample went downstream (whatever the downstream answered)
        kNoBuffer,    // no sample could be had: the filter stopped or the wait ran out
        kDoesNotFit,  // the payload is larger than the agreed sample buffer
    };

    CNetOutPin(const char* seeking_name, LPCWSTR pin_name, CFilterNetReceiver* receiver,
               CCritSec* filter_lock, HRESULT* result);
    ~CNetOutPin() override;

    // IMediaSeeking answers the seeking part; everything else is the output pin's.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // The pin's stream type and the sample buffer it asks for; the caller holds the filter lock.
    HRESULT SetStreamType(const CMediaType& type, LONG sample_bytes);
    const CMediaType& StreamType() const { return m_streamType; }

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // Quality messages are ignored.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

    // Bytes of each sample agreed at connection (0 before).
    LONG BufferSize() const { return m_lBufferSize; }

    // Copies `length` payload bytes into a fresh sample and delivers it.
    Delivery DeliverPayload(const BYTE* payload, LONG length);

    // How often GetBuffer asks for a sample, 1 ms apart, while the filter is not stopped.
    static constexpr int kBufferAttempts = 100;

  protected:
    HRESULT ChangeStart() override { return S_OK; }
    HRESULT ChangeStop() override { return S_OK; }
    // A rate of 0 or below is set back to 1.0 and refused.
    HRESULT ChangeRate() override;

  private:
    // Both run under m_pinLock.
    Delivery GetBuffer(LONG length, BYTE** data);
    bool DeliverPending();

    CMediaType m_streamType;        // set by OpenStream; survives disconnections
    LONG m_lStreamSampleBytes = 0;  // likewise
    CFilterNetReceiver* const m_pReceiver;
    IMediaSample* m_pPending = nullptr;
    std::mutex m_pinLock;
    std::atomic<LONG> m_lBufferSize{0};
};

class CVideoOutPin final : public CNetOutPin {
  public:
    CVideoOutPin(CFilterNetReceiver* receiver, CCritSec* filter_lock, HRESULT* result)
        : CNetOutPin("VMediaSeeking", u"Video Output", receiver, filter_lock, result) {}
};

class CAudioOutPin final : public CNetOutPin {
  public:
    CAudioOutPin(CFilterNetReceiver* receiver, CCritSec* filter_lock, HRESULT* result)
        : CNetOutPin("AMediaSeeking", u"Audio Output", receiver, filter_lock, result) {}
};

}  // namespace netfeed
