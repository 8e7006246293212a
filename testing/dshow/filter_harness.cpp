// The filter harness: test source, test and counting sinks, scriptable allocator and test graph.
#include "testing/dshow/filter_harness.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace testing_support::dshow {

// The image size comes from GetBitmapSize on the header just filled, so every header field must be
// set first; for BI_RGB at 640 by 480 and 32 bits it is 640*4*480 = 1228800 bytes, which also
// becomes the fixed sample size.
CMediaType VideoType(REFGUID subtype, LONG width, LONG height, WORD bit_count, DWORD compression) {
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info =
        reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bit_count;
    info->bmiHeader.biCompression = compression;
    info->bmiHeader.biSizeImage = GetBitmapSize(&info->bmiHeader);
    type.SetSampleSize(info->bmiHeader.biSizeImage);
    return type;
}

CMediaType AudioType(REFGUID subtype, WORD channels, DWORD samples_per_sec, DWORD avg_bytes_per_sec,
                     WORD bits_per_sample, WORD format_tag) {
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    // Zero-initialised, so nBlockAlign and cbSize stay zero, and the average byte rate is used as
    // given rather than derived from the other fields.
    WAVEFORMATEX format{};
    format.wFormatTag = format_tag;
    format.nChannels = channels;
    format.nSamplesPerSec = samples_per_sec;
    format.nAvgBytesPerSec = avg_bytes_per_sec;
    format.wBitsPerSample = bits_per_sample;
    // SetFormat copies the bytes into the type's own format block, so the local struct may go out
    // of scope.
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
    return type;
}

// ---------------------------------------------------------------------------------------------

ScriptableAllocator::ScriptableAllocator()
    : CMemAllocator("scriptable allocator", nullptr, nullptr) {}

// CMemAllocator starts with no references, so this gives the caller the one reference it must
// release.
ScriptableAllocator* ScriptableAllocator::Create() {
    auto* allocator = new ScriptableAllocator;
    allocator->NonDelegatingAddRef();
    return allocator;
}

// A limit of zero or less means no cap for that field, because SetProperties only clamps to
// positive limits.
void ScriptableAllocator::GrantAtMost(LONG buffers, LONG bytes) {
    std::lock_guard lock(script_mutex_);
    max_buffers_ = buffers;
    max_bytes_ = bytes;
}

// A failing code makes every later SetProperties return it, until a success code is set again.
void ScriptableAllocator::FailSetProperties(HRESULT hr) {
    std::lock_guard lock(script_mutex_);
    set_properties_result_ = hr;
}

// A failing code makes every later Commit return it without touching the pool, until a success
// code is set.
void ScriptableAllocator::FailCommit(HRESULT hr) {
    std::lock_guard lock(script_mutex_);
    commit_result_ = hr;
}

// Turning the block off wakes every GetBuffer parked in it; turning it on only affects calls that
// reach the check afterwards.
void ScriptableAllocator::BlockGetBuffer(bool block) {
    std::lock_guard lock(script_mutex_);
    block_ = block;
    script_changed_.notify_all();
}

// True once at least one GetBuffer is parked in the block, false after the timeout; GetBuffer
// notifies when it starts waiting, so no polling is needed.
bool ScriptableAllocator::WaitForBlockedGetBuffer(std::chrono::milliseconds timeout) {
    std::unique_lock lock(script_mutex_);
    return script_changed_.wait_for(lock, timeout, [this] { return blocked_waiters_ > 0; });
}

// Counts every call, including calls that are blocked and calls that then fail in the pool.
int ScriptableAllocator::GetBufferCalls() {
    std::lock_guard lock(script_mutex_);
    return get_buffer_calls_;
}

// Empty until the first SetProperties with non-null arguments; the request is kept even when a
// scripted failure is returned.
std::optional<ALLOCATOR_PROPERTIES> ScriptableAllocator::LastRequest() {
    std::lock_guard lock(script_mutex_);
    return last_request_;
}

