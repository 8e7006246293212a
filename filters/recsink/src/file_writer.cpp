/*
 * A COM object (CDump) owns a recording filter and its single input pin, which share one filter
 * lock. Each received video sample's bytes go to the pin's store under a separate receive lock.
 * Run starts a per-thread Win32 timer whose procedure asks that store to switch all files. A
 * global table maps each running timer's thread and id to its writer and pin, and Stop removes the
 * entry, waiting out a procedure call under way on another thread. The pin also walks upstream
 * filters for stream information and a setting, and reports failures as graph events.
 */
#include "file_writer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "win32/kernel.h"
#include "win32/thread_timer.h"
#include "zkv/capture_device.h"
#include "zkv/stream_relay.h"
#include "zkv/upstream_filter.h"

namespace recsink {
namespace {

// The running switch timers: which writer each (thread, identifier) belongs to. The procedure
// marks its entry busy while it works, and a writer that goes waits for that.
struct TimerEntry {
    // `busy` counts calls of the procedure currently working on this entry. StopTimer waits for it
    // to reach 0.
    DWORD thread;
    UINT_PTR id;
    CZKVFileWriter* writer;
    CDumpInputPin* pin;
    int busy;
};
std::mutex g_timers_mutex;
std::condition_variable g_timers_idle;
std::vector<TimerEntry> g_timers;

// With a null window, timer ids are per thread, so the entry is looked up by both thread and id.
// The global mutex is released during the switch and taken again afterwards to drop `busy`.
void STDMETHODCALLTYPE FileSwitchTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
    const DWORD thread = GetCurrentThreadId();
    CDumpInputPin* pin = nullptr;
    {
        std::lock_guard lock(g_timers_mutex);
        auto it = std::find_if(g_timers.begin(), g_timers.end(), [&](const TimerEntry& e) {
            return e.thread == thread && e.id == id;
        });
        if (it == g_timers.end()) {
            // Its writer stopped on another thread, which cannot end this thread's timer.
            KillTimer(nullptr, id);
            return;
        }
        ++it->busy;
        pin = it->pin;
    }
    pin->store().RequestSwitchAll();
    {
        std::lock_guard lock(g_timers_mutex);
        // The entry is searched again instead of keeping an iterator, because the vector may have
        // changed while the mutex was released.
        for (TimerEntry& e : g_timers)
            if (e.thread == thread && e.id == id) --e.busy;
    }
    g_timers_idle.notify_all();
}

}  // namespace

// --- filter ------------------------------------------------------------------------------------

CZKVFileWriter::CZKVFileWriter(CDump* dump, LPUNKNOWN owner, CCritSec* lock, HRESULT* result)
    : CBaseFilter("ZKV File Writer", owner, lock, CLSID_ZKVFileWriter, result), dump_(dump) {}

CZKVFileWriter::~CZKVFileWriter() {
    StopTimer();
}

CBasePin* CZKVFileWriter::GetPin(int index) {
    return index == 0 ? dump_->pin() : nullptr;
}

void CZKVFileWriter::StartTimer() {
    if (timer_id_) return;  // Run after Pause keeps the running timer
    // With a null window, SetTimer ignores kSwitchTimerId and returns a new id. The timer fires
    // only on this thread while it dispatches messages. If SetTimer fails, no entry is added and
    // timer_id_ stays 0.
    const UINT_PTR id = SetTimer(nullptr, kSwitchTimerId, kSwitchPeriodMs, &FileSwitchTimerProc);
    if (!id) return;
    std::lock_guard lock(g_timers_mutex);
    timer_thread_ = GetCurrentThreadId();
    g_timers.push_back(TimerEntry{timer_thread_, id, this, dump_->pin(), 0});
    timer_id_ = id;
}

