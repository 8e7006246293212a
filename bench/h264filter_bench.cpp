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
#include "testing/h264/h264_test_encoder.h"
#include "testing/dshow/filter_harness.h"

namespace {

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

// libavcodec alone on the stream: the yardstick.
long long DecodeBare(zkv::h264::testing::ReferenceDecoder& decoder) {
    long long pictures = 0;
    for (const auto& unit : D1Stream().units)
        if (decoder.DecodeOnly(unit.data(), unit.size())) ++pictures;
    return pictures;
}

void BM_DecoderFilterAgainstLibavcodec(benchmark::State& state) {
    const Stream& stream = D1Stream();
    const auto bare = zkv::h264::testing::ReferenceDecoder::Open();
    if (stream.units.empty() || !bare) {
        state.SkipWithError("no H.264 encoder or decoder");
        return;
    }
    HRESULT hr = S_OK;
    auto* filter = static_cast<h264filter::CH264DecoderFilter*>(
        h264filter::CH264DecoderFilter::CreateInstance(nullptr, &hr));
    filter->NonDelegatingAddRef();
    CMediaType type = testing_support::dshow::VideoType(MEDIASUBTYPE_h264, 704, 576, 12,
                                                        MAKEFOURCC('H', '2', '6', '4'));
    {
        // Both harness filters break their connections with the filter as they go.
        testing_support::dshow::CountingSink sink;
        testing_support::dshow::TestSource source({type}, {2, 1 << 20, 1, 0});
        source.pin()->Connect(filter->GetPin(0), nullptr);
        filter->GetPin(1)->Connect(sink.pin(), nullptr);
        testing_support::dshow::SetState({sink.filter(), filter, source.filter()}, State_Running);

        double filter_seconds = 0, bare_seconds = 0;
        long long filter_pictures = 0, bare_pictures = 0;
        for (auto _ : state) {
            const long long before = sink.Samples();
            auto begin = std::chrono::steady_clock::now();
            for (const auto& unit : stream.units) {
                testing_support::dshow::TestSource::Sample sample;
                sample.data = unit;
                sample.sync_point = true;
                source.Push(sample);
            }
            filter_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            filter_pictures += sink.Samples() - before;

            begin = std::chrono::steady_clock::now();
            bare_pictures += DecodeBare(*bare);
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
        testing_support::dshow::SetState({sink.filter(), filter, source.filter()}, State_Stopped);
    }
    filter->NonDelegatingRelease();
}
BENCHMARK(BM_DecoderFilterAgainstLibavcodec)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