HRESULT ScriptableAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                           ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    // A copy, so clamping never changes the caller's request.
    ALLOCATOR_PROPERTIES granted = *request;
    {
        std::lock_guard lock(script_mutex_);
        last_request_ = *request;
        if (FAILED(set_properties_result_)) return set_properties_result_;
        // For example, 8 buffers of 4096 bytes under GrantAtMost(2, 1000) reach the pool as 2
        // buffers of 1000 bytes, and the caller sees that in *actual.
        if (max_buffers_ > 0) granted.cBuffers = std::min(granted.cBuffers, max_buffers_);
        if (max_bytes_ > 0) granted.cbBuffer = std::min(granted.cbBuffer, max_bytes_);
    }
    return CMemAllocator::SetProperties(&granted, actual);
}

HRESULT ScriptableAllocator::Commit() {
    {
        std::lock_guard lock(script_mutex_);
        if (FAILED(commit_result_)) return commit_result_;
        // Clearing the flag makes the block apply again to GetBuffer calls made after this Commit.
        decommitted_ = false;
    }
    return CMemAllocator::Commit();
}

HRESULT ScriptableAllocator::Decommit() {
    // The pool is decommitted before a blocked GetBuffer is released, so the waiter's call into
    // the pool fails as a real one would instead of taking a buffer in between.
    const HRESULT hr = CMemAllocator::Decommit();
    std::lock_guard lock(script_mutex_);
    // The flag also makes new GetBuffer calls skip the block until the next Commit.
    decommitted_ = true;
    script_changed_.notify_all();
    return hr;
}

// The real buffer request is made after the script lock is released, so a call that then waits
// inside the pool for a free buffer does not hold the lock that BlockGetBuffer and Decommit need.
HRESULT ScriptableAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                       REFERENCE_TIME* end, DWORD flags) {
    {
        std::unique_lock lock(script_mutex_);
        ++get_buffer_calls_;
        if (block_ && !decommitted_) {
            ++blocked_waiters_;
            // Wakes WaitForBlockedGetBuffer, which waits on the same condition for
            // blocked_waiters_ to rise.
            script_changed_.notify_all();
            script_changed_.wait(lock, [this] { return !block_ || decommitted_; });
            --blocked_waiters_;
        }
    }
    return CMemAllocator::GetBuffer(sample, start, end, flags);
}

// ---------------------------------------------------------------------------------------------

TestGraph::TestGraph() : CUnknown("test graph", nullptr) {}

// CUnknown starts with no references, so this gives the caller the one reference it must release.
TestGraph* TestGraph::Create() {
    auto* graph = new TestGraph;
    graph->NonDelegatingAddRef();
    return graph;
}

// Each filter leaves the graph before the reference AddFilter took is dropped, so no filter is
// left pointing at a freed graph.
TestGraph::~TestGraph() {
    for (IBaseFilter* filter : filters_) {
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->Release();
    }
}

// A filter that joins queries the graph for IMediaEventSink, which is how its event notifications
// reach Notify below.
HRESULT TestGraph::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), object);
    if (riid == IID_IMediaEventSink)
        return GetInterface(static_cast<IMediaEventSink*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// The reference is taken and the filter is listed even if JoinFilterGraph then fails; a null name
// joins with an empty one.
HRESULT TestGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (!filter) return E_POINTER;
    filter->AddRef();
    {
        std::lock_guard lock(mutex_);
        filters_.push_back(filter);
    }
    return filter->JoinFilterGraph(this, name ? name : u"");
}

// Only the first matching entry is removed, so a filter added twice needs two removals; an unknown
// filter is left untouched.
HRESULT TestGraph::RemoveFilter(IBaseFilter* filter) {
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find(filters_.begin(), filters_.end(), filter);
        if (it == filters_.end()) return VFW_E_NOT_FOUND;
        filters_.erase(it);
    }
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
    return S_OK;
}

// Connects the two pins with no intermediate filters; a null type leaves the pins to negotiate
// one.
HRESULT TestGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
    if (!output || !input) return E_POINTER;
    return output->Connect(input, type);
}

