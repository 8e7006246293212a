// Live stream ports of the playback SDK: 16 and 64 ports, each a real stream graph (net
// receiver, "H264 Decoder", the video mixing renderer into a window, the ADPCM decode filter and
// the DirectSound renderer) fed through a CStreamInput with a CIF stream from memory at its live
// rate (25 pictures and 25 audio packets a second), pushed by one application thread.
//
// Each port runs with direct delivery on, as a playing port does: the input calls hand whole
// packets to the graph themselves, and the port's stream threads only take what cannot go that
// way. The SDK's own CPU per port is that of the port's three stream threads plus the
// application thread's time inside Input, less the time spent inside the receiver's push
// (netfeed, decoding and drawing) on whichever thread it ran. Its yardstick, measured in the same
// run, is bare libavcodec decoding the same stream (CPU per second of stream); the in-graph time
// behind the pushes is reported too, and the CPU of one bare thread wake (the floor of any hand-off
// between threads on the machine). Counters: `sdk_us_per_port_s`, `decode_us_per_port_s` (bare
// libavcodec), `graph_us_per_port_s`, `sdk_vs_decode` (goal: under 0.05), the wakes of the
// ports' stream threads per packet pushed (`stream_thread_wakes_per_packet`), the copies the SDK
// makes of each packet (`copies_per_packet`) and the load average.
// The idle case opens the ports' streams and pushes nothing: `idle_core_pct_per_port` (goal:
// under 0.05).
#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dx_graph.h"
#include "testing/h264/h264_test_encoder.h"
#include "stream_input.h"
#include "testing/dshow/filter_library.h"
#include "testing/packet_builder.h"
#include "testing/temp_registry.h"
#include "win32/window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 352, kHeight = 288, kFps = 25;
constexpr int kStreamFrames = 250;  // ten seconds, looped
constexpr auto kWindow = std::chrono::seconds(8);

pid_t Tid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// CPU time of any thread of this process, in ns (-1 once it has ended).
std::int64_t ThreadCpuNs(pid_t tid) {
    // The kernel's per-thread CPU clock: what pthread_getcpuclockid gives, built from the id.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1;
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

std::int64_t OwnCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Voluntary context switches of a thread of this process: each is a sleep that a wake ended.
std::int64_t ThreadWakes(pid_t tid) {
    std::int64_t wakes = 0;
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/status";
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file))
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &wakes) == 1) break;
        std::fclose(file);
    }
    return wakes;
}

std::set<pid_t> Tasks() {
    std::set<pid_t> tasks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        tasks.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return tasks;
}

double LoadAverage() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load;
}

// The CIF stream's packets: per frame its video packet and its audio packet (120 ADPCM bytes).
struct Stream {
    std::vector<std::vector<BYTE>> video, audio;
    std::vector<std::vector<std::uint8_t>> units;
};

const Stream& CifStream() {
    static const Stream stream = [] {
        Stream s;
        auto encoder = zkv::h264::testing::Encoder::Open(kWidth, kHeight, kFps);
        if (!encoder) return s;
        for (int n = 0; n < kStreamFrames; ++n) {
            bool key = false;
            s.units.push_back(
                encoder->Encode(zkv::h264::testing::Pattern(kWidth, kHeight, n), &key));
            testing_support::PacketFields fields;
            fields.frame_type = key ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P;
            fields.timestamp = static_cast<std::uint64_t>(n) * 400000;
            fields.width = kWidth;
            fields.height = kHeight;
            fields.sequence = 2 * n;
            s.video.push_back(testing_support::MakePacket(fields, s.units.back()));
            fields.frame_type = ZKV_FRAME_TYPE_AUDIO;
            fields.sequence = 2 * n + 1;
            s.audio.push_back(
                testing_support::MakePacket(fields, testing_support::PayloadBytes(120, n)));
        }
        return s;
    }();
    return stream;
}

// Bytes a second of the stream.
double StreamRate() {
    double bytes = 0;
    for (const auto& packet : CifStream().video) bytes += static_cast<double>(packet.size());
    for (const auto& packet : CifStream().audio) bytes += static_cast<double>(packet.size());
    return bytes / (double{kStreamFrames} / kFps);
}

// Long enough for the video lane's ring (512 KiB) to be written through once: the first touch of
// the rings' pages is a start-up cost, not a steady one.
std::chrono::milliseconds WarmUp() {
    const double seconds = 1.5 * ZKV_RING_DEFAULT_CAPACITY / StreamRate();
    return std::chrono::milliseconds(static_cast<long>(1000 * std::clamp(seconds, 2.0, 30.0)));
}

