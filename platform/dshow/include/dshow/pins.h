// Pins of the base classes. CBasePin: the connection (agreement of a media type by
// enumeration, the connection recorded before CompleteConnect and undone when it fails),
// identity and stream notices; its reference count is its filter's. CBaseInputPin adds the
// transport (IMemInputPin: allocator, Receive with the streaming checks, flushing).
// CBaseOutputPin adds the allocator decision (DecideAllocator) and delivery downstream.
// CRenderedInputPin is a renderer's input pin that raises EC_COMPLETE at end of stream.
//
// A pin's lock is its filter's lock. It is held while a connection is made (the peer's
// ReceiveConnection and CompleteConnect run under it, on the graph-building thread), never
// while a pin delivers samples, notices or flushes to its peer.
#pragma once

#include <atomic>
#include <string>

#include "dshow/allocator.h"
#include "dshow/base_filter.h"
#include "dshow/interfaces.h"
#include "dshow/lock.h"
#include "dshow/media_type.h"
#include "dshow/unknown_base.h"

// The properties of the sample in Receive, as CBaseInputPin read them.
struct AM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;  // not kept: NULL after Receive's checks
    BYTE* pbBuffer;
    LONG cbBuffer;
};
#define AM_SAMPLE_SPLICEPOINT 0x01u
#define AM_SAMPLE_PREROLL 0x02u
#define AM_SAMPLE_DATADISCONTINUITY 0x04u
#define AM_SAMPLE_TYPECHANGED 0x08u
#define AM_SAMPLE_TIMEVALID 0x10u
#define AM_SAMPLE_MEDIATIMEVALID 0x20u
#define AM_SAMPLE_STOPVALID 0x100u
#define AM_STREAM_MEDIA 0u

class CBasePin : public CUnknown, public IPin, public IQualityControl {
  public:
    CBasePin(const char* object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
             LPCWSTR pin_name, PIN_DIRECTION direction);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    // IPin and IQualityControl.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;
    // A pin lives as long as its filter: its count is the filter's.
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // IPin.
    HRESULT STDMETHODCALLTYPE Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector,
                                                const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
    // The pin's name.
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    // S_OK only when CheckMediaType answers S_OK.
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override = 0;
    HRESULT STDMETHODCALLTYPE EndFlush() override = 0;
    // Stores the segment (CurrentStartTime, CurrentStopTime, CurrentRate).
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                         double rate) override;

    // IQualityControl: E_NOTIMPL unless overridden.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    LPCWSTR Name() const { return m_pName.c_str(); }
    PIN_DIRECTION Direction() const { return m_dir; }
    CMediaType& CurrentMediaType() { return m_mt; }
    CBaseFilter* Filter() const { return m_pFilter; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

    // Only S_OK accepts a type: every other success code refuses it (a platform quirk the
    // filters rely on, for instance a CheckInputType answering S_FALSE). Failure codes are
    // answered to the connecting pin as they are.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT SetMediaType(const CMediaType* type);
    // The peer must be of the other direction (VFW_E_INVALID_DIRECTION).
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receive_pin);
    // The types the pin proposes, from position 0: S_OK for a type, any other answer ends the
    // enumeration (VFW_S_NO_MORE_ITEMS, E_INVALIDARG, E_FAIL ...). E_UNEXPECTED here.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { ++m_TypeVersion; }

    // State changes, called by the filter under its lock.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

  protected:
    // Connection steps, called with the lock held.
    virtual HRESULT AgreeMediaType(IPin* receive_pin, const CMediaType* type);
    virtual HRESULT AttemptConnection(IPin* receive_pin, const CMediaType* type);
    virtual HRESULT TryMediaTypes(IPin* receive_pin, const CMediaType* partial,
                                  IEnumMediaTypes* types);
    HRESULT DisconnectInternal();
    // Passes a quality message to the upstream peer's IQualityControl.
    HRESULT PassNotify(Quality& quality);

    std::u16string m_pName;
    IPin* m_Connected = nullptr;  // a reference while connected
    const PIN_DIRECTION m_dir;
    CCritSec* const m_pLock;
    std::atomic<bool> m_bRunTimeError{false};  // set on a streaming thread, read on others
    bool m_bCanReconnectWhenActive = false;
    bool m_bTryMyTypesFirst = false;  // the receiving pin's types are tried first
    CBaseFilter* const m_pFilter;
    IQualityControl* m_pQSink = nullptr;
    std::atomic<LONG> m_TypeVersion{1};
    CMediaType m_mt;
    std::atomic<REFERENCE_TIME> m_tStart{0};
    std::atomic<REFERENCE_TIME> m_tStop{0x7FFFFFFFFFFFFFFFll};
    std::atomic<double> m_dRate{1.0};
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
  public:
    CBaseInputPin(const char* object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                  LPCWSTR pin_name);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // Adds IMemInputPin.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // IMemInputPin. The allocator proposed to the upstream pin is a CMemAllocator, made on the
    // first request.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // The streaming checks (CheckStreaming), then the sample's properties into SampleProps();
    // a sample whose changed type CheckMediaType refuses is a run-time error.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count,
                                              LONG* processed) override;
    // S_OK when any connected output pin of the filter may block (or the filter has none).
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

    // IPin: flushing makes Receive answer S_FALSE until EndFlush.
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    // S_OK, or VFW_E_WRONG_STATE while stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR
    // after a run-time error.
    virtual HRESULT CheckStreaming();
    BOOL IsFlushing() const { return m_bFlushing; }
    BOOL IsReadOnly() const { return m_bReadOnly; }
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }
    IMemAllocator* Allocator() const { return m_pAllocator; }

    HRESULT BreakConnect() override;
    // Decommits the allocator.
    HRESULT Inactive() override;

  protected:
    IMemAllocator* m_pAllocator = nullptr;
    std::atomic<bool> m_bFlushing{false};
    BOOL m_bReadOnly = FALSE;
    AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