HRESULT TestGraph::Disconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    return pin->Disconnect();
}

// Each event keeps the thread that raised it, so tests can check which thread notified.
HRESULT TestGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    std::lock_guard lock(mutex_);
    events_.push_back({code, param1, param2, std::this_thread::get_id()});
    changed_.notify_all();
    return S_OK;
}

std::vector<TestGraph::Event> TestGraph::Events() {
    std::lock_guard lock(mutex_);
    return events_;
}

// Events are never consumed, so an event recorded before the call, or a second wait for the same
// code, returns true at once.
bool TestGraph::WaitForEvent(LONG code, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(events_.begin(), events_.end(),
                           [code](const Event& e) { return e.code == code; });
    });
}

int TestGraph::CountEvents(LONG code) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                          [code](const Event& e) { return e.code == code; }));
}

// ---------------------------------------------------------------------------------------------

namespace {

// A filter of the harness: one pin, its own lock.
template <typename Pin>
class HostFilter : public CBaseFilter {
  public:
    explicit HostFilter(const char* name, REFCLSID clsid)
        : CBaseFilter(name, nullptr, &lock_, clsid) {}
    // The filter owns its pin; pin_ stays null until the derived constructor creates it.
    ~HostFilter() override { delete pin_; }
    int GetPinCount() override { return 1; }
    // Only index 0 exists; any other index yields null.
    CBasePin* GetPin(int index) override { return index == 0 ? pin_ : nullptr; }
    Pin* pin() { return pin_; }
    CCritSec* lock() { return &lock_; }

  protected:
    CCritSec lock_;
    Pin* pin_ = nullptr;
};

// Stops the peer's filter and breaks the pin's connection from both ends.
void Detach(CBasePin* pin) {
    // The peer's filter is stopped first because the base pin refuses Disconnect with
    // VFW_E_NOT_STOPPED while its filter is not stopped. QueryPinInfo adds a reference to pFilter,
    // hence the Release.
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) != S_OK) return;
    PIN_INFO info{};
    if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
        info.pFilter->Stop();
        info.pFilter->Release();
    }
    peer->Disconnect();
    peer->Release();
    pin->Disconnect();
}

// An empty list accepts every type; otherwise the type must equal an entry exactly, format block
// included.
bool Accepts(const std::vector<CMediaType>& types, const CMediaType* type) {
    if (types.empty()) return true;
    return std::any_of(types.begin(), types.end(),
                       [type](const CMediaType& t) { return t == *type; });
}

// A position past the end reports VFW_S_NO_MORE_ITEMS, which ends the enumeration, so an empty
// list proposes no types.
HRESULT TypeAt(const std::vector<CMediaType>& types, int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    if (position >= static_cast<int>(types.size())) return VFW_S_NO_MORE_ITEMS;
    return type->Set(types[position]);
}

// Class ids that tell the three harness filters apart through GetClassID.
const CLSID kTestSourceClass = {0x5E2A0F31, 0x7C44, 0x4D0B, {0x9A, 1, 2, 3, 4, 5, 6, 7}};
const CLSID kTestSinkClass = {0x5E2A0F32, 0x7C44, 0x4D0B, {0x9A, 1, 2, 3, 4, 5, 6, 7}};
const CLSID kCountingSinkClass = {0x5E2A0F34, 0x7C44, 0x4D0B, {0x9A, 1, 2, 3, 4, 5, 6, 7}};

}  // namespace

class TestSourcePin : public CBaseOutputPin {
  public:
    TestSourcePin(CBaseFilter* filter, CCritSec* lock, std::vector<CMediaType> types,
                  ALLOCATOR_PROPERTIES request)
        : CBaseOutputPin("test source pin", filter, lock, nullptr, u"Out"),
          types_(std::move(types)),
          request_(request) {}
    ~TestSourcePin() override {
        if (own_) own_->Release();
    }

