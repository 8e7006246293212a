// The worker thread, CSource and CSourceStream.
#include "dshow/source.h"

#include <chrono>
#include <cstring>
#include <string>

#include "com/taskmem.h"
#include "dshow/errors.h"
#include "dshow/events.h"
#include "win32/kernel.h"

// Close joins the worker, so the destructor blocks until ThreadProc returns, and it never destroys
// a joinable std::thread, which would call std::terminate. The worker must already have been sent
// an exit command.
CAMThread::~CAMThread() {
    Close();
}

// Create returns FALSE while an earlier thread is still joinable, even one that has finished but
// was never Closed. Both flags are cleared under the lock so a request or reply left over from an
// earlier run cannot be taken by the new worker or the next caller.
BOOL CAMThread::Create() {
    if (thread_.joinable()) return FALSE;
    {
        std::lock_guard lock(mutex_);
        request_pending_ = false;
        reply_pending_ = false;
    }
    // exists_ is set before the thread starts, so ThreadExists is true as soon as Create returns,
    // even before ThreadProc runs.
    exists_ = true;
    // The lambda captures this, so the object must outlive the thread; Close and the destructor
    // guarantee that by joining.
    thread_ = std::thread([this] {
        SetThreadDescription(GetCurrentThread(), u"source stream");
        ThreadProc();
    });
    return TRUE;
}

// Sends one command to the worker and blocks until the worker answers it through Reply. The
// caller_ mutex lets only one request be in flight at a time. Clearing reply_pending_ first drops
// any stale answer, so only the reply to this request ends the wait. With no thread, E_FAIL is
// returned cast to a DWORD.
DWORD CAMThread::CallWorker(DWORD request) {
    std::lock_guard caller(caller_);
    if (!thread_.joinable()) return static_cast<DWORD>(E_FAIL);
    std::unique_lock lock(mutex_);
    request_ = request;
    request_pending_ = true;
    reply_pending_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return reply_pending_; });
    reply_pending_ = false;
    return reply_;
}

// The join blocks until ThreadProc returns. exists_ is cleared only after that, so ThreadExists
// stays true while the worker still runs.
void CAMThread::Close() {
    if (thread_.joinable()) thread_.join();
    exists_ = false;
}

BOOL CAMThread::ThreadExists() const {
    return exists_;
}

// Blocks with no timeout until a request is posted, then takes it, so each request is seen by
// exactly one GetRequest or CheckRequest.
DWORD CAMThread::GetRequest() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return request_pending_; });
    request_pending_ = false;
    return request_;
}

// A poll that does not block. A pending request is taken even when request is null, so that
// command is lost to the worker.
BOOL CAMThread::CheckRequest(DWORD* request) {
    std::lock_guard lock(mutex_);
    if (!request_pending_) return FALSE;
    request_pending_ = false;
    if (request) *request = request_;
    return TRUE;
}

// Waits until a request is posted or the time runs out, but does not take the request; the next
// CheckRequest in the caller's loop picks it up.
void CAMThread::WaitForRequest(DWORD milliseconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [this] { return request_pending_; });
}

// A single condition variable carries both directions, so notify_all is needed to make sure the
// waiting CallWorker wakes rather than only another waiter.
void CAMThread::Reply(DWORD result) {
    std::lock_guard lock(mutex_);
    reply_ = result;
    reply_pending_ = true;
    changed_.notify_all();
}

// ---------------------------------------------------------------------------------------------

CSource::CSource(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* result)
    : CBaseFilter(name, outer, &m_cStateLock, clsid, result) {}

CSource::~CSource() {
    // A pin's destructor removes it from the list.
    while (!m_paStreams.empty()) delete m_paStreams.back();
}

// m_iPins always equals m_paStreams.size(), because AddPin and RemovePin both recompute it under
// the same lock.
int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return m_iPins;
}

// The index is zero-based and bounds-checked. The pointer is returned without an AddRef.
CBasePin* CSource::GetPin(int index) {
    CAutoLock lock(&m_cStateLock);
    if (index < 0 || index >= m_iPins) return nullptr;
    return m_paStreams[index];
}