// Bare libavcodec on the whole stream: CPU ns per second of stream.
double BareDecodeNsPerStreamSecond() {
    const auto decoder = zkv::h264::testing::ReferenceDecoder::Open();
    if (!decoder) return 0;
    const Stream& stream = CifStream();
    const std::int64_t start = OwnCpuNs();
    for (const auto& unit : stream.units) decoder->DecodeOnly(unit.data(), unit.size());
    return static_cast<double>(OwnCpuNs() - start) / (double{kStreamFrames} / kFps);
}

// The floor of any thread hand-off on this machine: CPU ns that a sleeping thread spends per wake
// when another thread wakes it every millisecond (a bare futex through std::atomic), both sides.
double BareWakeNs() {
    constexpr int kWakes = 1000;
    std::atomic<std::uint32_t> turn{0};
    std::atomic<std::int64_t> sleeper_ns{0};
    std::thread sleeper([&] {
        const std::int64_t start = OwnCpuNs();
        for (std::uint32_t n = 1; n <= kWakes; ++n) {
            while (turn.load() < n) turn.wait(turn.load());
        }
        sleeper_ns = OwnCpuNs() - start;
    });
    std::int64_t waker_ns = 0;
    for (int n = 0; n < kWakes; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::int64_t t0 = OwnCpuNs();
        turn.fetch_add(1);
        turn.notify_one();
        waker_ns += OwnCpuNs() - t0;
    }
    sleeper.join();
    return static_cast<double>(sleeper_ns.load() + waker_ns) / kWakes;
}

// The graph's push, timed on the calling feeder thread.
class TimedTarget : public reelkit::IStreamTarget {
  public:
    // Without `graph` the target takes every packet at once: the SDK alone.
    TimedTarget(reelkit::CDXGraph& graph, bool real) : inner_(graph), real_(real) {}
    bool PushAudioFrame(BYTE* packet, LONG size) override { return Push(0, packet, size); }
    bool PushVideoFrame(BYTE* packet, LONG size) override { return Push(1, packet, size); }

    std::atomic<std::int64_t> inside_ns{0};
    std::atomic<std::int64_t> taken[2] = {0, 0};
    std::atomic<pid_t> feeder[2] = {0, 0};

  private:
    bool Push(int lane, BYTE* packet, LONG size) {
        if (!feeder[lane].load(std::memory_order_relaxed)) feeder[lane] = Tid();
        const std::int64_t start = OwnCpuNs();
        const bool ok = !real_ || (lane ? inner_.PushVideoFrame(packet, size)
                                        : inner_.PushAudioFrame(packet, size));
        inside_ns.fetch_add(OwnCpuNs() - start, std::memory_order_relaxed);
        if (ok) taken[lane].fetch_add(1, std::memory_order_relaxed);
        return ok;
    }
    reelkit::CGraphStreamTarget inner_;
    const bool real_;
};

struct Port {
    reelkit::CDXGraph graph;
    HWND window = nullptr;
    std::unique_ptr<TimedTarget> target;
    std::unique_ptr<reelkit::CStreamInput> input;
    std::vector<pid_t> threads;  // the input's three stream threads
    ~Port() {
        graph.Stop();
        if (input) input->Stop();
        graph.Release();
        if (window) DestroyWindow(window);
    }
};

class Filters {
  public:
    Filters() {
        for (const char* path : {ZKV_H264FILTER_LIBRARY, ZKV_NETFEED_LIBRARY, ZKV_VOXFILTER_LIBRARY,
                                 ZKV_CHROMASHIFT_LIBRARY})
            libraries_.push_back(std::make_unique<testing_support::dshow::RegisteredLibrary>(path));
    }
    bool ok() const {
        for (const auto& library : libraries_)
            if (library->result() != S_OK) return false;
        return true;
    }

  private:
    testing_support::TempRegistry registry_;
    std::vector<std::unique_ptr<testing_support::dshow::RegisteredLibrary>> libraries_;
};