    HRESULT CheckMediaType(const CMediaType* type) override {
        return Accepts(types_, type) ? S_OK : E_FAIL;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        return TypeAt(types_, position, type);
    }
    // Asks for the configured request with the larger of its own and the input pin's alignment,
    // and fails unless at least the requested count and size are granted; a request for 4 buffers
    // of 1000 bytes against an allocator capped by GrantAtMost(2, 0) gets 2 buffers and fails the
    // connection with E_FAIL.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES wanted = request_;
        wanted.cbAlign = std::max(wanted.cbAlign, props->cbAlign);
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        if (FAILED(hr)) return hr;
        if (actual.cBuffers < request_.cBuffers || actual.cbBuffer < request_.cbBuffer)
            return E_FAIL;
        // Updated only on success; Granted returns this.
        granted_ = actual;
        return S_OK;
    }
    // The base decision calls this only when the input pin offers no allocator or the offered one
    // is refused; with UseOwn set, the scriptable allocator is used, and the caller receives a
    // reference of its own.
    HRESULT InitAllocator(IMemAllocator** allocator) override {
        if (!own_) return CBaseOutputPin::InitAllocator(allocator);
        own_->AddRef();
        *allocator = own_;
        return S_OK;
    }
    // Adding before releasing keeps the object alive when the same allocator is passed again; null
    // returns to the base pin's default allocator.
    void UseOwn(ScriptableAllocator* allocator) {
        if (allocator) allocator->AddRef();
        if (own_) own_->Release();
        own_ = allocator;
    }
    ALLOCATOR_PROPERTIES granted_{};

  private:
    std::vector<CMediaType> types_;
    ALLOCATOR_PROPERTIES request_;
    ScriptableAllocator* own_ = nullptr;
};

class TestSource::Filter : public HostFilter<TestSourcePin> {
  public:
    Filter(std::vector<CMediaType> types, ALLOCATOR_PROPERTIES request)
        : HostFilter("test source", kTestSourceClass) {
        pin_ = new TestSourcePin(this, &lock_, std::move(types), request);
    }
    ~Filter() override {
        if (extra_) extra_->Release();
    }
    // Holds one extra interface at a time: a new call replaces the previous one, and null removes
    // it.
    void Answer(REFIID iid, IUnknown* object) {
        if (object) object->AddRef();
        if (extra_) extra_->Release();
        extra_iid_ = iid;
        extra_ = object;
    }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override {
        // The query goes to the stored object, so the caller gets that object's pointer rather
        // than the filter's, and the object decides whether the iid is supported.
        if (extra_ && object && riid == extra_iid_) return extra_->QueryInterface(riid, object);
        return HostFilter::NonDelegatingQueryInterface(riid, object);
    }

  private:
    IID extra_iid_ = GUID_NULL;
    IUnknown* extra_ = nullptr;
};

TestSource::TestSource(std::vector<CMediaType> types, ALLOCATOR_PROPERTIES request)
    : filter_(new Filter(std::move(types), request)) {
    // The filter starts with no references; this one belongs to the TestSource and is dropped in
    // its destructor.
    filter_->NonDelegatingAddRef();
}

TestSource::~TestSource() {
    // Stopping before Detach lets the pin's own Disconnect succeed; a graph that still holds the
    // filter keeps it alive after the release.
    filter_->Stop();
    Detach(filter_->pin());
    filter_->NonDelegatingRelease();
}

IBaseFilter* TestSource::filter() {
    return filter_;
}

IPin* TestSource::pin() {
    return filter_->pin();
}

void TestSource::AnswerInterface(REFIID iid, IUnknown* object) {
    filter_->Answer(iid, object);
}

void TestSource::UseOwnAllocator(ScriptableAllocator* allocator) {
    filter_->pin()->UseOwn(allocator);
}