void CZKVFileWriter::StopTimer() {
    // The exchange lets only one concurrent caller through with the id. Every later caller sees 0
    // and returns.
    const UINT_PTR id = timer_id_.exchange(0);
    if (!id) return;
    std::unique_lock lock(g_timers_mutex);
    const DWORD thread = timer_thread_;
    auto mine = [&](const TimerEntry& e) { return e.writer == this; };
    // The wait ends when the entry is gone or idle, or when the caller is the timer's own thread.
    // In that last case a busy procedure is further up this same stack, so waiting for it would
    // never end.
    g_timers_idle.wait(lock, [&] {
        auto it = std::find_if(g_timers.begin(), g_timers.end(), mine);
        return it == g_timers.end() || it->busy == 0 || thread == GetCurrentThreadId();
    });
    g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(), mine), g_timers.end());
    lock.unlock();
    // KillTimer works only on the owning thread. From any other thread, the procedure finds no
    // entry on its next firing and kills the timer itself.
    if (thread == GetCurrentThreadId()) KillTimer(nullptr, id);
}

HRESULT CZKVFileWriter::Stop() {
    // The timer goes first, outside the filter lock: its procedure may be walking the graph.
    StopTimer();
    CAutoLock lock(m_pLock);
    running_ = false;
    return CBaseFilter::Stop();
}

HRESULT CZKVFileWriter::Pause() {
    CAutoLock lock(m_pLock);
    return CBaseFilter::Pause();
}

// running_ and the timer are set under the filter lock before the base class changes state.
// StartTimer keeps an existing timer when Run follows Pause.
HRESULT CZKVFileWriter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_pLock);
    running_ = true;
    StartTimer();
    return CBaseFilter::Run(start);
}

// --- input pin ---------------------------------------------------------------------------------

CDumpInputPin::CDumpInputPin(CDump*, CZKVFileWriter* filter, CCritSec* lock, CCritSec* receive_lock,
                             HRESULT* result)
    : CRenderedInputPin("ZKV File Writer input", filter, lock, result, u"Input"),
      receive_lock_(receive_lock),
      store_(*this) {}

// The pin accepts only video with a VIDEOINFOHEADER format and one of the listed subtypes. A null
// type gives E_POINTER, and anything else gives E_FAIL.
HRESULT CDumpInputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    if (*type->Type() != MEDIATYPE_Video || *type->FormatType() != FORMAT_VideoInfo) return E_FAIL;
    static const GUID* const kAccepted[] = {
        &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24,  &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB565,
        &MEDIASUBTYPE_RGB8,  &MEDIASUBTYPE_YUY2,   &MEDIASUBTYPE_UYVY,   &MEDIASUBTYPE_YUYV,
        &MEDIASUBTYPE_YVYU,  &MEDIASUBTYPE_VPVideo};
    for (const GUID* subtype : kAccepted)
        if (*type->Subtype() == *subtype) return S_OK;
    return E_FAIL;
}

// Taking the receive lock makes end-of-stream wait for a Receive in progress.
HRESULT CDumpInputPin::EndOfStream() {
    CAutoLock lock(receive_lock_);
    return CRenderedInputPin::EndOfStream();
}

HRESULT CDumpInputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    last_segment_start_ = 0;
    return S_OK;
}

// A sample without a data pointer is skipped but still answered S_OK, so upstream keeps streaming.
// Only GetActualDataLength bytes are written.
HRESULT CDumpInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    CAutoLock lock(receive_lock_);
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    store_.WriteSample(data, sample->GetActualDataLength());
    return S_OK;
}

// Returns S_FALSE when there is no upstream filter and passes back the error when its interface is
// missing. `*info` is written only on success, through a local copy.
HRESULT CDumpInputPin::GetStreamInfo(int channel, ZKV_STREAM_INFO* info) {
    IBaseFilter* upstream = nullptr;
    if (zkv::FindUpstreamFilter(m_pFilter, &upstream) != S_OK) return S_FALSE;
    IZKVFileTransporter* transporter = nullptr;
    HRESULT hr =
        upstream->QueryInterface(IID_IZKVFileTransporter, reinterpret_cast<void**>(&transporter));
    upstream->Release();
    if (FAILED(hr)) return hr;
    ZKV_STREAM_INFO described{};
    hr = transporter->GetStreamInfo(channel, &described);
    transporter->Release();
    if (SUCCEEDED(hr)) *info = described;
    return hr;
}