// Opens `count` stream ports, with running graphs unless `graphs` is false; false (with a
// reason) on failure.
bool OpenPorts(std::vector<std::unique_ptr<Port>>& ports, int count, std::uint64_t pool,
               bool graphs, std::string* error) {
    auto head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(kWidth, kHeight));
    for (int p = 0; p < count; ++p) {
        auto port = std::make_unique<Port>();
        if (!graphs) {
            ports.push_back(std::move(port));
            continue;
        }
        port->window = platform::CreateSurfaceWindow(kWidth, kHeight);
        if (!port->graph.Create() ||
            !port->graph.BuildStreamGraph(head.data(), static_cast<DWORD>(head.size()), 0) ||
            !port->graph.SetDisplayWindow(port->window) || !port->graph.Run()) {
            *error = "stream graph";
            return false;
        }
        ports.push_back(std::move(port));
    }
    // The stream threads are told apart by starting one port's input at a time, before any
    // packet flows (so no graph starts a thread meanwhile).
    for (auto& port : ports) {
        port->target = std::make_unique<TimedTarget>(port->graph, graphs);
        port->input = std::make_unique<reelkit::CStreamInput>(0);
        const std::set<pid_t> before = Tasks();
        if (!port->input->Start(pool, !graphs || port->graph.IsVideoConnected(),
                                !graphs || port->graph.IsAudioConnected(), port->target.get())) {
            *error = "start";
            return false;
        }
        // Packets go straight to the running graph from the input calls (the port's Play).
        port->input->SetDirectDelivery(true);
        for (const pid_t tid : Tasks())
            if (!before.count(tid)) port->threads.push_back(tid);
        if (port->threads.size() != 3) {
            *error = "stream threads not found";
            return false;
        }
    }
    return true;
}

std::int64_t StreamThreadsCpu(const std::vector<std::unique_ptr<Port>>& ports) {
    std::int64_t total = 0;
    for (const auto& port : ports)
        for (const pid_t tid : port->threads) total += std::max<std::int64_t>(ThreadCpuNs(tid), 0);
    return total;
}

// The demultiplexers' CPU alone: each port's stream thread that never pushed.
std::int64_t DemuxCpu(const std::vector<std::unique_ptr<Port>>& ports) {
    std::int64_t total = 0;
    for (const auto& port : ports)
        for (const pid_t tid : port->threads)
            if (tid != port->target->feeder[0].load() && tid != port->target->feeder[1].load())
                total += std::max<std::int64_t>(ThreadCpuNs(tid), 0);
    return total;
}

std::int64_t StreamThreadWakes(const std::vector<std::unique_ptr<Port>>& ports) {
    std::int64_t total = 0;
    for (const auto& port : ports)
        for (const pid_t tid : port->threads) total += ThreadWakes(tid);
    return total;
}

std::pair<std::uint64_t, std::uint64_t> Copies(const std::vector<std::unique_ptr<Port>>& ports) {
    std::uint64_t packet = 0, copied = 0;
    for (const auto& port : ports) {
        packet += port->input->PacketBytes();
        copied += port->input->CopiedBytes();
    }
    return {packet, copied};
}

std::int64_t InsidePushes(const std::vector<std::unique_ptr<Port>>& ports) {
    std::int64_t total = 0;
    for (const auto& port : ports) total += port->target->inside_ns.load();
    return total;
}