// Takes a buffer through the pin's allocator, which waits when a ScriptableAllocator is blocked or
// all buffers are out, fills it and delivers it on the calling thread.
HRESULT TestSource::Push(const Sample& sample) {
    TestSourcePin* pin = filter_->pin();
    IMediaSample* buffer = nullptr;
    HRESULT hr = pin->GetDeliveryBuffer(&buffer, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    buffer->GetPointer(&data);
    // Data larger than the granted buffer is refused rather than truncated; empty data delivers a
    // zero-length sample.
    if (sample.data.size() > static_cast<std::size_t>(buffer->GetSize())) {
        buffer->Release();
        return E_INVALIDARG;
    }
    if (!sample.data.empty()) std::memcpy(data, sample.data.data(), sample.data.size());
    buffer->SetActualDataLength(static_cast<LONG>(sample.data.size()));
    REFERENCE_TIME start = sample.start.value_or(0), stop = sample.stop.value_or(0);
    // Without a start the sample carries no time; with a start but no stop, a null stop is passed
    // so only the start is set.
    if (sample.start) buffer->SetTime(&start, sample.stop ? &stop : nullptr);
    buffer->SetSyncPoint(sample.sync_point);
    buffer->SetDiscontinuity(sample.discontinuity);
    buffer->SetPreroll(sample.preroll);
    // The result is the downstream pin's Receive result, such as S_FALSE from a TestSink that is
    // flushing; the buffer is released here whether or not delivery succeeded.
    hr = pin->Deliver(buffer);
    buffer->Release();
    return hr;
}

// Always stamps both times, and leaves the discontinuity and preroll flags off.
HRESULT TestSource::Push(std::vector<BYTE> data, REFERENCE_TIME start, REFERENCE_TIME stop,
                         bool sync_point) {
    Sample sample;
    sample.data = std::move(data);
    sample.start = start;
    sample.stop = stop;
    sample.sync_point = sync_point;
    return Push(sample);
}

// These four pass straight to the connected input pin on the calling thread; when the pin is not
// connected, the base pin returns VFW_E_NOT_CONNECTED.
HRESULT TestSource::EndOfStream() {
    return filter_->pin()->DeliverEndOfStream();
}

HRESULT TestSource::BeginFlush() {
    return filter_->pin()->DeliverBeginFlush();
}

HRESULT TestSource::EndFlush() {
    return filter_->pin()->DeliverEndFlush();
}

HRESULT TestSource::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return filter_->pin()->DeliverNewSegment(start, stop, rate);
}

// Zeroed until a connection decides buffer sizes, and keeps the last granted values after a
// disconnection.
ALLOCATOR_PROPERTIES TestSource::Granted() {
    return filter_->pin()->granted_;
}

IMemAllocator* TestSource::Allocator() {
    return filter_->pin()->Allocator();
}

// ---------------------------------------------------------------------------------------------

class TestSinkPin : public CBaseInputPin {
  public:
    TestSinkPin(CBaseFilter* filter, CCritSec* lock, std::vector<CMediaType> accepted)
        : CBaseInputPin("test sink pin", filter, lock, nullptr, u"In"),
          accepted_(std::move(accepted)) {}
    ~TestSinkPin() override {
        if (offered_) offered_->Release();
    }

