// The recording writer ("ZKV File Writer"): CDump, the COM object, owns CZKVFileWriter (the
// filter), CDumpInputPin (its one input pin, which holds the recording store) and a position
// pass-through. Every sample that reaches the pin is stored; Run starts the writer's own
// ten-minute switch timer on the calling thread (a thread timer: it fires while that thread
// pumps messages), Stop and destruction end it. Receive runs on the upstream streaming thread
// under the receive lock; state changes on the application's thread under the filter lock.
#pragma once

#include <atomic>

#include "dshow/base_classes.h"
#include "recording_store.h"
#include "zkv/file_writer.h"

namespace recsink {

inline constexpr UINT kSwitchTimerId = 101;
inline constexpr UINT kSwitchPeriodMs = 600000;

class CDump;

class CZKVFileWriter : public CBaseFilter {
  public:
    CZKVFileWriter(CDump* dump, LPUNKNOWN owner, CCritSec* lock, HRESULT* result);
    ~CZKVFileWriter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;

    // The switch timer's identifier (0 when none).
    UINT_PTR TimerId() const { return timer_id_; }

  private:
    void StartTimer();
    void StopTimer();

    CDump* const dump_;
    std::atomic<bool> running_{false};
    std::atomic<UINT_PTR> timer_id_{0};
    DWORD timer_thread_ = 0;
};

class CDumpInputPin : public CRenderedInputPin, public StoreHost {
  public:
    CDumpInputPin(CDump* dump, CZKVFileWriter* filter, CCritSec* lock, CCritSec* receive_lock,
                  HRESULT* result);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                         double rate) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

    // StoreHost.
    HRESULT GetStreamInfo(int channel, ZKV_STREAM_INFO* info) override;
    LONG UINumber() override;
    void ReportFailure(int channel, HRESULT result) override;
    void ReportGone(int channel, HRESULT result) override;

    RecordingStore& store() { return store_; }

  private:
    CCritSec* const receive_lock_;
    REFERENCE_TIME last_segment_start_ = 0;
    RecordingStore store_;
};

class CDump : public CUnknown {
  public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);
    ~CDump() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    CZKVFileWriter* filter() { return filter_; }
    CDumpInputPin* pin() { return pin_; }

  private:
    CDump(LPUNKNOWN outer, HRESULT* result);

    CZKVFileWriter* filter_ = nullptr;
    CDumpInputPin* pin_ = nullptr;
    CCritSec filter_lock_;
    CCritSec receive_lock_;
    IUnknown* position_ = nullptr;
};

}  // namespace recsink
