// Samples per second through a source pin, a transform filter built on the base classes and a
// sink pin, with 1 KiB and 600 KiB samples, against memcpy of the same bytes in the same run
// (the transform copies each sample once, so the difference is the pipeline's own cost).
// Counters: the pipeline's overhead per sample in ns beyond the copy, and operator-new calls
// per sample (the goal is none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dshow/base_classes.h"

namespace {

// Incremented by the replacement operator new below and read before and after the timed loop. It
// is atomic, so a count from any thread still lands.
std::atomic<long long> g_news{0};

}  // namespace

// Counting replacements of the global allocation functions (malloc-backed on both sides; the
// compiler cannot see that the pair matches).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Every call is counted, including zero-size ones. A zero size still asks malloc for one byte,
    // because new must return a distinct non-null pointer, while malloc(0) may return null and
    // would then be taken for a failure.
    ++g_news;
    if (void* block = std::malloc(size ? size : 1)) return block;
    // Throwing std::bad_alloc on failure matches what the replaced operator is required to do.
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
// The sized form is replaced too, so that every delete, sized or not, reaches free.
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

// A single class id is shared by all three filters; it is only handed to the base filter
// constructors.
const CLSID kBenchClass = {
    0x4B1E2D3C, 0x5A69, 0x4788, {0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1, 0}};

// The format buffer is sized for a VIDEOINFOHEADER, but none of its fields are set. Every pin and
// check here accepts any type, so only the major type and subtype matter.
CMediaType BenchType() {
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_UYVY);
    type.SetFormatType(&FORMAT_VideoInfo);
    type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    return type;
}

class SourceFilter : public CBaseFilter {
  public:
    class Pin : public CBaseOutputPin {
      public:
        Pin(CBaseFilter* filter, CCritSec* lock, LONG size)
            : CBaseOutputPin("bench source", filter, lock, nullptr, u"Out"), size_(size) {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        HRESULT GetMediaType(int position, CMediaType* type) override {
            // Only one type is offered; VFW_S_NO_MORE_ITEMS ends the enumeration at position 1.
            if (position != 0) return VFW_S_NO_MORE_ITEMS;
            return type->Set(BenchType());
        }
        // Asks for four buffers of size_ bytes. The granted properties are discarded, so only
        // SetProperties' HRESULT decides the connection.
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
            props->cBuffers = 4;
            props->cbBuffer = size_;
            ALLOCATOR_PROPERTIES actual{};
            return allocator->SetProperties(props, &actual);
        }
        LONG size_;
    };
    explicit SourceFilter(LONG size)
        : CBaseFilter("bench source", nullptr, &lock_, kBenchClass), pin_(this, &lock_, size) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
    CCritSec lock_;
    Pin pin_;
};

// Copies each sample exactly once, so the pipeline time minus a plain memcpy of the same bytes is
// the cost of the pins and base classes.
class CopyTransform : public CTransformFilter {
  public:
    explicit CopyTransform(LONG size)
        : CTransformFilter("bench transform", nullptr, kBenchClass), size_(size) {}
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        // The output type mirrors the input pin's connected type. The input must therefore be
        // connected first, which Pipeline does.
        return type->Set(m_pInput->CurrentMediaType());
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        props->cBuffers = 4;
        props->cbBuffer = size_;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(props, &actual);
    }
    // Copies only the actual data length. It relies on the output buffers (size_ bytes) being at
    // least as large as the input's length; both allocators are given the same size.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        in->GetPointer(&source);
        out->GetPointer(&target);
        const LONG length = in->GetActualDataLength();
        std::memcpy(target, source, static_cast<std::size_t>(length));
        return out->SetActualDataLength(length);
    }
    LONG size_;
};

class SinkFilter : public CBaseFilter {
  public:
    class Pin : public CBaseInputPin {
      public:
        Pin(CBaseFilter* filter, CCritSec* lock)
            : CBaseInputPin("bench sink", filter, lock, nullptr, u"In") {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        // The base Receive's checks run first. Bytes are counted only when it returns S_OK, and
        // any other result is passed back upstream.
        HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
            const HRESULT hr = CBaseInputPin::Receive(sample);
            if (hr != S_OK) return hr;
            bytes += sample->GetActualDataLength();
            return S_OK;
        }
        long long bytes = 0;
    };
    SinkFilter() : CBaseFilter("bench sink", nullptr, &lock_, kBenchClass), pin_(this, &lock_) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
    CCritSec lock_;
    Pin pin_;
};