void BM_PlayingStreamPorts(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool graphs = state.range(1) != 0;
    const Stream& stream = CifStream();
    Filters filters;
    if (stream.units.empty() || !filters.ok()) {
        state.SkipWithError("no H.264 encoder or filters");
        return;
    }
    for (auto _ : state) {
        const double load_before = LoadAverage();
        std::vector<std::unique_ptr<Port>> ports;
        std::string error;
        if (!OpenPorts(ports, count, 0, graphs, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // The application: each port's next frame every 40 ms, paced from the start.
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> input_ns{0};
        std::atomic<std::int64_t> pushed{0};
        std::thread app([&] {
            const auto start = Clock::now();
            for (std::int64_t frame = 0; !stop; ++frame) {
                std::this_thread::sleep_until(start +
                                              frame * std::chrono::milliseconds(1000 / kFps));
                const auto n = static_cast<std::size_t>(frame % kStreamFrames);
                const std::int64_t t0 = OwnCpuNs();
                for (auto& port : ports) {
                    port->input->Input(stream.video[n].data(), stream.video[n].size());
                    port->input->Input(stream.audio[n].data(), stream.audio[n].size());
                }
                input_ns.fetch_add(OwnCpuNs() - t0);
                pushed.fetch_add(1);
            }
        });
        std::this_thread::sleep_for(WarmUp());
        const auto wall0 = Clock::now();
        const std::int64_t threads0 = StreamThreadsCpu(ports), inside0 = InsidePushes(ports),
                           input0 = input_ns.load(), pushed0 = pushed.load(),
                           demux0 = DemuxCpu(ports), wakes0 = StreamThreadWakes(ports);
        const auto copies0 = Copies(ports);
        std::int64_t taken0 = 0;
        for (const auto& port : ports) taken0 += port->target->taken[1].load();
        std::this_thread::sleep_for(kWindow);
        const std::int64_t threads1 = StreamThreadsCpu(ports), inside1 = InsidePushes(ports),
                           input1 = input_ns.load(), pushed1 = pushed.load(),
                           demux1 = DemuxCpu(ports), wakes1 = StreamThreadWakes(ports);
        const auto copies1 = Copies(ports);
        std::int64_t taken1 = 0;
        for (const auto& port : ports) taken1 += port->target->taken[1].load();
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        stop = true;
        app.join();
        const double decode_ns = BareDecodeNsPerStreamSecond();
        const double wake_ns = BareWakeNs();
        ports.clear();

        const double sdk =
            static_cast<double>((threads1 - threads0) - (inside1 - inside0) + (input1 - input0)) /
            count / wall;
        const double graph = static_cast<double>(inside1 - inside0) / count / wall;
        state.counters["ports"] = count;
        state.counters["stream_kB_per_s"] = StreamRate() / 1000;
        state.counters["demux_us_per_port_s"] =
            static_cast<double>(demux1 - demux0) / count / wall / 1000;
        state.counters["input_us_per_port_s"] =
            static_cast<double>(input1 - input0) / count / wall / 1000;
        state.counters["sdk_us_per_port_s"] = sdk / 1000;
        state.counters["graph_us_per_port_s"] = graph / 1000;
        state.counters["decode_us_per_port_s"] = decode_ns / 1000;
        state.counters["sdk_vs_decode"] = decode_ns > 0 ? sdk / decode_ns : 0;
        // The SDK's cost per packet (50 a second) in bare thread wakes.
        state.counters["wake_us"] = wake_ns / 1000;
        state.counters["sdk_wakes_per_packet"] = sdk / (2.0 * kFps) / wake_ns;
        state.counters["sdk_vs_graph"] = graph > 0 ? sdk / graph : 0;
        // Wakes of the ports' own stream threads per packet pushed, and copies of each packet
        // made inside the SDK (bytes copied over bytes of whole packets).
        const double packets_in = 2.0 * static_cast<double>(pushed1 - pushed0) * count;
        state.counters["stream_thread_wakes_per_packet"] =
            packets_in > 0 ? static_cast<double>(wakes1 - wakes0) / packets_in : 0;
        const double packet_bytes = static_cast<double>(copies1.first - copies0.first);
        state.counters["copies_per_packet"] =
            packet_bytes > 0 ? static_cast<double>(copies1.second - copies0.second) / packet_bytes
                             : 0;
        // Pictures the receivers took against those pushed in the window: below 1 when the
        // machine could not keep up.
        state.counters["pictures_taken_ratio"] =
            static_cast<double>(taken1 - taken0) / static_cast<double>((pushed1 - pushed0) * count);
        state.counters["load_before"] = load_before;
        state.counters["load_after"] = LoadAverage();
    }
}

// Open stream ports that are given nothing: the feeders woken (pool 0) or still waiting for
// their first wake (pool 1 MiB).
void BM_IdleStreamPorts(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::uint64_t pool = static_cast<std::uint64_t>(state.range(1));
    Filters filters;
    if (!filters.ok()) {
        state.SkipWithError("no filters");
        return;
    }
    for (auto _ : state) {
        std::vector<std::unique_ptr<Port>> ports;
        std::string error;
        if (!OpenPorts(ports, count, pool, true, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto wall0 = Clock::now();
        const std::int64_t threads0 = StreamThreadsCpu(ports);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const std::int64_t threads1 = StreamThreadsCpu(ports);
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        ports.clear();
        state.counters["ports"] = count;
        state.counters["idle_core_pct_per_port"] =
            100.0 * static_cast<double>(threads1 - threads0) / 1e9 / wall / count;
        state.counters["load"] = LoadAverage();
    }
}

}  // namespace

BENCHMARK(BM_PlayingStreamPorts)
    ->Args({16, 1})
    ->Args({64, 1})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleStreamPorts)
    ->Args({16, 0})
    ->Args({16, 1 << 20})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
