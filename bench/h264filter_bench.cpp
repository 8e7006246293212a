// The "H264 Decoder" filter's pictures per second against bare libavcodec decoding of the same
// D1 (704 x 576) stream in the same run (goal: at least 0.9 of it). The stream is made with
// libavcodec at start-up; each round decodes it whole, once through the filter (harness source
// -> filter -> a sink that only counts) and once with libavcodec alone, alternately, so both see
// the same machine load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "dshow/base_classes.h"
#include "h264_decoder_filter.h"
#include "h264_test_encoder.h"
#include "testing/dshow/filter_harness.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

const CLSID kCountingSinkClass = {
    0x4B1E2D3C, 0x5A69, 0x4788, {0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1, 3}};

struct Stream {
    std::vector<std::vector<std::uint8_t>> units;
};

const Stream& D1Stream() {
    static const Stream stream = [] {
        Stream s;
        auto encoder = zkv::h264::testing::Encoder::Open(704, 576, 25);
        if (!encoder) return s;
        for (int n = 0; n < 50; ++n)
            s.units.push_back(encoder->Encode(zkv::h264::testing::Pattern(704, 576, n)));
        return s;
    }();
    return stream;
}

class CountingSink : public CBaseFilter {
  public:
    class Pin : public CBaseInputPin {
      public:
        Pin(CBaseFilter* filter, CCritSec* lock)
            : CBaseInputPin("counting sink", filter, lock, nullptr, u"In") {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
            const HRESULT hr = CBaseInputPin::Receive(sample);
            if (hr == S_OK) ++pictures;
            return hr;
        }
        long long pictures = 0;
    };
    CountingSink() : CBaseFilter("counting sink", nullptr, &lock_, kCountingSinkClass), pin_(this, &lock_) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
    CCritSec lock_;
    Pin pin_;
};

class BareDecoder {
  public:
    BareDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        context_->thread_count = 1;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(context_, codec, nullptr);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        for (const auto& unit : D1Stream().units) {
            padded_.emplace_back(unit);
            padded_.back().resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        }
    }
    ~BareDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    long long DecodeAll() {
        long long pictures = 0;
        for (std::size_t i = 0; i < padded_.size(); ++i) {
            packet_->data = padded_[i].data();
            packet_->size = static_cast<int>(D1Stream().units[i].size());
            if (avcodec_send_packet(context_, packet_) < 0) continue;
            while (avcodec_receive_frame(context_, frame_) == 0) {
                ++pictures;
                av_frame_unref(frame_);
            }
        }
        return pictures;
    }

  private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<std::vector<std::uint8_t>> padded_;
};

void BM_DecoderFilterAgainstLibavcodec(benchmark::State& state) {
    const Stream& stream = D1Stream();
    if (stream.units.empty()) {
        state.SkipWithError("no H.264 encoder");
        return;
    }
    HRESULT hr = S_OK;
    auto* filter = static_cast<h264filter::CH264DecoderFilter*>(
        h264filter::CH264DecoderFilter::CreateInstance(nullptr, &hr));
    filter->NonDelegatingAddRef();
    auto* sink = new CountingSink;
    sink->NonDelegatingAddRef();
    CMediaType type = testing_support::dshow::VideoType(MEDIASUBTYPE_h264, 704, 576, 12,
                                                        MAKEFOURCC('H', '2', '6', '4'));
    {
        testing_support::dshow::TestSource source({type}, {2, 1 << 20, 1, 0});
        source.pin()->Connect(filter->GetPin(0), nullptr);
        filter->GetPin(1)->Connect(&sink->pin_, nullptr);
        testing_support::dshow::SetState({sink, filter, source.filter()}, State_Running);
        BareDecoder bare;

        double filter_seconds = 0, bare_seconds = 0;
        long long filter_pictures = 0, bare_pictures = 0;
        for (auto _ : state) {
            const long long before = sink->pin_.pictures;
            auto begin = std::chrono::steady_clock::now();
            for (const auto& unit : stream.units) {
                testing_support::dshow::TestSource::Sample sample;
                sample.data = unit;
                sample.sync_point = true;
                source.Push(sample);
            }
            filter_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            filter_pictures += sink->pin_.pictures - before;

            begin = std::chrono::steady_clock::now();
            bare_pictures += bare.DecodeAll();
            bare_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        }
        const double filter_rate = static_cast<double>(filter_pictures) / filter_seconds;
        const double bare_rate = static_cast<double>(bare_pictures) / bare_seconds;
        state.counters["filter_pictures/s"] = filter_rate;
        state.counters["libavcodec_pictures/s"] = bare_rate;
        state.counters["vs_libavcodec"] = filter_rate / bare_rate;
        state.counters["pictures_per_unit"] =
            static_cast<double>(filter_pictures) /
            (static_cast<double>(stream.units.size()) * static_cast<double>(state.iterations()));
        testing_support::dshow::SetState({sink, filter, source.filter()}, State_Stopped);
        filter->GetPin(1)->Disconnect();
        sink->pin_.Disconnect();
    }
    sink->NonDelegatingRelease();
    filter->NonDelegatingRelease();
}
BENCHMARK(BM_DecoderFilterAgainstLibavcodec)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
