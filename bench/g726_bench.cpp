// DecodeAudio against spandsp's G.726 decoder at 24 kbit/s on the same ADPCM bytes, in samples per
// second (items per second).
#include <benchmark/benchmark.h>

extern "C" {
#include <spandsp.h>
}

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "g726/g72x_decoder.h"

namespace {

// Ten seconds of speech-like audio (a gliding tone plus noise), encoded by spandsp.
const std::vector<std::uint8_t>& Input() {
    // The lambda runs once, on the first call, so every benchmark decodes the same bytes.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::int16_t> pcm(80000);
        std::mt19937 random(1);
        std::normal_distribution<double> noise(0, 800);
        double phase = 0;
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            // The instantaneous frequency glides between 100 and 500 Hz. sin(i / 4000) completes
            // one cycle every 25133 samples, about 3.1 s at 8000 Hz.
            phase += 2 * M_PI * (300 + 200 * std::sin(i / 4000.0)) / 8000.0;
            pcm[i] = static_cast<std::int16_t>(6000 * std::sin(phase) + noise(random));
        }
        g726_state_t* s = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
        // At 24 kbit/s each sample takes 3 bits, so 8 samples fill 3 bytes: 80000 samples give
        // 30000 bytes.
        std::vector<std::uint8_t> out(pcm.size() * 3 / 8);
        const int n = g726_encode(s, out.data(), pcm.data(), static_cast<int>(pcm.size()));
        g726_free(s);
        // Trims the output to whole 3-byte groups, so each group decodes to exactly 8 samples.
        out.resize(static_cast<std::size_t>(n) / 3 * 3);
        return out;
    }();
    return bytes;
}

// The player's form: 300 bytes per call.
void BM_DecodeAudio(benchmark::State& state) {
    const auto& in = Input();
    // 1600 bytes hold the 800 16-bit samples that one 300-byte call yields.
    std::vector<std::uint8_t> out(1600);
    CG72xDecoder decoder;
    std::uint32_t written = 0;
    for (auto _ : state) {
        // Each 300-byte call covers 800 samples, 100 ms at 8000 Hz; 30000 bytes make 100 calls per
        // iteration.
        for (std::size_t at = 0; at + 300 <= in.size(); at += 300) {
            DecodeAudio(&decoder, in.data() + at, 300, out.data(), 1600, &written);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size() / 300 * 800));
}
BENCHMARK(BM_DecodeAudio);

void BM_SpandspDecode(benchmark::State& state) {
    const auto& in = Input();
    std::vector<std::int16_t> out(800);
    // The decoder state carries across iterations, just as CG72xDecoder's does above.
    g726_state_t* s = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    for (auto _ : state) {
        for (std::size_t at = 0; at + 300 <= in.size(); at += 300) {
            g726_decode(s, out.data(), in.data() + at, 300);
            benchmark::DoNotOptimize(out.data());
        }
    }
    g726_free(s);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size() / 300 * 800));
}
BENCHMARK(BM_SpandspDecode);

}  // namespace

BENCHMARK_MAIN();
