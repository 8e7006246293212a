// A harness that puts one filter between test pins. TestSource is a filter with one pushing
// output pin: the test thread pushes samples (payload, times, flags), end of stream, flushes and
// new segments through it. TestSink is a filter with one collecting input pin that records
// every sample (bytes, times, flags, the receiving thread) and every notice in order, and can
// be made to block, refuse or insist on its own allocator; CountingSink only counts what it
// receives. ScriptableAllocator grants less,
// fails, blocks and counts the samples out. TestGraph stands in for the graph manager where a
// filter needs one: it records the events its filters send. All of them are COM objects with
// references; the harness classes hold one and release it when they go. Waits are bounded
// (30 s by default) so a hang fails a test instead of stopping it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dshow/base_classes.h"

namespace testing_support::dshow {

inline constexpr std::chrono::milliseconds kHarnessWait{30000};

// Media types for tests.
CMediaType VideoType(REFGUID subtype, LONG width, LONG height, WORD bit_count,
                     DWORD compression = 0);
CMediaType AudioType(REFGUID subtype, WORD channels, DWORD samples_per_sec, DWORD avg_bytes_per_sec,
                     WORD bits_per_sample, WORD format_tag = 0);

// An allocator whose answers a test sets.
class ScriptableAllocator : public CMemAllocator {
  public:
    // A new allocator with one reference (the caller's).
    static ScriptableAllocator* Create();

    // Grants at most this many buffers / bytes per buffer (0: no cap).
    void GrantAtMost(LONG buffers, LONG bytes);
    void FailSetProperties(HRESULT hr);  // S_OK: succeed again
    void FailCommit(HRESULT hr);
    // While blocked, GetBuffer waits (until unblocked or decommitted) even with buffers free.
    void BlockGetBuffer(bool block);
    // Waits until a GetBuffer is waiting in the block.
    bool WaitForBlockedGetBuffer(std::chrono::milliseconds timeout = kHarnessWait);

    LONG Outstanding() { return OutstandingSamples(); }
    int GetBufferCalls();
    std::optional<ALLOCATOR_PROPERTIES> LastRequest();

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                        REFERENCE_TIME* end, DWORD flags) override;

  private:
    ScriptableAllocator();
    std::mutex script_mutex_;
    std::condition_variable script_changed_;
    LONG max_buffers_ = 0, max_bytes_ = 0;
    HRESULT set_properties_result_ = S_OK, commit_result_ = S_OK;
    bool block_ = false, decommitted_ = false;
    int blocked_waiters_ = 0, get_buffer_calls_ = 0;
    std::optional<ALLOCATOR_PROPERTIES> last_request_;
};

// A stand-in for the graph manager: filters join it and send their events to it.
class TestGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
  public:
    struct Event {
        LONG code;
        LONG_PTR param1, param2;
        std::thread::id thread;
    };
    static TestGraph* Create();  // with one reference

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // Joins the filter (JoinFilterGraph); the graph holds it until Remove or destruction.
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override;
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* output, IPin* input,
                                            const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override;
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    std::vector<Event> Events();
    bool WaitForEvent(LONG code, std::chrono::milliseconds timeout = kHarnessWait);
    int CountEvents(LONG code);

  private:
    TestGraph();
    ~TestGraph() override;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<IBaseFilter*> filters_;
};

class TestSourcePin;

// A filter with one output pin that the test pushes through.
class TestSource {
  public:
    struct Sample {
        std::vector<BYTE> data;
        std::optional<REFERENCE_TIME> start, stop;
        bool sync_point = false, discontinuity = false, preroll = false;
    };

    // The pin offers `types` in order (and accepts any of them); DecideBufferSize asks for
    // `request` and needs at least that much.
    explicit TestSource(std::vector<CMediaType> types,
                        ALLOCATOR_PROPERTIES request = {1, 4096, 1, 0});
    ~TestSource();
    TestSource(const TestSource&) = delete;
    TestSource& operator=(const TestSource&) = delete;

