// The YUV format adapter's Transform per frame at CIF and D1, for a same-stride copy, a widened
// stride (a renderer's wider surface) and the IYUV-to-YV12 exchange, against memcpy of the
// picture's bytes between the same two buffers in the same run. Counters: ns per frame of each,
// and `vs_memcpy`, the memcpy time over the Transform time (the goal is at least 0.8).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "dshow/base_classes.h"
#include "uyvy_transfer.h"

namespace {

CMediaType YuvType(REFGUID subtype, LONG width, LONG height, WORD bits) {
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info =
        reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biBitCount = bits;
    return type;
}

// One sample of `bytes` from a pool of its own.
class Sample {
  public:
    explicit Sample(LONG bytes) {
        CreateMemoryAllocator(&pool_);
        ALLOCATOR_PROPERTIES props{1, bytes, 64, 0}, actual{};
        pool_->SetProperties(&props, &actual);
        pool_->Commit();
        pool_->GetBuffer(&sample_, nullptr, nullptr, 0);
        sample_->SetActualDataLength(bytes);
        BYTE* data = nullptr;
        sample_->GetPointer(&data);
        for (LONG i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>(i * 7);
    }
    ~Sample() {
        sample_->Release();
        pool_->Decommit();
        pool_->Release();
    }
    IMediaSample* get() const { return sample_; }
    BYTE* data() const {
        BYTE* data = nullptr;
        sample_->GetPointer(&data);
        return data;
    }

  private:
    IMemAllocator* pool_ = nullptr;
    IMediaSample* sample_ = nullptr;
};

void Frames(benchmark::State& state, REFGUID in_subtype, REFGUID out_subtype, WORD bits, LONG width,
            LONG height, LONG stride) {
    chromashift::CUYVYTransfer filter(nullptr);
    const CMediaType in = YuvType(in_subtype, width, height, bits);
    const CMediaType out = YuvType(out_subtype, stride, height, bits);
    filter.SetMediaType(PINDIR_INPUT, &in);
    filter.SetMediaType(PINDIR_OUTPUT, &out);
    const LONG frame = filter.CurrentGeometry().m_nImageSize;
    const LONG picture = width * height * bits / 8;
    Sample source(picture), target(frame);

    using Clock = std::chrono::steady_clock;
    Clock::duration transform_time{}, memcpy_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (filter.Transform(source.get(), target.get()) != S_OK) state.SkipWithError("dropped");
        benchmark::DoNotOptimize(target.data()[frame - 1]);
        const auto t1 = Clock::now();
        // The yardstick: the picture's bytes in one copy between the same two buffers.
        std::memcpy(target.data(), source.data(), static_cast<std::size_t>(picture));
        benchmark::DoNotOptimize(target.data()[picture - 1]);
        const auto t2 = Clock::now();
        transform_time += t1 - t0;
        memcpy_time += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double transform_ns =
        std::chrono::duration<double, std::nano>(transform_time).count() / n;
    const double memcpy_ns = std::chrono::duration<double, std::nano>(memcpy_time).count() / n;
    state.counters["transform_ns"] = transform_ns;
    state.counters["memcpy_ns"] = memcpy_ns;
    state.counters["vs_memcpy"] = memcpy_ns / transform_ns;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame);
}

void Uyvy(benchmark::State& state, LONG width, LONG height, LONG stride) {
    Frames(state, MEDIASUBTYPE_UYVY, MEDIASUBTYPE_UYVY, 16, width, height, stride);
}
void Yv12(benchmark::State& state, LONG width, LONG height, LONG stride) {
    Frames(state, MEDIASUBTYPE_YV12, MEDIASUBTYPE_YV12, 12, width, height, stride);
}
void IyuvToYv12(benchmark::State& state, LONG width, LONG height, LONG stride) {
    Frames(state, MEDIASUBTYPE_IYUV, MEDIASUBTYPE_YV12, 12, width, height, stride);
}

}  // namespace

BENCHMARK_CAPTURE(Uyvy, cif_same_stride, 352, 288, 352);
BENCHMARK_CAPTURE(Uyvy, cif_widened, 352, 288, 384);
BENCHMARK_CAPTURE(Uyvy, d1_same_stride, 704, 576, 704);
BENCHMARK_CAPTURE(Uyvy, d1_widened, 704, 576, 768);
BENCHMARK_CAPTURE(Yv12, cif_same_stride, 352, 288, 352);
BENCHMARK_CAPTURE(Yv12, cif_widened, 352, 288, 384);
BENCHMARK_CAPTURE(Yv12, d1_same_stride, 704, 576, 704);
BENCHMARK_CAPTURE(Yv12, d1_widened, 704, 576, 768);
BENCHMARK_CAPTURE(IyuvToYv12, cif_same_stride, 352, 288, 352);
BENCHMARK_CAPTURE(IyuvToYv12, d1_widened, 704, 576, 768);

BENCHMARK_MAIN();
