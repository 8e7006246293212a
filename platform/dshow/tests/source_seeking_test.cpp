// Source filters and seeking: a CSourceStream that ends its stream and pushes again after the
// worker commands Stop and Run, its thread's hooks, failures, a Stop while delivery blocks, and
// CSourceSeeking calling its hooks outside its lock, also through CPosPassThru.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>

#include "dshow/base_classes.h"
#include "testing/dshow/filter_harness.h"

namespace {

using testing_support::dshow::TestGraph;
using testing_support::dshow::TestSink;
using testing_support::dshow::VideoType;

// Tests a push source pin, CountingPin, that is also a seeking object, by connecting it to the
// harness's TestSink through SourceChain. FillBuffer writes one byte per sample and returns
// S_FALSE once `produced` reaches `limit`, which the stream base turns into an end of stream. The
// thread hooks count creation, destruction and start of play, and OnThreadStartPlay sends a new
// segment built from the seeking fields. The seeking hooks ask another thread whether it could
// take the seeking lock and record the answer for the tests to assert. PassThroughSink exposes
// seeking through CreatePosPassThru, so the PosPassThru tests reach the source pin's seeking
// through a connected input pin.
const CLSID kCountingSource = {
    0x6A1B2C3D, 0x4E5F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 2}};

// A pin that pushes `limit` samples of one byte (its index) 40 ms apart, then ends the stream;
// it also seeks.
class CountingPin : public CSourceStream, public CSourceSeeking {
  public:
    // The seeking base is given the filter's state lock as its lock, so LockFreeForOthers probes
    // that same section; both bases write into the one `result`.
    CountingPin(HRESULT* result, CSource* filter)
        : CSourceStream("counting pin", result, filter, u"Counting"),
          CSourceSeeking("MediaSeeking", static_cast<IPin*>(this), result, filter->pStateLock()),
          type_(VideoType(MEDIASUBTYPE_UYVY, 16, 16, 16)) {}

    // Both bases declare QueryInterface, so this override settles it: IMediaSeeking is answered by
    // this object, and every other interface goes to the owning filter.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CSourceStream::GetOwner()->QueryInterface(riid, object);
    }
    // As in QueryInterface, seeking is answered here and every other interface falls through to
    // the stream base.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CSourceStream::NonDelegatingQueryInterface(riid, object);
    }

    // Only position 0 yields a type, the 16x16 UYVY one; a negative position is an error, and any
    // larger one ends the list.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return type->Set(type_);
    }
    // Asks for two 16-byte buffers; only the result of SetProperties decides success, and the
    // granted values are not examined.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = 2;
        request->cbBuffer = 16;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    // fail_with is checked before the limit, so a failure comes before any data is written. Worked
    // example: the sample at index 2 carries byte 2 and the times 800000 to 1200000, which is 80
    // to 120 ms. The S_FALSE returned at the limit ends the stream without being an error.
    HRESULT FillBuffer(IMediaSample* sample) override {
        if (fail_with != S_OK) return fail_with;
        if (produced >= limit) return S_FALSE;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        data[0] = static_cast<BYTE>(produced.load());
        sample->SetActualDataLength(1);
        REFERENCE_TIME start = produced * 400000, stop = start + 400000;
        sample->SetTime(&start, &stop);
        ++produced;
        streaming_thread = std::this_thread::get_id();
        return S_OK;
    }
    // AFailedThreadStartFailsThePause sets create_answer to a failure, and Pause returns it as its
    // own result.
    HRESULT OnThreadCreate() override {
        ++creates;
        return create_answer;
    }
    HRESULT OnThreadDestroy() override {
        ++destroys;
        return S_OK;
    }
    // Runs once per Run command, so each run sends the sink one new segment that carries the
    // current seeking start, stop and rate.
    HRESULT OnThreadStartPlay() override {
        ++start_plays;
        return DeliverNewSegment(m_rtStart, m_rtStop, m_dRateSeeking);
    }

    // The hooks note whether another thread could take the seeking lock meanwhile.
    bool LockFreeForOthers() {
        // The probe runs on a separate thread because the critical section is reentrant: the
        // calling thread would simply re-enter a lock it already holds. get() blocks until that
        // thread has its answer.
        return std::async(std::launch::async,
                          [this] {
                              if (!CSourceSeeking::m_pLock->TryLock()) return false;
                              CSourceSeeking::m_pLock->Unlock();
                              return true;
                          })
            .get();
    }
    HRESULT ChangeStart() override {
        start_hook_lock_free = LockFreeForOthers();
        ++start_changes;
        return S_OK;
    }
    HRESULT ChangeStop() override {
        ++stop_changes;
        return S_OK;
    }
    // The base has already stored the new rate before calling this hook. A rate of zero or less is
    // put back to 1.0 and refused, so GetRate afterwards reports 1.0.
    HRESULT ChangeRate() override {
        rate_hook_lock_free = LockFreeForOthers();
        if (m_dRateSeeking <= 0) {
            m_dRateSeeking = 1.0;
            return E_FAIL;
        }
        return S_OK;
    }

    // The worker commands, for the tests.
    HRESULT StopCommand() { return CSourceStream::Stop(); }
    // Stop and Run here are the worker-thread commands, not filter state changes. The thread stays
    // alive between them, which the first test checks.
    HRESULT RunCommand() { return CSourceStream::Run(); }
    using CSourceStream::ThreadExists;
    REFERENCE_TIME Start() const { return m_rtStart; }
    REFERENCE_TIME StopPosition() const { return m_rtStop; }

    // These are atomic because the streaming thread writes them while the test thread reads them.
    std::atomic<int> limit{3}, produced{0}, creates{0}, destroys{0}, start_plays{0};
    std::atomic<int> start_changes{0}, stop_changes{0};
    std::atomic<bool> start_hook_lock_free{false}, rate_hook_lock_free{false};
    // Plain fields that a test sets before the thread starts running.
    HRESULT fail_with = S_OK;
    HRESULT create_answer = S_OK;
    std::thread::id streaming_thread;

  private:
    CMediaType type_;
};

