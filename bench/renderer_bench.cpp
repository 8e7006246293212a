// The video mixing renderer's conversion and draw: untimed pictures delivered to it (through its
// input pin, as a decoder delivers them) and drawn into a window's surface, in Mpixel/s of the
// window, for D1 (704 x 576) and CIF pictures in IYUV and UYVY at D1 and CIF windows, and CIF
// at the demo's video area (838 x 558, a width that is no multiple of libswscale's blocks). The
// yardstick, measured in the same run: memcpy of one RGB32 window's worth of bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "dshow/base_classes.h"
#include "testing/dshow/filter_harness.h"
#include "picture_noise.h"
#include "win32/window.h"

namespace {

const CLSID kBenchSourceClass = {
    0x4B1E2D3C, 0x5A69, 0x4788, {0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1, 2}};

// A source whose pin delivers the samples of its allocator, filled once with a picture.
class PictureSource : public CBaseFilter {
  public:
    class Pin : public CBaseOutputPin {
      public:
        Pin(CBaseFilter* filter, CCritSec* lock, const CMediaType& type)
            : CBaseOutputPin("bench pictures", filter, lock, nullptr, u"Out"), type_(type) {}
        HRESULT CheckMediaType(const CMediaType* type) override {
            return *type == type_ ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int position, CMediaType* type) override {
            if (position != 0) return VFW_S_NO_MORE_ITEMS;
            return type->Set(type_);
        }
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
            props->cBuffers = 2;
            props->cbBuffer = static_cast<LONG>(type_.GetSampleSize());
            ALLOCATOR_PROPERTIES actual{};
            return allocator->SetProperties(props, &actual);
        }
        CMediaType type_;
    };
    explicit PictureSource(const CMediaType& type)
        : CBaseFilter("bench pictures", nullptr, &lock_, kBenchSourceClass),
          pin_(this, &lock_, type) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
    // Delivers one picture; the first deliveries of each buffer fill it.
    void DeliverOne(const std::vector<BYTE>& picture, bool fill) {
        IMediaSample* sample = nullptr;
        if (FAILED(pin_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (fill) std::memcpy(data, picture.data(), picture.size());
        sample->SetActualDataLength(static_cast<LONG>(picture.size()));
        sample->SetSyncPoint(TRUE);
        pin_.Deliver(sample);
        sample->Release();
    }
    CCritSec lock_;
    Pin pin_;
};

using zkv_bench::Noise;

double CopyMpixelsPerSecond(int width, int height, int rounds) {
    std::vector<std::uint32_t> from(static_cast<std::size_t>(width) * height, 1), to(from.size());
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return static_cast<double>(width) * height * rounds / seconds / 1e6;
}

template <typename T>
T* Query(IUnknown* object, REFIID iid) {
    void* found = nullptr;
    object->QueryInterface(iid, &found);
    return static_cast<T*>(found);
}

// state.range: picture width, height, window width, height, 0 for IYUV / 1 for UYVY.
void BM_DrawPictures(benchmark::State& state) {
    const LONG w = static_cast<LONG>(state.range(0)), h = static_cast<LONG>(state.range(1));
    const int window_width = static_cast<int>(state.range(2));
    const int window_height = static_cast<int>(state.range(3));
    const bool uyvy = state.range(4) == 1;
    using testing_support::dshow::VideoType;
    const CMediaType type =
        uyvy ? VideoType(MEDIASUBTYPE_UYVY, w, h, 16, MAKEFOURCC('U', 'Y', 'V', 'Y'))
             : VideoType(MEDIASUBTYPE_IYUV, w, h, 12, MAKEFOURCC('I', 'Y', 'U', 'V'));
    const std::vector<BYTE> picture = Noise(type.GetSampleSize());

    IBaseFilter* renderer = nullptr;
    if (FAILED(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IBaseFilter, reinterpret_cast<void**>(&renderer)))) {
        state.SkipWithError("no video renderer");
        return;
    }
    IVMRFilterConfig* config = Query<IVMRFilterConfig>(renderer, IID_IVMRFilterConfig);
    config->SetRenderingMode(VMRMode_Windowless);
    config->Release();
    IVMRWindowlessControl* windowless =
        Query<IVMRWindowlessControl>(renderer, IID_IVMRWindowlessControl);
    HWND window = platform::CreateSurfaceWindow(window_width, window_height);
    windowless->SetVideoClippingWindow(window);
    const RECT all{0, 0, window_width, window_height};
    windowless->SetVideoPosition(nullptr, &all);

    auto* source = new PictureSource(type);
    source->NonDelegatingAddRef();
    IPin* input = nullptr;
    IEnumPins* pins = nullptr;
    renderer->EnumPins(&pins);
    pins->Next(1, &input, nullptr);
    pins->Release();
    if (FAILED(source->pin_.Connect(input, nullptr))) {
        state.SkipWithError("no connection");
    } else {
        renderer->Run(0);
        source->Run(0);
        for (int i = 0; i < 4; ++i) source->DeliverOne(picture, i < 2);  // fill both buffers
        long long frames = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (auto _ : state) {
            source->DeliverOne(picture, false);
            ++frames;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double window_pixels = static_cast<double>(window_width) * window_height;
        const double drawn = window_pixels * static_cast<double>(frames) / seconds / 1e6;
        const double copy = CopyMpixelsPerSecond(window_width, window_height, 200);
        state.counters["Mpixel/s"] = drawn;
        state.counters["memcpy_Mpixel/s"] = copy;
        state.counters["vs_memcpy"] = drawn / copy;
        renderer->Stop();
        source->Stop();
        source->pin_.Disconnect();
        input->Disconnect();
    }
    input->Release();
    source->NonDelegatingRelease();
    windowless->Release();
    renderer->Release();
    DestroyWindow(window);
}

// D1 and CIF pictures at D1 and CIF windows, and CIF at the demo's video area.
BENCHMARK(BM_DrawPictures)
    ->ArgNames({"w", "h", "win_w", "win_h", "uyvy"})
    ->Args({704, 576, 704, 576, 0})
    ->Args({704, 576, 704, 576, 1})
    ->Args({352, 288, 704, 576, 0})
    ->Args({704, 576, 352, 288, 0})
    ->Args({352, 288, 352, 288, 0})
    ->Args({352, 288, 838, 558, 0})
    ->Args({352, 288, 838, 558, 1})
    ->MinTime(1.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