    HRESULT CheckMediaType(const CMediaType* type) override {
        return Accepts(accepted_, type) ? S_OK : E_FAIL;
    }
    // With proposals off the pin offers no types, so only the output pin's types are tried, still
    // filtered by CheckMediaType.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (!proposes_) return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        return TypeAt(accepted_, position, type);
    }
    // Hands out the scripted allocator with an added reference when one is offered, otherwise the
    // base pin's default.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override {
        if (!allocator) return E_POINTER;
        if (!offered_) return CBaseInputPin::GetAllocator(allocator);
        offered_->AddRef();
        *allocator = offered_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override {
        // With insist set, any allocator other than the offered one is refused, so an output pin
        // that picks its own allocator fails to connect; with insist set and none offered, every
        // non-null allocator is refused.
        if (insist_ && allocator != static_cast<IMemAllocator*>(offered_)) return E_FAIL;
        return CBaseInputPin::NotifyAllocator(allocator, read_only);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        if (!props) return E_POINTER;
        std::lock_guard lock(mutex_);
        // E_NOTIMPL until SetRequirements, and the output pin then decides with zeroed
        // requirements.
        if (!requirements_) return E_NOTIMPL;
        *props = *requirements_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        // The base checks run first, so a sample arriving while stopped or flushing is rejected
        // before it can block or be recorded.
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        std::unique_lock lock(mutex_);
        if (block_) {
            ++blocked_;
            changed_.notify_all();
            // The wait releases the mutex and resumes on BlockReceive(false), on BeginFlush
            // through Record, or on Stop through Wake.
            changed_.wait(lock, [this] { return !block_ || m_bFlushing || IsStopped(); });
            --blocked_;
            // Flushing is checked before stopping; in both cases nothing is recorded.
            if (m_bFlushing) return S_FALSE;
            if (IsStopped()) return VFW_E_WRONG_STATE;
        }
        TestSink::Received received{};
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        received.actual = sample->GetActualDataLength();
        received.size = sample->GetSize();
        if (data && received.actual > 0) received.data.assign(data, data + received.actual);
        // GetTime's code is kept so tests can tell missing times apart: VFW_E_SAMPLE_TIME_NOT_SET
        // without a start, VFW_S_NO_STOP_TIME with a start but no stop.
        received.time_result = sample->GetTime(&received.start, &received.stop);
        received.sync_point = sample->IsSyncPoint() == S_OK;
        received.discontinuity = sample->IsDiscontinuity() == S_OK;
        received.preroll = sample->IsPreroll() == S_OK;
        received.thread = std::this_thread::get_id();
        samples_.push_back(std::move(received));
        events_.push_back({TestSink::Notice::kSample, 0, 0, 0, std::this_thread::get_id()});
        changed_.notify_all();
        // The sample is already recorded when a scripted failure is returned, so tests can see
        // what arrived before the upstream saw the error.
        return receive_result_;
    }
    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        // Recorded without the base pin's checks, so it is logged in any state.
        Record(TestSink::Notice::kEndOfStream);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BeginFlush() override {
        // The flushing flag is set before Record notifies, so a Receive parked in its wait sees it
        // and returns S_FALSE.
        CBaseInputPin::BeginFlush();
        Record(TestSink::Notice::kBeginFlush);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndFlush() override {
        // Recorded while the flushing flag is still set; the base call clears it afterwards.
        Record(TestSink::Notice::kEndFlush);
        return CBaseInputPin::EndFlush();
    }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                         double rate) override {
        // The base pin stores the segment, and the event carries the start, stop and rate that
        // were passed.
        CBasePin::NewSegment(start, stop, rate);
        std::lock_guard lock(mutex_);
        events_.push_back(
            {TestSink::Notice::kNewSegment, start, stop, rate, std::this_thread::get_id()});
        changed_.notify_all();
        return S_OK;
    }

    void Record(TestSink::Notice notice) {
        std::lock_guard lock(mutex_);
        events_.push_back({notice, 0, 0, 0, std::this_thread::get_id()});
        changed_.notify_all();
    }
    // Used by Stop so a Receive parked in its wait rechecks IsStopped.
    void Wake() {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TestSink::Received> samples_;
    std::vector<TestSink::Event> events_;
    std::optional<ALLOCATOR_PROPERTIES> requirements_;
    ScriptableAllocator* offered_ = nullptr;
    bool insist_ = false;
    bool proposes_ = true;
    bool block_ = false;
    int blocked_ = 0;
    // Returned by Receive after each recorded sample; S_OK unless SetReceiveResult changes it.
    HRESULT receive_result_ = S_OK;

  private:
    std::vector<CMediaType> accepted_;
};