// Each step holds one reference, to the current filter. It is released after the upstream lookup,
// and the upstream filter becomes the next step. The result is 0 if no filter answers the
// interface or the read fails.
LONG CDumpInputPin::UINumber() {
    IBaseFilter* filter = m_pFilter;
    filter->AddRef();
    LONG number = 0;
    // Up the chain until a filter answers the capture filter's interface; a bounded walk, so a
    // graph with a loop cannot keep it going.
    for (int depth = 0; depth < 64; ++depth) {
        IBaseFilter* upstream = nullptr;
        const HRESULT found = zkv::FindUpstreamFilter(filter, &upstream);
        filter->Release();
        filter = nullptr;
        if (found != S_OK) break;
        ICaptureDeviceControl* control = nullptr;
        if (SUCCEEDED(upstream->QueryInterface(IID_ICaptureDeviceControl,
                                               reinterpret_cast<void**>(&control)))) {
            DWORD value = 0;
            if (SUCCEEDED(control->ReadSetting(&value, kCaptureSettingsSection, kSettingUINumber)))
                number = static_cast<LONG>(value);
            control->Release();
            upstream->Release();
            break;
        }
        filter = upstream;
    }
    // The filter is still held here only when the walk stopped at the depth limit.
    if (filter) filter->Release();
    return number;
}

void CDumpInputPin::ReportFailure(int channel, HRESULT result) {
    // The event carries the channel and the failing HRESULT as its two parameters.
    m_pFilter->NotifyEvent(EC_RECORDING_FAILED, channel, static_cast<LONG_PTR>(result));
}

void CDumpInputPin::ReportGone(int channel, HRESULT result) {
    m_pFilter->NotifyEvent(EC_RECORDING_FILE_GONE, channel, static_cast<LONG_PTR>(result));
}

// --- COM object --------------------------------------------------------------------------------

CDump::CDump(LPUNKNOWN outer, HRESULT* result) : CUnknown("ZKV File Writer", outer, result) {
    // The filter is built first because the pin needs it. If the filter fails, no pin is made, and
    // CreateInstance deletes the half-built object.
    filter_ = new (std::nothrow) CZKVFileWriter(this, GetOwner(), &filter_lock_, result);
    if (!filter_) {
        *result = E_OUTOFMEMORY;
        return;
    }
    pin_ = new (std::nothrow) CDumpInputPin(this, filter_, &filter_lock_, &receive_lock_, result);
    if (!pin_) *result = E_OUTOFMEMORY;
}

CDump::~CDump() {
    // The filter's timer goes before the pin it points at.
    delete filter_;
    delete pin_;
    if (position_) position_->Release();
}

CUnknown* CDump::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* dump = new (std::nothrow) CDump(outer, result);
    if (!dump) {
        *result = E_OUTOFMEMORY;
        return nullptr;
    }
    if (FAILED(*result)) {
        delete dump;
        return nullptr;
    }
    return dump;
}

// IFileSinkFilter is refused outright. The filter's own interfaces come from the filter. Position
// and seeking come from a pass-through on the pin, created on first request and kept. Anything
// else goes to CUnknown. The filter lock keeps two first requests from both creating `position_`.
HRESULT CDump::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    CAutoLock lock(&filter_lock_);
    *object = nullptr;
    if (riid == IID_IFileSinkFilter) return E_NOINTERFACE;
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return filter_->NonDelegatingQueryInterface(riid, object);
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        if (!position_) {
            const HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, pin_, &position_);
            if (FAILED(hr)) {
                position_ = nullptr;
                return hr;
            }
        }
        return position_->QueryInterface(riid, object);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

}  // namespace recsink
