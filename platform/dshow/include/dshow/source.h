// Source filters. CSource holds the filter's state lock and its CSourceStream pins. Each
// CSourceStream runs a worker thread, created when the filter pauses and ended when it stops,
// that takes commands (Init, Pause, Run, Stop, Exit): on Pause or Run it pushes samples,
// filled by the derived class's FillBuffer, until FillBuffer answers S_FALSE (end of stream:
// EndOfStream goes downstream), a failure (EC_ERRORABORT), downstream refuses a sample, or a
// command arrives. After Stop the thread stays and waits for the next command; Run makes it
// push again. OnThreadCreate runs on the new thread before it answers Init, OnThreadStartPlay
// each time it starts pushing, OnThreadDestroy as it ends.
//
// CSource's Stop ends the pins' threads without holding the state lock, because a streaming
// thread may need that lock on its way out (a seek it started takes the seeking lock).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "dshow/pins.h"

// A worker thread that runs ThreadProc and answers one command at a time.
class CAMThread {
  public:
    CAMThread() = default;
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the thread (FALSE when it already runs).
    BOOL Create();
    // Sends a command and waits for the thread's Reply; E_FAIL when no thread runs.
    DWORD CallWorker(DWORD request);
    // Waits for the thread to end and forgets it.
    void Close();
    BOOL ThreadExists() const;

  protected:
    // On the worker thread: waits for the next command / answers one without waiting.
    DWORD GetRequest();
    BOOL CheckRequest(DWORD* request);
    // Waits for a command or `milliseconds` of real time, whichever comes first.
    void WaitForRequest(DWORD milliseconds);
    void Reply(DWORD result);
    virtual DWORD ThreadProc() = 0;

  private:
    std::thread thread_;
    std::mutex caller_;  // one command at a time
    std::mutex mutex_;
    std::condition_variable changed_;
    bool request_pending_ = false;
    bool reply_pending_ = false;
    DWORD request_ = 0;
    DWORD reply_ = 0;
    std::atomic<bool> exists_{false};
};

class CSourceStream;

class CSource : public CBaseFilter {
  public:
    CSource(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* result = nullptr);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;
    // By pin number: "1" is the first pin.
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    // Stops the pins' threads outside the state lock (see above).
    HRESULT STDMETHODCALLTYPE Stop() override;

    // Called by CSourceStream's constructor and destructor.
    HRESULT AddPin(CSourceStream* pin);
    HRESULT RemovePin(CSourceStream* pin);
    // The pin's index, or -1.
    int FindPinNumber(IPin* pin);

    CCritSec* pStateLock() { return &m_cStateLock; }

  protected:
    int m_iPins = 0;
    std::vector<CSourceStream*> m_paStreams;
    CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
  public:
    CSourceStream(const char* object_name, HRESULT* result, CSource* filter, LPCWSTR pin_name);
    ~CSourceStream() override;

    // The pin's number as its id ("1", "2", ...).
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;

    // The types the pin offers; E_UNEXPECTED here.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    // S_OK for the type at position 0.
    HRESULT CheckMediaType(const CMediaType* type) override;

    // Commits the allocator and starts the thread (Init, then Pause) when the filter pauses.
    HRESULT Active() override;
    // Decommits the allocator, then stops and ends the thread.
    HRESULT Inactive() override;

    using CBaseOutputPin::Run;

  protected:
    enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
    HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
    HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
    HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
    HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
    HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }

    // The derived class's part. FillBuffer: S_OK delivers the sample, S_FALSE ends the stream.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT DoBufferProcessingLoop();

    DWORD ThreadProc() override;

    CSource* const m_pFilter;
};