// Ids are the one-based decimal numbers written by QueryId. For example, "2" gives number 2 and
// GetPin(1), and "02" names the same pin. "0" gives GetPin(-1), which is null. Empty text or any
// non-digit is not found. Checking number > 100000 before each multiply keeps the value at or
// below 1000009, so a long digit string stops without overflowing int.
HRESULT CSource::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    const std::u16string text(id);
    int number = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9' || number > 100000) return VFW_E_NOT_FOUND;
        number = number * 10 + (c - u'0');
    }
    CBasePin* found = text.empty() ? nullptr : GetPin(number - 1);
    if (!found) return VFW_E_NOT_FOUND;
    return GetInterface(static_cast<IPin*>(found), reinterpret_cast<void**>(pin));
}

// The connected pins are collected and the state is set to Stopped under the lock. Inactive runs
// after the lock is released because it waits on each worker thread's replies. Every pin is
// deactivated even after a failure; the first failure is returned, and the state is already
// Stopped.
HRESULT CSource::Stop() {
    std::vector<CBasePin*> pins;
    {
        CAutoLock lock(&m_cStateLock);
        if (m_State == State_Stopped) return S_OK;
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i)
            if (CBasePin* pin = GetPin(i); pin && pin->IsConnected()) pins.push_back(pin);
        m_State = State_Stopped;
    }
    HRESULT hr = S_OK;
    for (CBasePin* pin : pins) {
        const HRESULT pin_hr = pin->Inactive();
        if (FAILED(pin_hr) && SUCCEEDED(hr)) hr = pin_hr;
    }
    return hr;
}

// The new pin's id is its position plus one. Bumping the pin version lets enumerators created
// before this call detect the change.
HRESULT CSource::AddPin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(pin);
    m_iPins = static_cast<int>(m_paStreams.size());
    IncrementPinVersion();
    return S_OK;
}

// Returns S_FALSE if the pin is not listed. Later pins move down one place, so their QueryId
// numbers change.
HRESULT CSource::RemovePin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    for (auto it = m_paStreams.begin(); it != m_paStreams.end(); ++it) {
        if (*it != pin) continue;
        m_paStreams.erase(it);
        m_iPins = static_cast<int>(m_paStreams.size());
        IncrementPinVersion();
        return S_OK;
    }
    return S_FALSE;
}

// Returns the zero-based index, or -1 when the pin is not owned by this filter; the comparison is
// done on IPin pointers.
int CSource::FindPinNumber(IPin* pin) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; ++i)
        if (static_cast<IPin*>(m_paStreams[i]) == pin) return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------

CSourceStream::CSourceStream(const char* object_name, HRESULT* result, CSource* filter,
                             LPCWSTR pin_name)
    : CBaseOutputPin(object_name, filter, filter->pStateLock(), result, pin_name),
      m_pFilter(filter) {
    // The filter takes ownership here: its destructor deletes every registered stream.
    filter->AddPin(this);
}

CSourceStream::~CSourceStream() {
    // A pin deleted while its thread runs (a filter released without Stop) ends it first.
    if (ThreadExists()) {
        // The same order as Inactive: decommitting first frees a worker blocked on a buffer so
        // that the Stop and Exit commands get answered, and then Close can join.
        CBaseOutputPin::Inactive();
        Stop();
        Exit();
        Close();
    }
    // The pin is removed only after its thread has ended, which is also what lets the filter's
    // destructor loop move forward.
    m_pFilter->RemovePin(this);
}

// Writes the pin's one-based position as decimal digits, widening each ASCII digit to a WCHAR. For
// example, index 2 gives "3" in 2 WCHARs including the terminator. The caller frees the id with
// CoTaskMemFree. A pin the filter no longer lists gives E_FAIL.
HRESULT CSourceStream::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    const int number = m_pFilter->FindPinNumber(this) + 1;
    if (number < 1) return E_FAIL;
    const std::string digits = std::to_string(number);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((digits.size() + 1) * sizeof(WCHAR)));
    if (!*id) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i <= digits.size(); ++i)
        (*id)[i] = static_cast<WCHAR>(i < digits.size() ? digits[i] : 0);
    return S_OK;
}