class TestSink::Filter : public HostFilter<TestSinkPin> {
  public:
    explicit Filter(std::vector<CMediaType> accepted) : HostFilter("test sink", kTestSinkClass) {
        pin_ = new TestSinkPin(this, &lock_, std::move(accepted));
    }
    // A blocked Receive wakes and gives up when the filter stops.
    HRESULT STDMETHODCALLTYPE Stop() override {
        // The base stop runs first, so IsStopped is already true when the woken Receive checks it.
        const HRESULT hr = CBaseFilter::Stop();
        pin_->Wake();
        return hr;
    }
};

TestSink::TestSink(std::vector<CMediaType> accepted) : filter_(new Filter(std::move(accepted))) {
    // The filter starts with no references; this one belongs to the TestSink and is dropped in its
    // destructor.
    filter_->NonDelegatingAddRef();
}

TestSink::~TestSink() {
    filter_->Stop();
    Detach(filter_->pin());
    filter_->NonDelegatingRelease();
}

IBaseFilter* TestSink::filter() {
    return filter_;
}

IPin* TestSink::pin() {
    return filter_->pin();
}

// Takes effect at the next connection, when the output pin asks for an allocator; the old offer is
// released after the new one is referenced, so passing the same allocator again is harmless.
void TestSink::OfferAllocator(ScriptableAllocator* allocator, bool insist) {
    TestSinkPin* pin = filter_->pin();
    if (allocator) allocator->AddRef();
    if (pin->offered_) pin->offered_->Release();
    pin->offered_ = allocator;
    pin->insist_ = insist;
}

void TestSink::SetRequirements(const ALLOCATOR_PROPERTIES& props) {
    std::lock_guard lock(filter_->pin()->mutex_);
    filter_->pin()->requirements_ = props;
}

// Read at the next type enumeration during a connection.
void TestSink::SetProposesTypes(bool proposes) {
    filter_->pin()->proposes_ = proposes;
}

void TestSink::SetReceiveResult(HRESULT hr) {
    std::lock_guard lock(filter_->pin()->mutex_);
    filter_->pin()->receive_result_ = hr;
}

// Turning the block off wakes every Receive parked in it; turning it on affects only samples whose
// Receive reaches the block afterwards.
void TestSink::BlockReceive(bool block) {
    std::lock_guard lock(filter_->pin()->mutex_);
    filter_->pin()->block_ = block;
    filter_->pin()->changed_.notify_all();
}

// True once at least one Receive is parked in the block, false after the timeout.
bool TestSink::WaitForBlockedReceive(std::chrono::milliseconds timeout) {
    TestSinkPin* pin = filter_->pin();
    std::unique_lock lock(pin->mutex_);
    return pin->changed_.wait_for(lock, timeout, [pin] { return pin->blocked_ > 0; });
}

std::vector<TestSink::Received> TestSink::Samples() {
    std::lock_guard lock(filter_->pin()->mutex_);
    return filter_->pin()->samples_;
}

std::vector<TestSink::Event> TestSink::Events() {
    std::lock_guard lock(filter_->pin()->mutex_);
    return filter_->pin()->events_;
}

int TestSink::Count(Notice notice) {
    std::lock_guard lock(filter_->pin()->mutex_);
    const auto& events = filter_->pin()->events_;
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [notice](const Event& e) { return e.notice == notice; }));
}

// True at once when enough samples have arrived since the last Clear, otherwise after each new
// sample is recorded or on timeout.
bool TestSink::WaitForSamples(std::size_t count, std::chrono::milliseconds timeout) {
    TestSinkPin* pin = filter_->pin();
    std::unique_lock lock(pin->mutex_);
    return pin->changed_.wait_for(lock, timeout, [&] { return pin->samples_.size() >= count; });
}

bool TestSink::WaitFor(Notice notice, int count, std::chrono::milliseconds timeout) {
    TestSinkPin* pin = filter_->pin();
    std::unique_lock lock(pin->mutex_);
    // Counts the whole event list on each wake, so events recorded before the call count too.
    return pin->changed_.wait_for(lock, timeout, [&] {
        return std::count_if(pin->events_.begin(), pin->events_.end(),
                             [notice](const Event& e) { return e.notice == notice; }) >= count;
    });
}