// The pin's constructor registers the pin with this filter; `pin` keeps a typed pointer so the
// tests can reach the pin's fields.
class CountingSource : public CSource {
  public:
    CountingSource() : CSource("counting source", nullptr, kCountingSource) {
        HRESULT hr = S_OK;
        pin = new CountingPin(&hr, this);
    }
    CountingPin* pin;
};

struct SourceChain {
    // The filter starts with no reference; the constructor's NonDelegatingAddRef takes the one
    // that the destructor releases.
    CountingSource* source = new CountingSource;
    TestSink sink;
    SourceChain() {
        source->NonDelegatingAddRef();
        // Passing no type lets negotiation use the pin's GetMediaType list.
        EXPECT_EQ(source->pin->Connect(sink.pin(), nullptr), S_OK);
    }
    // The sink stops before the source, as a graph orders it, so that a delivery blocked
    // downstream cannot keep the source's Stop waiting for its thread.
    ~SourceChain() {
        sink.filter()->Stop();
        source->Stop();
        source->NonDelegatingRelease();
    }
    CountingPin* pin() { return source->pin; }
};

TEST(SourceStream, PushesUntilEndOfStreamAndPushesAgainAfterStopAndRun) {
    SourceChain chain;
    // The sink runs first so that it already accepts the samples the source starts pushing.
    ASSERT_EQ(chain.sink.filter()->Run(0), S_OK);
    ASSERT_EQ(chain.source->Run(0), S_OK);
    ASSERT_TRUE(chain.sink.WaitFor(TestSink::Notice::kEndOfStream));
    auto samples = chain.sink.Samples();
    // Three samples, because `limit` defaults to 3.
    ASSERT_EQ(samples.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(samples[i].data, std::vector<BYTE>{BYTE(i)});
        EXPECT_EQ(samples[i].start, i * 400000);
        EXPECT_EQ(samples[i].thread, chain.pin()->streaming_thread);
    }
    EXPECT_NE(chain.pin()->streaming_thread, std::this_thread::get_id());
    EXPECT_EQ(chain.pin()->creates, 1);
    EXPECT_EQ(chain.pin()->start_plays, 1);
    const std::thread::id first_thread = chain.pin()->streaming_thread;

    // The thread survives the end of its stream and the Stop command, and Run resumes it.
    chain.pin()->limit = 5;
    // `produced` is still 3, so after Run the pin pushes indexes 3 and 4 before it reaches the new
    // limit of 5.
    ASSERT_EQ(chain.pin()->StopCommand(), S_OK);
    EXPECT_TRUE(chain.pin()->ThreadExists());
    ASSERT_EQ(chain.pin()->RunCommand(), S_OK);
    // The second end of stream is the one after the resumed run.
    ASSERT_TRUE(chain.sink.WaitFor(TestSink::Notice::kEndOfStream, 2));
    samples = chain.sink.Samples();
    // 3 samples from the first run plus 2 from the second gives 5, and the last one carries byte
    // 4.
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_EQ(samples[4].data, std::vector<BYTE>{4});
    EXPECT_EQ(chain.pin()->streaming_thread, first_thread);
    EXPECT_EQ(chain.pin()->creates, 1);
    // One start of play per Run command, each sending one new segment, while the thread is created
    // only once.
    EXPECT_EQ(chain.pin()->start_plays, 2);
    EXPECT_EQ(chain.sink.Count(TestSink::Notice::kNewSegment), 2);

    ASSERT_EQ(chain.sink.filter()->Stop(), S_OK);
    ASSERT_EQ(chain.source->Stop(), S_OK);
    // Stopping the filter, unlike the Stop command, ends the thread and calls OnThreadDestroy.
    EXPECT_FALSE(chain.pin()->ThreadExists());
    EXPECT_EQ(chain.pin()->destroys, 1);
}