struct Pipeline {
    SourceFilter* source;
    CopyTransform* transform;
    SinkFilter* sink;
    explicit Pipeline(LONG size)
        : source(new SourceFilter(size)), transform(new CopyTransform(size)), sink(new SinkFilter) {
        // The extra reference keeps each filter alive for the pipeline's lifetime; the
        // destructor's NonDelegatingRelease calls balance it.
        source->NonDelegatingAddRef();
        transform->NonDelegatingAddRef();
        sink->NonDelegatingAddRef();
        // Source-to-transform is connected before transform-to-sink, because the transform's
        // output type is read from its connected input.
        source->pin_.Connect(transform->GetPin(0), nullptr);
        transform->GetPin(1)->Connect(&sink->pin_, nullptr);
        // Filters are started from the sink upward, so each one is running before anything
        // upstream can deliver to it.
        sink->Run(0);
        transform->Run(0);
        source->Run(0);
    }
    ~Pipeline() {
        sink->Stop();
        transform->Stop();
        source->Stop();
        source->pin_.Disconnect();
        transform->GetPin(0)->Disconnect();
        transform->GetPin(1)->Disconnect();
        sink->pin_.Disconnect();
        source->NonDelegatingRelease();
        transform->NonDelegatingRelease();
        sink->NonDelegatingRelease();
    }
    // One sample of `size` bytes, timed and flagged like a real stream.
    void PushOne(LONG size, REFERENCE_TIME time) {
        IMediaSample* sample = nullptr;
        source->pin_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        sample->SetActualDataLength(size);
        // 400000 units of 100 ns is 40 ms, one frame at 25 frames per second.
        REFERENCE_TIME stop = time + 400000;
        sample->SetTime(&time, &stop);
        sample->SetSyncPoint(TRUE);
        // Delivery runs synchronously on this thread: the transform's Receive calls Transform and
        // passes the copy on to the sink before Deliver returns.
        source->pin_.Deliver(sample);
        // Releasing the sample returns the buffer to the source pin's four-buffer pool for the
        // next call.
        sample->Release();
    }
};

// The yardstick, measured in the same run: copying the same bytes.
double CopyNanoseconds(LONG size, int rounds) {
    std::vector<BYTE> from(static_cast<std::size_t>(size), 1), to(static_cast<std::size_t>(size));
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - begin).count() / rounds;
}

void BM_Pipeline(benchmark::State& state) {
    const LONG size = static_cast<LONG>(state.range(0));
    Pipeline pipeline(size);
    REFERENCE_TIME time = 0;
    // The warm-up samples all carry time 0. They run before news_before is taken, so first-use
    // allocations are left out of the per-sample count.
    for (int i = 0; i < 100; ++i) pipeline.PushOne(size, time);  // warm-up
    const long long news_before = g_news;
    long long samples = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pipeline.PushOne(size, time);
        time += 400000;
        ++samples;
    }
    const auto end = std::chrono::steady_clock::now();
    const long long news = g_news - news_before;
    const double pipeline_ns = std::chrono::duration<double, std::nano>(end - begin).count() /
                               static_cast<double>(samples);
    const double copy_ns =
        CopyNanoseconds(size, static_cast<int>(std::min<long long>(samples, 20000)));
    state.SetItemsProcessed(samples);
    state.SetBytesProcessed(samples * size);
    state.counters["copy_ns"] = copy_ns;
    state.counters["pipeline_ns"] = pipeline_ns;
    // A negative overhead means the pipeline ran faster than the separately measured copy.
    state.counters["overhead_ns"] = pipeline_ns - copy_ns;
    state.counters["vs_memcpy"] = pipeline_ns / copy_ns;
    // A value of 0 means the steady-state path made no operator-new calls at all.
    state.counters["news_per_sample"] = static_cast<double>(news) / static_cast<double>(samples);
}
// Each of the two sizes runs for at least one second.
BENCHMARK(BM_Pipeline)->Arg(1024)->Arg(600 * 1024)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
