// The recording store's write path for 64 channels: 16 writers (one streaming thread each, as
// each writer in a capture graph has its own) of four channels. Samples in the stream relay's
// form at the card's rate (1 Mbit/s video in 25 frames a second, a key frame a second, 3000
// bytes of audio a second), written into a fresh folder.
//
// The stores run as recording does, their syncer threads putting the data on the disk at least
// once a second.
// - BM_SaturationAgainstRawWrite: every writer stores its samples as fast as it can; in the same
//   iteration, the same bytes go through plain sequential write() calls (one per sample, one file
//   per channel) into the same folder. Reports both rates and store / raw. Run with the store's
//   sync period of a second, and of 10 ms: at the saturated rate (some hundred times the card's)
//   that syncs each file about once for every second of recording it holds, as real time does,
//   so the syncs' cost shows within the short run.
// - BM_RealRate: the writers pace their samples at 25 frames a second for a few seconds; the
//   samples of a frame whose writes take longer than the capture filter's four buffers of frames
//   count as lost (a sync that held up the streaming thread would show here).
// - BM_SyncPolicy: as the saturation run with each sample also synced to the disk before its
//   write returns, against the default policy (one write a sample, synced in the background) in
//   the same iteration: the cost of syncing on the streaming thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recording_store.h"
#include "zkv/file_writer.h"
#include "zkv/packet_reader.h"
#include "zkv/stream_relay.h"

namespace {

constexpr int kWriters = 16;
constexpr int kChannels = 4;
constexpr int kFps = 25;
constexpr std::uint32_t kKeyBytes = 20000;
constexpr std::uint32_t kPBytes = 4500;  // with the key frame: about 1 Mbit/s
constexpr std::uint32_t kAudioBytes = 120;
// Samples the capture filter's pool holds (its allocator's buffers): a write that ends later
// than this many frames after its frame was due would have cost the capture filter a sample.
constexpr int kPoolFrames = 4;

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

class BenchHost : public recsink::StoreHost {
  public:
    explicit BenchHost(LONG number) : number_(number) {}
    HRESULT GetStreamInfo(int, ZKV_STREAM_INFO* info) override {
        *info = ZKV_STREAM_INFO{352, 288, 12, ZKV_FOURCC_H264, 1024000, 3000, 1500, 1, 16};
        return S_OK;
    }
    LONG UINumber() override { return number_; }
    void ReportFailure(int, HRESULT) override { ++failures; }
    void ReportGone(int, HRESULT) override { ++failures; }
    std::atomic<int> failures{0};

  private:
    LONG number_;
};

// One second of a channel's samples, in the relay's form.
std::vector<std::vector<BYTE>> MakeSamples(std::uint32_t channel) {
    std::vector<std::vector<BYTE>> samples;
    for (int f = 0; f < kFps; ++f) {
        const std::uint32_t video = f == 0 ? kKeyBytes : kPBytes;
        std::vector<BYTE> bytes(2 * ZKV_CHANNEL_FRAME_HEADER_SIZE + video + kAudioBytes, 0x5A);
        ZKV_CHANNEL_FRAME_HEADER h{};
        h.frame.magic = ZKV_FRAME_MAGIC;
        h.frame.frame_type = f == 0 ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P;
        h.frame.timestamp = 400000ull * (f + 1);
        h.frame.payload_length = video;
        h.channel = channel;
        zkv::StoreRecord(bytes.data(), h);
        h.frame.frame_type = ZKV_FRAME_TYPE_AUDIO;
        h.frame.payload_length = kAudioBytes;
        zkv::StoreRecord(bytes.data() + ZKV_CHANNEL_FRAME_HEADER_SIZE + video, h);
        samples.push_back(std::move(bytes));
    }
    return samples;
}

const std::vector<std::vector<std::vector<BYTE>>>& Samples() {
    static const auto samples = [] {
        std::vector<std::vector<std::vector<BYTE>>> all;
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) all.push_back(MakeSamples(ch));
        return all;
    }();
    return samples;
}