TEST(SourceStream, AFillBufferFailureEndsTheStreamWithAnErrorEvent) {
    SourceChain chain;
    // The source is added to a graph so that it has somewhere to send its error event; the sink
    // stays outside the graph.
    TestGraph* graph = TestGraph::Create();
    ASSERT_EQ(graph->AddFilter(chain.source, u"source"), S_OK);
    chain.pin()->fail_with = E_ABORT;
    ASSERT_EQ(chain.sink.filter()->Run(0), S_OK);
    ASSERT_EQ(chain.source->Run(0), S_OK);
    ASSERT_TRUE(graph->WaitForEvent(EC_ERRORABORT));
    ASSERT_TRUE(chain.sink.WaitFor(TestSink::Notice::kEndOfStream));
    // The event's first parameter carries FillBuffer's failure code, E_ABORT, and no sample was
    // delivered because the failure comes before any data.
    EXPECT_EQ(graph->Events()[0].param1, E_ABORT);
    EXPECT_EQ(chain.sink.Samples().size(), 0u);
    chain.source->Stop();
    graph->Release();
}

TEST(SourceStream, AFailedThreadStartFailsThePause) {
    SourceChain chain;
    chain.pin()->create_answer = E_OUTOFMEMORY;
    EXPECT_EQ(chain.source->Pause(), E_OUTOFMEMORY);
    EXPECT_FALSE(chain.pin()->ThreadExists());
    // OnThreadDestroy still runs after a failed OnThreadCreate, and no thread is left behind.
    EXPECT_EQ(chain.pin()->destroys, 1);
}

TEST(SourceStream, StopEndsTheThreadWhileDeliveryIsBlockedDownstream) {
    SourceChain chain;
    // A limit of 1000 keeps the stream from ending by itself while Receive is blocked.
    chain.pin()->limit = 1000;
    chain.sink.BlockReceive(true);
    ASSERT_EQ(chain.sink.filter()->Run(0), S_OK);
    ASSERT_EQ(chain.source->Run(0), S_OK);
    ASSERT_TRUE(chain.sink.WaitForBlockedReceive());
    // Downstream stops first, as a graph stops its filters; the source's Stop then returns.
    ASSERT_EQ(chain.sink.filter()->Stop(), S_OK);
    ASSERT_EQ(chain.source->Stop(), S_OK);
    EXPECT_FALSE(chain.pin()->ThreadExists());
}