class CBaseOutputPin : public CBasePin {
  public:
    CBaseOutputPin(const char* object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                   LPCWSTR pin_name);
    ~CBaseOutputPin() override;

    // The peer must have IMemInputPin.
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    // DecideAllocator.
    HRESULT CompleteConnect(IPin* receive_pin) override;

    // The downstream pin's allocator first, then a CMemAllocator of this pin. For each: the
    // downstream requirements (alignment 1 when none is stated), DecideBufferSize, then
    // NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    // A sample of the agreed allocator (E_NOINTERFACE before one is agreed).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* end, DWORD flags);
    // Hands a sample to the downstream pin's Receive; VFW_E_NOT_CONNECTED without one.
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // Commit / Decommit of the agreed allocator (VFW_E_NO_ALLOCATOR without one).
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Stream notices arrive at input pins only.
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    IMemAllocator* Allocator() const { return m_pAllocator; }
    IMemInputPin* InputPin() const { return m_pInputPin; }

  protected:
    IMemAllocator* m_pAllocator = nullptr;
    IMemInputPin* m_pInputPin = nullptr;
};

class CRenderedInputPin : public CBaseInputPin {
  public:
    CRenderedInputPin(const char* object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                      LPCWSTR pin_name);

    // Marks the end of the stream; while running, EC_COMPLETE goes to the graph (once per run).
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT Active() override;
    // A stream that ended before Run completes now.
    HRESULT Run(REFERENCE_TIME start) override;

  protected:
    void DoCompleteHandling();
    std::atomic<bool> m_bAtEndOfStream{false};
    std::atomic<bool> m_bCompleteNotified{false};
};

// Enumerates a pin's GetMediaType from position 0. Holds the pin (its filter).
class CEnumMediaTypes final : public platform::com::RefCounted<IEnumMediaTypes> {
  public:
    explicit CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* copy_of = nullptr);
    ~CEnumMediaTypes() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_IEnumMediaTypes, object);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** copy) override;

  private:
    CBasePin* pin_;
    int position_ = 0;
    LONG version_ = 0;
};