// Without an override every position fails, so CheckMediaType refuses every type.
HRESULT CSourceStream::GetMediaType(int, CMediaType*) {
    return E_UNEXPECTED;
}

// Only an exact match with the type at position 0 is accepted; types a derived class offers at
// higher positions are never accepted here.
HRESULT CSourceStream::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType offered;
    if (GetMediaType(0, &offered) != S_OK) return E_FAIL;
    return offered == *type ? S_OK : E_FAIL;
}

// Returns S_FALSE when the filter is already active. An unconnected pin succeeds with no thread.
// Otherwise the allocator is committed, the worker is created and initialised, and it is sent
// Pause. Each failure undoes the earlier steps in reverse order.
HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive()) return S_FALSE;  // already streaming
    if (!IsConnected()) return S_OK;            // an unconnected pin of a source is allowed
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (!Create()) {
        CBaseOutputPin::Inactive();
        return E_FAIL;
    }
    hr = Init();
    if (FAILED(hr)) {
        Close();  // the thread ended after its answer
        CBaseOutputPin::Inactive();
        return hr;
    }
    return Pause();
}

HRESULT CSourceStream::Inactive() {
    if (!IsConnected()) return S_OK;
    // The allocator first: the thread may be waiting for a buffer of it.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (FAILED(hr)) return hr;
    // Stop must come before Exit: a worker in the buffer loop answers Exit with E_UNEXPECTED and
    // keeps streaming.
    if (ThreadExists()) {
        hr = Stop();
        if (FAILED(hr)) return hr;
        hr = Exit();
        if (FAILED(hr)) return hr;
        Close();
    }
    return S_OK;
}

// Every command before CMD_INIT is answered with E_UNEXPECTED, so nothing streams before
// OnThreadCreate. When creation fails, OnThreadDestroy runs before the reply, so the waiting
// caller sees cleanup finished, and the thread returns 1 at once.
DWORD CSourceStream::ThreadProc() {
    DWORD command;
    do {
        command = GetRequest();
        if (command != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
    } while (command != CMD_INIT);

    const HRESULT created = OnThreadCreate();
    if (FAILED(created)) {
        OnThreadDestroy();
        Reply(static_cast<DWORD>(created));
        return 1;
    }
    Reply(S_OK);

    // Pause and Run are answered before the buffer loop starts, so their caller does not block
    // while samples are produced. The loop comes back here after a Stop or when delivery ends.
    // Only CMD_EXIT leaves the loop.
    do {
        command = GetRequest();
        switch (command) {
            case CMD_EXIT:
            case CMD_STOP:
                Reply(S_OK);
                break;
            case CMD_PAUSE:
            case CMD_RUN:
                Reply(S_OK);
                DoBufferProcessingLoop();
                break;
            default:
                Reply(static_cast<DWORD>(E_NOTIMPL));
                break;
        }
    } while (command != CMD_EXIT);

    return FAILED(OnThreadDestroy()) ? 1 : 0;
}

// Produces and delivers samples until a command is pending. FillBuffer's S_OK delivers the sample.
// S_FALSE sends end of stream and returns. Any other result sends end of stream, raises
// EC_ERRORABORT with that code and returns it. In each case the worker goes back to waiting for
// commands in ThreadProc.
HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    DWORD command;
    do {
        while (!CheckRequest(&command)) {
            IMediaSample* sample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // A decommitted allocator stays so until a command comes; other failures may
                // pass, so they are retried after a short real-time wait.
                WaitForRequest(hr == VFW_E_NOT_COMMITTED ? 60000 : 1);
                continue;
            }
            hr = FillBuffer(sample);
            if (hr == S_OK) {
                hr = Deliver(sample);
                sample->Release();
                // S_FALSE or a failure from downstream: push no more until told again.
                if (hr != S_OK) return S_OK;
            } else if (hr == S_FALSE) {
                sample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                sample->Release();
                DeliverEndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        // Every command gets its reply; Stop ends the loop.
        if (command == CMD_RUN || command == CMD_PAUSE)
            Reply(S_OK);
        else if (command != CMD_STOP)
            Reply(static_cast<DWORD>(E_UNEXPECTED));
    } while (command != CMD_STOP);
    Reply(S_OK);
    return S_FALSE;
}