TEST(SourceStream, PinsAreNumberedForFindPin) {
    SourceChain chain;
    LPWSTR id = nullptr;
    ASSERT_EQ(chain.pin()->QueryId(&id), S_OK);
    // The pin's id is its position counted from 1, not its name "Counting".
    EXPECT_EQ(std::u16string(id), u"1");
    CoTaskMemFree(id);
    IPin* found = nullptr;
    ASSERT_EQ(chain.source->FindPin(u"1", &found), S_OK);
    EXPECT_EQ(found, static_cast<IPin*>(chain.pin()));
    found->Release();
    // FindPin matches ids only, so the name, an id beyond the single pin, and an empty id are all
    // not found.
    EXPECT_EQ(chain.source->FindPin(u"Counting", &found), VFW_E_NOT_FOUND);
    EXPECT_EQ(chain.source->FindPin(u"2", &found), VFW_E_NOT_FOUND);
    EXPECT_EQ(chain.source->FindPin(u"", &found), VFW_E_NOT_FOUND);
}

TEST(SourceSeeking, PositionsAreStoredAndTheHooksRunOutsideTheLock) {
    SourceChain chain;
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(chain.pin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)),
              S_OK);
    // 25000000 units is 2.5 s; `stop` is not passed here, so only ChangeStart runs.
    LONGLONG start = 25000000, stop = 0;
    ASSERT_EQ(
        seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                              nullptr, AM_SEEKING_NoPositioning),
        S_OK);
    EXPECT_EQ(chain.pin()->Start(), 25000000);
    EXPECT_EQ(chain.pin()->start_changes, 1);
    EXPECT_EQ(chain.pin()->stop_changes, 0);
    EXPECT_TRUE(chain.pin()->start_hook_lock_free);

    LONGLONG delta = 10, length = 5000;
    // The relative start is 25000000 + 10 = 25000010, and the incremental stop is measured from
    // that new start: 25000010 + 5000 = 25005010.
    ASSERT_EQ(seeking->SetPositions(&delta, AM_SEEKING_RelativePositioning, &length,
                                    AM_SEEKING_IncrementalPositioning),
              S_OK);
    EXPECT_EQ(chain.pin()->Start(), 25000010);
    EXPECT_EQ(chain.pin()->StopPosition(), 25005010);
    EXPECT_EQ(chain.pin()->stop_changes, 1);
    ASSERT_EQ(seeking->GetPositions(&start, &stop), S_OK);
    EXPECT_EQ(stop, 25005010);

    // Incremental positioning is refused for the current position.
    EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_IncrementalPositioning, nullptr, 0),
              E_INVALIDARG);
    // A positioning flag that comes with a null pointer gives E_POINTER.
    EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0),
              E_POINTER);
    // Seeking to a key frame is refused for the stop position.
    EXPECT_EQ(seeking->SetPositions(nullptr, 0, &stop,
                                    AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame),
              E_INVALIDARG);

    // ChangeRate refuses zero; the rate hook, like the start hook, runs with the lock free for
    // other threads.
    EXPECT_EQ(seeking->SetRate(0.0), E_FAIL);
    EXPECT_TRUE(chain.pin()->rate_hook_lock_free);
    double rate = 0;
    seeking->GetRate(&rate);
    EXPECT_EQ(rate, 1.0);
    EXPECT_EQ(seeking->SetRate(2.0), S_OK);

    GUID format{};
    seeking->GetTimeFormat(&format);
    EXPECT_TRUE(format == TIME_FORMAT_MEDIA_TIME);
    // Only media time is supported as a time format.
    EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
    LONGLONG current = 0;
    EXPECT_EQ(seeking->GetCurrentPosition(&current), E_NOTIMPL);
    seeking->Release();
}

// A filter with one input pin whose seeking passes upstream, like a renderer's.
class PassThroughSink : public CBaseFilter {
  public:
    // Accepts every media type, so any connection with it succeeds.
    class Pin : public CBaseInputPin {
      public:
        Pin(CBaseFilter* filter, CCritSec* lock)
            : CBaseInputPin("pass-through pin", filter, lock, nullptr, u"In") {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    };
    PassThroughSink() : CBaseFilter("pass-through sink", nullptr, &lock_, GUID_NULL) {
        pin_ = new Pin(this, &lock_);
        // The pass-through is aggregated into this filter as its outer unknown, is not marked as a
        // renderer's, and reaches upstream through pin_'s connected peer.
        HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, pin_, &position_);
        EXPECT_EQ(hr, S_OK);
    }
    // Releases the pass-through before deleting the pin it refers to.
    ~PassThroughSink() override {
        position_->Release();
        delete pin_;
    }
    // Seeking and position interfaces are both served by the pass-through object.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition)
            return position_->QueryInterface(riid, object);
        return CBaseFilter::NonDelegatingQueryInterface(riid, object);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? pin_ : nullptr; }
    CCritSec lock_;
    Pin* pin_;
    IUnknown* position_ = nullptr;
};