    IBaseFilter* filter();
    IPin* pin();
    // The filter answers QueryInterface for `iid` with `object`'s interface (the filter holds a
    // reference), as a device's filter answers its private interfaces.
    void AnswerInterface(REFIID iid, IUnknown* object);
    // The pin's own allocator, used when downstream offers none that fits (NULL: a
    // CMemAllocator).
    void UseOwnAllocator(ScriptableAllocator* allocator);

    // On the calling thread: a delivery buffer (waiting while the pool is empty), the payload
    // (refused with E_INVALIDARG when larger than the buffer) and properties, then Deliver.
    // Answers Deliver's result, or the failure that came before it.
    HRESULT Push(const Sample& sample);
    HRESULT Push(std::vector<BYTE> data, REFERENCE_TIME start, REFERENCE_TIME stop,
                 bool sync_point = true);
    HRESULT EndOfStream();
    HRESULT BeginFlush();
    HRESULT EndFlush();
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // What the connection agreed.
    ALLOCATOR_PROPERTIES Granted();
    IMemAllocator* Allocator();

  private:
    class Filter;
    Filter* filter_;
};

// A filter with one collecting input pin.
class TestSink {
  public:
    struct Received {
        std::vector<BYTE> data;
        HRESULT time_result;  // of GetTime
        REFERENCE_TIME start, stop;
        bool sync_point, discontinuity, preroll;
        LONG actual, size;
        std::thread::id thread;
    };
    enum class Notice { kSample, kEndOfStream, kBeginFlush, kEndFlush, kNewSegment };
    struct Event {
        Notice notice;
        REFERENCE_TIME start, stop;  // of a new segment
        double rate;
        std::thread::id thread;
    };

    // Accepts the listed types (compared as CMediaType does), any type when the list is empty;
    // proposes them in order.
    explicit TestSink(std::vector<CMediaType> accepted = {});
    ~TestSink();
    TestSink(const TestSink&) = delete;
    TestSink& operator=(const TestSink&) = delete;

    IBaseFilter* filter();
    IPin* pin();

    // GetAllocator offers `allocator`; with `insist`, NotifyAllocator refuses any other one.
    void OfferAllocator(ScriptableAllocator* allocator, bool insist);
    void SetRequirements(const ALLOCATOR_PROPERTIES& props);
    // Whether the pin proposes its accepted types while a connection is agreed (it does by
    // default); without, the upstream pin's own types are tried.
    void SetProposesTypes(bool proposes);
    // Receive answers this after recording (S_OK by default).
    void SetReceiveResult(HRESULT hr);
    // While set, Receive waits before it records, until unblocked, flushed or stopped.
    void BlockReceive(bool block);
    bool WaitForBlockedReceive(std::chrono::milliseconds timeout = kHarnessWait);

    std::vector<Received> Samples();
    std::vector<Event> Events();
    int Count(Notice notice);
    bool WaitForSamples(std::size_t count, std::chrono::milliseconds timeout = kHarnessWait);
    bool WaitFor(Notice notice, int count = 1, std::chrono::milliseconds timeout = kHarnessWait);
    void Clear();

  private:
    class Filter;
    Filter* filter_;
};

// A filter with one input pin that accepts any type and only counts what it receives: for
// benchmarks and fuzz targets, where recording every sample would cost more than the filter
// under test. `check`, when given, sees every sample first (on the receiving thread).
class CountingSink {
  public:
    explicit CountingSink(std::function<void(IMediaSample*)> check = {});
    ~CountingSink();
    CountingSink(const CountingSink&) = delete;
    CountingSink& operator=(const CountingSink&) = delete;

    IBaseFilter* filter();
    IPin* pin();
    long long Samples();
    long long Bytes();

    class Filter;

  private:
    Filter* filter_;
};

// Applies a state to filters in the order given (a graph applies them downstream first).
HRESULT SetState(std::initializer_list<IBaseFilter*> filters, FILTER_STATE state);

// The pin of `filter` at `index` (not a reference).
IPin* PinOf(IBaseFilter* filter, int index);

// The pins (not references) that each of two threads enumerated through EnumPins, as graph calls
// on two application threads do, both let go at once on `filter`.
struct PinsSeen {
    std::vector<IPin*> first, second;
};
PinsSeen EnumeratePinsFromTwoThreads(IBaseFilter* filter);

}  // namespace testing_support::dshow
