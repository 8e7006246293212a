// Capture records through CAP_OnCaptureNew to the stream callback: the cost of real-time
// capture at 4, 16 and 64 channels, the bandwidth at saturation beside memcpy of the same bytes,
// and the push-to-callback latency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine_realtime.h"
#include "zkv/capture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace engine_realtime;

struct Sink {
    Delivered delivered;
    std::atomic<bool> measure_latency{false};
    std::vector<double> latencies_us;  // written by the delivery thread only
};
Sink g_sink;

int Callback(int channel, std::uint8_t* packet, int length, int type, void* user) {
    auto* sink = static_cast<Sink*>(user);
    if (sink->measure_latency.load(std::memory_order_relaxed) && type == ZKV_FRAME_TYPE_P) {
        std::int64_t sent = 0;
        std::memcpy(&sent, packet + ZKV_FRAME_HEADER_SIZE, sizeof(sent));
        const auto now = Clock::now().time_since_epoch().count();
        sink->latencies_us.push_back(static_cast<double>(now - sent) / 1000.0);
    }
    return CountDelivered(channel, packet, length, type, &sink->delivered);
}

void StartCapture(int channels) {
    static bool registered = false;
    if (!registered) {
        CAP_RegisterStreamDirectReadCallback(&Callback, &g_sink);
        registered = true;
    }
    StartChannels(channels);
}

void WaitDelivered(std::uint64_t target) {
    engine_realtime::WaitDelivered(g_sink.delivered, target);
}

// One second of content of every channel, pushed as fast as the reader threads would hand it
// over, then drained. Process CPU time per iteration over 1 s is the share of one core.
void BM_RealTimeSecond(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const std::uint64_t before = g_sink.delivered.blocks.load();
    StartCapture(channels);
    WaitDelivered(before + channels);  // the stream headers
    for (auto _ : state) PushOneSecond(g_sink.delivered, channels);
    state.SetBytesProcessed(state.iterations() * OneSecond().bytes * channels);
    state.counters["records"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 2 * kFramesPerSecond * channels,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RealTimeSecond)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Saturation: one reader thread pushes without pause, keeping at most a few hundred blocks in
// flight so that no queue reaches its limit; bytes per second delivered.
void BM_Saturation(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const std::uint64_t before = g_sink.delivered.blocks.load();
    StartCapture(channels);
    WaitDelivered(before + channels);  // the stream headers
    const Second& second = OneSecond();
    std::uint64_t pushed_blocks = g_sink.delivered.blocks.load();
    const std::uint64_t bytes_before = g_sink.delivered.bytes.load();
    const std::uint64_t window = 200ull * channels;
    for (auto _ : state) {
        for (const auto& record : second.records) {
            for (int c = 0; c < channels; ++c) {
                while (pushed_blocks - g_sink.delivered.blocks.load(std::memory_order_acquire) >
                       window)
                    std::this_thread::yield();
                CAP_OnCaptureNew(c, AsRecord(record));
                pushed_blocks += 2;
            }
        }
    }
    WaitDelivered(pushed_blocks);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(g_sink.delivered.bytes.load() - bytes_before));
    state.counters["records"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFramesPerSecond * channels,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Saturation)->Arg(4)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first yardstick: memcpy of the same record bytes into one buffer, which stays in cache.
void BM_MemcpySameBytes(benchmark::State& state) {
    const Second& second = OneSecond();
    std::vector<std::uint8_t> target(kKeyBytes + 1024);
    for (auto _ : state) {
        for (const auto& record : second.records) {
            std::memcpy(target.data(), record.data(), record.size());
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * second.bytes);
}
BENCHMARK(BM_MemcpySameBytes);

// The fair yardstick: memcpy of the same bytes into buffers of the packets' sizes, one buffer
// per packet of one second of content of every channel, as the engine copies each part out of
// the record into a block of its own. Bytes counted as the callback counts them.
void BM_MemcpyPacketBuffers(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const Second& second = OneSecond();
    struct Copy {
        const std::uint8_t* from;
        std::size_t length;
        std::vector<std::uint8_t> to;
    };
    std::vector<Copy> copies;
    std::size_t bytes = 0;
    for (int c = 0; c < channels; ++c) {
        for (const auto& record : second.records) {
            const auto* r = AsRecord(record);
            const std::size_t video = r->video_length;
            const std::size_t audio = r->audio_length;
            copies.push_back({record.data() + ZKV_CAPTURE_RECORD_SIZE, video,
                              std::vector<std::uint8_t>(ZKV_FRAME_HEADER_SIZE + video + 8)});
            copies.push_back({record.data() + r->audio_offset, audio,
                              std::vector<std::uint8_t>(ZKV_FRAME_HEADER_SIZE + audio)});
            bytes += 2 * ZKV_FRAME_HEADER_SIZE + video + audio;
        }
    }
    for (auto _ : state) {
        for (Copy& copy : copies) {
            std::memcpy(copy.to.data() + ZKV_FRAME_HEADER_SIZE, copy.from, copy.length);
            benchmark::DoNotOptimize(copy.to.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyPacketBuffers)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// Push-to-callback latency of P frames at the real-time rate (not saturated): p50 and p99.
void BM_Latency(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const std::uint64_t before = g_sink.delivered.blocks.load();
    StartCapture(channels);
    WaitDelivered(before + channels);  // the stream headers
    auto key = MakeRecord(true, 1);
    auto p = MakeRecord(false, 2);
    const std::uint64_t keyed = g_sink.delivered.blocks.load() + 2ull * channels;
    for (int c = 0; c < channels; ++c) CAP_OnCaptureNew(c, AsRecord(key));
    WaitDelivered(keyed);
    g_sink.latencies_us.clear();
    g_sink.latencies_us.reserve(1 << 16);
    g_sink.measure_latency.store(true);
    const auto period = std::chrono::microseconds(1'000'000 / (kFramesPerSecond * channels));
    std::uint64_t pushed = g_sink.delivered.blocks.load();
    for (auto _ : state) {
        auto next = Clock::now();
        for (int f = 0; f < kFramesPerSecond; ++f) {  // one second of content
            for (int c = 0; c < channels; ++c) {
                std::this_thread::sleep_until(next);
                next += period;
                const std::int64_t now = Clock::now().time_since_epoch().count();
                std::memcpy(p.data() + ZKV_CAPTURE_RECORD_SIZE, &now, sizeof(now));
                CAP_OnCaptureNew(c, AsRecord(p));
                pushed += 2;
            }
        }
    }
    WaitDelivered(pushed);
    g_sink.measure_latency.store(false);
    auto& l = g_sink.latencies_us;
    std::sort(l.begin(), l.end());
    if (!l.empty()) {
        state.counters["p50_us"] = l[l.size() / 2];
        state.counters["p99_us"] = l[l.size() * 99 / 100];
        state.counters["max_us"] = l.back();
    }
}
BENCHMARK(BM_Latency)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