// The bytes the store writes for one sample: the two packets without the channel fields.
std::vector<BYTE> StoredBytes(const std::vector<BYTE>& sample) {
    std::vector<BYTE> out;
    const auto hv = zkv::LoadRecord<ZKV_CHANNEL_FRAME_HEADER>(sample.data());
    const BYTE* audio = sample.data() + ZKV_CHANNEL_FRAME_HEADER_SIZE + hv.frame.payload_length;
    const auto ha = zkv::LoadRecord<ZKV_CHANNEL_FRAME_HEADER>(audio);
    out.insert(out.end(), sample.data(), sample.data() + ZKV_FRAME_HEADER_SIZE);
    out.insert(out.end(), sample.data() + ZKV_CHANNEL_FRAME_HEADER_SIZE, audio);
    out.insert(out.end(), audio, audio + ZKV_FRAME_HEADER_SIZE);
    out.insert(out.end(), audio + ZKV_CHANNEL_FRAME_HEADER_SIZE,
               audio + ZKV_CHANNEL_FRAME_HEADER_SIZE + ha.frame.payload_length);
    return out;
}

class Folder {
  public:
    Folder() {
        const char* base = std::getenv("ZKV_BENCH_DIR");
        path_ =
            std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
            ("zkv-recsink-bench-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
        std::filesystem::create_directories(path_);
        setenv(kRecordingFolderVariable, path_.string().c_str(), 1);
    }
    ~Folder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    static inline int next_ = 0;
    std::filesystem::path path_;
};

// Each of kWriters threads writes `seconds` seconds of its four channels; returns the seconds
// taken (closing the files excluded) and the bytes written.
struct Run {
    double seconds = 0;
    double cpu_seconds = 0;  // of the whole process while it ran
    std::uint64_t bytes = 0;
    int late = 0;
    double worst_ms = 0;
    std::uint64_t syncs = 0;  // periodic ones, while the samples were written
};

Run StoreRun(int seconds, recsink::FlushPolicy policy, bool paced,
             DWORD sync_period_ms = platform::kSyncPeriodMs) {
    Folder folder;
    std::vector<std::unique_ptr<BenchHost>> hosts;
    std::vector<std::unique_ptr<recsink::RecordingStore>> stores;
    for (int w = 0; w < kWriters; ++w) {
        hosts.push_back(std::make_unique<BenchHost>(w));
        stores.push_back(
            std::make_unique<recsink::RecordingStore>(*hosts.back(), policy, sync_period_ms));
    }
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<int> late{0};
    std::atomic<std::int64_t> worst_us{0};
    const double cpu_start = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            std::uint64_t mine = 0;
            const auto period = std::chrono::microseconds(1000000 / kFps);
            for (int frame = 0; frame < seconds * kFps; ++frame) {
                const auto due = start + frame * period;
                if (paced) std::this_thread::sleep_until(due);
                const auto frame_start = std::chrono::steady_clock::now();
                for (int ch = 0; ch < kChannels; ++ch) {
                    const auto& sample = Samples()[ch][frame % kFps];
                    const auto t0 = std::chrono::steady_clock::now();
                    stores[w]->WriteSample(sample.data(), static_cast<LONG>(sample.size()));
                    const auto t1 = std::chrono::steady_clock::now();
                    const auto us =
                        std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
                    std::int64_t seen = worst_us;
                    while (us > seen && !worst_us.compare_exchange_weak(seen, us)) {
                    }
                    mine += sample.size() - 8;
                }
                // The frame's writes outlasting the pool's slack would cost the capture filter
                // samples (a thread the machine did not schedule in time is not the store's doing).
                if (paced && std::chrono::steady_clock::now() - frame_start > kPoolFrames * period)
                    late += kChannels;
            }
            bytes += mine;
        });
    for (auto& t : threads) t.join();
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_seconds = CpuSeconds() - cpu_start;
    run.bytes = bytes;
    run.late = late;
    run.worst_ms = worst_us / 1000.0;
    for (const auto& store : stores) run.syncs += store->Syncs();
    stores.clear();  // closing (and syncing) the files is not part of the write path
    return run;
}