// Clears what was recorded but leaves blocking, the receive result and the allocator script as
// they are.
void TestSink::Clear() {
    std::lock_guard lock(filter_->pin()->mutex_);
    filter_->pin()->samples_.clear();
    filter_->pin()->events_.clear();
}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------

class CountingSinkPin : public CBaseInputPin {
  public:
    CountingSinkPin(CBaseFilter* filter, CCritSec* lock, std::function<void(IMediaSample*)> check)
        : CBaseInputPin("counting sink pin", filter, lock, nullptr, u"In"),
          check_(std::move(check)) {}
    // Accepts every type, so it connects to any output pin.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        // The check runs synchronously on the delivering thread, before the counters are raised.
        if (check_) check_(sample);
        ++samples_;
        // Counts the actual data length, not the buffer size; the counters are atomic, so readers
        // on other threads need no lock.
        bytes_ += sample->GetActualDataLength();
        return S_OK;
    }
    std::atomic<long long> samples_{0};
    std::atomic<long long> bytes_{0};

  private:
    const std::function<void(IMediaSample*)> check_;
};

class CountingSink::Filter : public HostFilter<CountingSinkPin> {
  public:
    explicit Filter(std::function<void(IMediaSample*)> check)
        : HostFilter("counting sink", kCountingSinkClass) {
        pin_ = new CountingSinkPin(this, &lock_, std::move(check));
    }
};

CountingSink::CountingSink(std::function<void(IMediaSample*)> check)
    : filter_(new Filter(std::move(check))) {
    filter_->NonDelegatingAddRef();
}

// The filter is stopped before Detach so the pin's own Disconnect succeeds.
CountingSink::~CountingSink() {
    filter_->Stop();
    Detach(filter_->pin());
    filter_->NonDelegatingRelease();
}

IBaseFilter* CountingSink::filter() {
    return filter_;
}

IPin* CountingSink::pin() {
    return filter_->pin();
}

long long CountingSink::Samples() {
    return filter_->pin()->samples_;
}

long long CountingSink::Bytes() {
    return filter_->pin()->bytes_;
}

// ---------------------------------------------------------------------------------------------

HRESULT SetState(std::initializer_list<IBaseFilter*> filters, FILTER_STATE state) {
    // Changes the filters in list order and stops at the first failure, leaving earlier filters in
    // the new state; Run is given a start time of 0.
    for (IBaseFilter* filter : filters) {
        const HRESULT hr = state == State_Stopped  ? filter->Stop()
                           : state == State_Paused ? filter->Pause()
                                                   : filter->Run(0);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The pin at index in enumeration order, or null when enumeration fails or the index is past the
// end; the caller receives no reference of its own.
IPin* PinOf(IBaseFilter* filter, int index) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    if (pins->Skip(static_cast<ULONG>(index)) == S_OK) {
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK) pin = nullptr;
    }
    pins->Release();
    if (pin) pin->Release();  // the filter keeps its pins
    return pin;
}

// Runs two EnumPins walks at once, one on a new thread and one on the calling thread, and returns
// the pins each saw in order, without references.
PinsSeen EnumeratePinsFromTwoThreads(IBaseFilter* filter) {
    PinsSeen seen;
    std::atomic<int> ready{0};
    const auto enumerate = [&](std::vector<IPin*>& pins) {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        IEnumPins* list = nullptr;
        if (FAILED(filter->EnumPins(&list))) return;
        IPin* pin = nullptr;
        ULONG fetched = 0;
        while (list->Next(1, &pin, &fetched) == S_OK) {
            pins.push_back(pin);
            pin->Release();  // the filter keeps its pins
        }
        list->Release();
    };
    std::thread other([&] { enumerate(seen.second); });
    enumerate(seen.first);
    // Joined before returning because the enumerating lambda refers to locals of this function.
    other.join();
    return seen;
}

}  // namespace testing_support::dshow