TEST(PosPassThru, SeekingAndPositionsReachTheUpstreamSource) {
    CountingSource* source = new CountingSource;
    source->NonDelegatingAddRef();
    auto* sink = new PassThroughSink;
    sink->NonDelegatingAddRef();

    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(sink->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    LONGLONG value = 0;
    // Before any connection the pass-through has no peer to forward the call to.
    EXPECT_EQ(seeking->GetDuration(&value), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(source->pin->Connect(sink->pin_, nullptr), S_OK);

    LONGLONG start = 1234;
    // The absolute start passes through unchanged to the source pin's seeking and calls its start
    // hook once.
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    EXPECT_EQ(source->pin->Start(), 1234);
    EXPECT_EQ(source->pin->start_changes, 1);
    ASSERT_EQ(seeking->GetDuration(&value), S_OK);
    // The source pin reports its default duration, MAX_TIME.
    EXPECT_EQ(value, MAX_TIME);

    IMediaPosition* position = nullptr;
    ASSERT_EQ(sink->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
    // 2.5 s given in seconds reaches the source as 2.5 × 10^7 = 25000000 units.
    ASSERT_EQ(position->put_CurrentPosition(2.5), S_OK);
    EXPECT_EQ(source->pin->Start(), 25000000);
    REFTIME stop_seconds = 0;
    ASSERT_EQ(position->get_StopTime(&stop_seconds), S_OK);
    LONG can = 0;
    position->CanSeekBackward(&can);
    EXPECT_EQ(can, OATRUE);
    position->Release();
    seeking->Release();

    // Both sides are disconnected before the filters are released.
    source->pin->Disconnect();
    sink->pin_->Disconnect();
    sink->NonDelegatingRelease();
    source->NonDelegatingRelease();
}

// Seconds become 100 ns units truncated toward zero; NaN, infinities and seconds beyond the
// range of the units reach the source as 0 or MAX_TIME, never as an arbitrary number.
TEST(PosPassThru, SecondsOutsideTheTimeRangeReachTheSourceClamped) {
    CountingSource* source = new CountingSource;
    source->NonDelegatingAddRef();
    auto* sink = new PassThroughSink;
    sink->NonDelegatingAddRef();
    ASSERT_EQ(source->pin->Connect(sink->pin_, nullptr), S_OK);
    IMediaPosition* position = nullptr;
    ASSERT_EQ(sink->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);

    const double kInfinity = std::numeric_limits<double>::infinity();
    // Worked example: 1.9e-7 s is 1.9 units, which truncates to 1. -1.0 s stays negative as
    // -10000000, being in range. NaN and values below the range become 0, and values above it
    // become MAX_TIME.
    const struct {
        REFTIME seconds;
        REFERENCE_TIME units;
    } cases[] = {
        {2.5, 25000000},       {1.9e-7, 1},  // 1.9 units
        {-1.0, -10000000},     {std::numeric_limits<double>::quiet_NaN(), 0},
        {-kInfinity, 0},       {-1e300, 0},
        {kInfinity, MAX_TIME}, {1e300, MAX_TIME},
    };
    // Each case is applied to the start and to the stop alike, and each must produce the same
    // units.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        ASSERT_EQ(position->put_CurrentPosition(c.seconds), S_OK);
        EXPECT_EQ(source->pin->Start(), c.units);
        ASSERT_EQ(position->put_StopTime(c.seconds), S_OK);
        EXPECT_EQ(source->pin->StopPosition(), c.units);
    }
    position->Release();

    source->pin->Disconnect();
    sink->pin_->Disconnect();
    sink->NonDelegatingRelease();
    source->NonDelegatingRelease();
}

}  // namespace
