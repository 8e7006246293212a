// CTransformFilter: a filter with one input pin ("XForm In", id "In") and one output pin
// ("XForm Out", id "Out") that turns each input sample into one output sample. A derived filter
// fills CheckInputType, CheckTransform, GetMediaType, DecideBufferSize and Transform. The base
// obtains the output sample, copies the input's times and flags onto it, calls Transform on the
// upstream streaming thread, and delivers the result downstream on that thread; S_FALSE from
// Transform drops the sample (the next one goes out as a discontinuity). Flushes, end of stream
// and new segments pass through to the output; before the end of stream goes on, a filter that
// holds output back (a decoder's delayed pictures) delivers it through HoldsOutput and
// DrainOutput, on the same thread, as it delivers from Transform. StartStreaming runs on Pause from
// stopped and StopStreaming on Stop, both under the filter lock and the receive lock.
//
// Locks: m_csFilter (state, connections) and m_csReceive (held around Transform and the
// streaming checks). Neither is held while a sample, notice or flush goes downstream, and the
// output sample is obtained without them, so a Stop never waits on a blocked delivery.
#pragma once

#include <mutex>

#include "dshow/pins.h"
#include "dshow/seeking.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
  public:
    CTransformInputPin(const char* object_name, CTransformFilter* filter, HRESULT* result,
                       LPCWSTR pin_name);

    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;  // "In"
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receive_pin) override;
    // CheckInputType, and CheckTransform against the output's type while it is connected.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;

    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                         double rate) override;

  protected:
    CTransformFilter* const m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
  public:
    CTransformOutputPin(const char* object_name, CTransformFilter* filter, HRESULT* result,
                        LPCWSTR pin_name);
    ~CTransformOutputPin() override;

    DECLARE_IUNKNOWN
    // Adds IMediaSeeking and IMediaPosition, passed through to the upstream pin.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;  // "Out"

    // E_UNEXPECTED while the input pin is unconnected.
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receive_pin) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // CheckTransform against the input's type (E_UNEXPECTED while it is unconnected).
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    // The filter's GetMediaType while the input is connected, else VFW_S_NO_MORE_ITEMS.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    // The filter's AlterQuality, else upstream.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

  protected:
    CTransformFilter* const m_pTransformFilter;
    IUnknown* m_pPosition = nullptr;  // the CPosPassThru, made on the first request
};

class CTransformFilter : public CBaseFilter {
  public:
    CTransformFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override { return 2; }
    // Makes both pins on the first request (index 0 input, 1 output), once, under the pins' lock:
    // GetPin may be called from several threads at once (pin enumerations of graph calls). A
    // derived filter with pins of its own gives them through CreateInputPin and CreateOutputPin.
    CBasePin* GetPin(int index) final;
    // "In" and "Out".
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;

    // The derived filter's part.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    virtual HRESULT CheckInputType(const CMediaType* type) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    // The end-of-stream drain, on the streaming thread under the receive lock: while HoldsOutput
    // answers true, an output sample is obtained (without the lock) and DrainOutput fills it
    // with the next held output, times included: S_OK delivers it, anything else ends the drain.
    // The base holds nothing.
    virtual bool HoldsOutput() { return false; }
    virtual HRESULT DrainOutput(IMediaSample*) { return S_FALSE; }
    // S_FALSE: pass the message upstream.
    virtual HRESULT AlterQuality(Quality) { return S_FALSE; }
    virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }

    // The streaming path, on the upstream thread.
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    CCritSec* pStateLock() { return &m_csFilter; }

  protected:
    // The pins GetPin makes, called once each under the pins' lock, input first: the base
    // classes' ("XForm In", "XForm Out") unless a derived filter makes its own. NULL, or a
    // failure through `result`, fails the creation; neither pin is kept then.
    virtual CTransformInputPin* CreateInputPin(HRESULT* result);
    virtual CTransformOutputPin* CreateOutputPin(HRESULT* result);
    // A sample of the output allocator with the input sample's times and flags.
    virtual HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);
    // Delivers what HoldsOutput and DrainOutput give, until a flush or a stop comes between.
    void DeliverHeldOutput();

    friend class CTransformInputPin;
    friend class CTransformOutputPin;

    bool m_bEOSDelivered = false;
    std::atomic<bool> m_bSampleSkipped{false};
    bool m_bQualityChanged = false;
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CTransformInputPin* m_pInput = nullptr;
    CTransformOutputPin* m_pOutput = nullptr;

  private:
    struct Pins {
        CTransformInputPin* input;
        CTransformOutputPin* output;
    };
    // The pins made so far (none before the first GetPin), for callers that may come before it.
    Pins CreatedPins();

    // Guards the first creation of the two pins: two creations would leak a pair and hand out
    // pins that are not the filter's.
    std::mutex m_pinsLock;
};