Run RawRun(int seconds) {
    Folder folder;
    // The stored bytes of each sample, prepared beforehand: only the writes are timed.
    std::vector<std::vector<std::vector<BYTE>>> stored(kChannels);
    for (int ch = 0; ch < kChannels; ++ch)
        for (const auto& s : Samples()[ch]) stored[ch].push_back(StoredBytes(s));
    std::atomic<std::uint64_t> bytes{0};
    const double cpu_start = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            int fds[kChannels];
            for (int ch = 0; ch < kChannels; ++ch) {
                const std::string name =
                    (folder.path() / ("raw" + std::to_string(w) + "_" + std::to_string(ch)))
                        .string();
                fds[ch] = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                static const BYTE header[ZKV_FILE_HEADER_SIZE] = {};
                if (::write(fds[ch], header, sizeof header) < 0) std::abort();
            }
            std::uint64_t mine = 0;
            for (int frame = 0; frame < seconds * kFps; ++frame)
                for (int ch = 0; ch < kChannels; ++ch) {
                    const auto& b = stored[ch][frame % kFps];
                    if (::write(fds[ch], b.data(), b.size()) != static_cast<ssize_t>(b.size()))
                        std::abort();
                    mine += b.size();
                }
            bytes += mine;
            for (int fd : fds) ::close(fd);
        });
    for (auto& t : threads) t.join();
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_seconds = CpuSeconds() - cpu_start;
    run.bytes = bytes;
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The machine is shared: each iteration pairs a raw run with a store run, and the figures are the
// medians over the pairs, of the wall-clock rates and of the CPU time per byte (the better guide
// when other work competes for the cores).
void BM_SaturationAgainstRawWrite(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const auto sync_period_ms = static_cast<DWORD>(state.range(1));
    std::uint64_t syncs = 0;
    std::vector<double> store_rate, raw_rate, wall_ratio, cpu_ratio;
    bool raw_first = true;
    for (auto _ : state) {
        // Alternating which goes first, so neither always finds the other's pages in the cache.
        Run raw, store;
        if (raw_first) raw = RawRun(seconds);
        store = StoreRun(seconds, recsink::FlushPolicy::kBackgroundSync, false, sync_period_ms);
        syncs += store.syncs;
        if (!raw_first) raw = RawRun(seconds);
        raw_first = !raw_first;
        raw_rate.push_back(raw.bytes / raw.seconds);
        store_rate.push_back(store.bytes / store.seconds);
        wall_ratio.push_back(store_rate.back() / raw_rate.back());
        cpu_ratio.push_back((raw.cpu_seconds / raw.bytes) / (store.cpu_seconds / store.bytes));
        state.SetIterationTime(store.seconds);
    }
    state.counters["store_MBps"] = Median(store_rate) / 1e6;
    state.counters["raw_write_MBps"] = Median(raw_rate) / 1e6;
    state.counters["store_vs_raw"] = Median(wall_ratio);
    state.counters["store_vs_raw_cpu"] = Median(cpu_ratio);
    state.counters["syncs_per_run"] = static_cast<double>(syncs) / state.iterations();
}
BENCHMARK(BM_SaturationAgainstRawWrite)
    ->Args({20, platform::kSyncPeriodMs})
    ->Args({20, 10})
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RealRate(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    int late = 0;
    double worst = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const Run run = StoreRun(seconds, recsink::FlushPolicy::kBackgroundSync, true);
        late += run.late;
        worst = std::max(worst, run.worst_ms);
        bytes += run.bytes;
        state.SetIterationTime(run.seconds);
    }
    state.counters["samples"] =
        static_cast<double>(state.iterations()) * seconds * kFps * kWriters * kChannels;
    state.counters["lost_samples"] = late;
    state.counters["worst_write_ms"] = worst;
    state.counters["MBps"] = bytes / 1e6 / (state.iterations() * seconds);
}
BENCHMARK(BM_RealRate)->Arg(3)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SyncPolicy(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    double sync_rate = 0, write_rate = 0, sync_us = 0;
    for (auto _ : state) {
        const Run written = StoreRun(seconds, recsink::FlushPolicy::kBackgroundSync, false);
        const Run synced = StoreRun(seconds, recsink::FlushPolicy::kSyncEachSample, false);
        write_rate += written.bytes / written.seconds;
        sync_rate += synced.bytes / synced.seconds;
        sync_us += synced.seconds * 1e6 / (seconds * kFps * kChannels);  // per sample of a writer
        state.SetIterationTime(synced.seconds);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["write_MBps"] = write_rate / n / 1e6;
    state.counters["sync_MBps"] = sync_rate / n / 1e6;
    state.counters["sync_vs_write"] = sync_rate / write_rate;
    state.counters["sync_us_per_sample"] = sync_us / n;
}
BENCHMARK(BM_SyncPolicy)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
