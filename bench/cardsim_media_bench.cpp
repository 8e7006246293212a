// Steady-state cost of one simulated board's encoder: four channels at CIF PAL, each producing a
// frame (video, audio, motion) and its raw preview picture per tick, after the loops are encoded.
// One iteration is one second of the board: 25 frames on each of the four channels.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include "cardsim/media_source.h"

namespace {

using cardsim::media::ChannelMediaSource;
using cardsim::media::MediaFrame;
using cardsim::media::MediaSettings;
using cardsim::media::SizeOfStoredResolution;

void BoardSecond(benchmark::State& state) {
    const bool preview = state.range(0) != 0;
    const int stored_code = static_cast<int>(state.range(1));
    std::vector<std::unique_ptr<ChannelMediaSource>> channels;
    std::vector<std::vector<uint8_t>> slots(4);
    for (int k = 0; k < 4; ++k) {
        MediaSettings s;
        const auto size = SizeOfStoredResolution(stored_code, true);
        s.width = size.width;
        s.height = size.height;
        s.pattern_id = k;
        s.motion_detection = true;
        s.preview = preview;
        channels.push_back(std::make_unique<ChannelMediaSource>());
        if (!channels.back()->Configure(s)) {
            state.SkipWithError(channels.back()->LastError().c_str());
            return;
        }
        slots[k].resize(channels.back()->PreviewBytes());
    }
    size_t bytes = 0;
    timespec start{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    for (auto _ : state) {
        for (int frame = 0; frame < 25; ++frame) {
            for (int k = 0; k < 4; ++k) {
                const MediaFrame& f = channels[k]->NextFrame();
                bytes += f.video.size() + f.audio.size();
                if (preview) channels[k]->WritePreview(slots[k]);
                benchmark::DoNotOptimize(slots[k].data());
            }
        }
    }
    timespec end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    const double cpu = static_cast<double>(end.tv_sec - start.tv_sec) +
                       static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    // CPU share of one core per board: seconds of work per second of board time, in percent.
    state.counters["board_cpu_percent"] = 100.0 * cpu / static_cast<double>(state.iterations());
    state.counters["bytes_per_board_second"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BoardSecond)
    ->ArgNames({"preview", "res"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// One-time cost of settings the cache lacks: encoding a channel's loop (two seconds of video).
void EncodeLoop(benchmark::State& state) {
    const auto size = SizeOfStoredResolution(static_cast<int>(state.range(0)), true);
    for (auto _ : state) {
        ChannelMediaSource source(cardsim::media::MakeEncodeCache());
        MediaSettings s;
        s.width = size.width;
        s.height = size.height;
        if (!source.Configure(s)) {
            state.SkipWithError(source.LastError().c_str());
            return;
        }
    }
}
BENCHMARK(EncodeLoop)->ArgName("res")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
