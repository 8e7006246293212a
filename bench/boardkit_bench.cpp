// The whole board SDK path in real time, as an application drives it through the exports:
// sixteen simulated boards booted by ZKV_InitDSPs (firmware beside the library, a registry of its
// own), all 64 channels opened and capturing as the boot leaves them (CIF PAL at 25 frames, video
// and audio, raw preview mode without preview windows), and one stream callback that counts
// packets and bytes per channel and per frame type. Once every channel has delivered its first
// key frame (so the encoder's loops are made), the process CPU time over several seconds is split
// into the boards' own share (cardsim::CpuSeconds: the boards' streaming threads, which run their
// encoders) and the kit's (the reader threads, the capture engine's packetiser and delivery
// thread, the forwarder and the callback). Reads are completed on the board's thread, so the
// platform's completion work done there (copying the block into the reader's buffer, signalling
// its event) counts as the board's; the card's work on the kit's threads (its requests, starting
// a read) counts as the kit's. The benchmark's own thread, which only sleeps and watches the
// scheduler during the span, is left out of the kit's figure and shown apart
// (bench_thread_cpu_percent); the capture engine's delivery thread, with the forwarder and the
// callback it runs, is shown apart too (delivery_thread_cpu_percent, part of the kit's figure).
//
// The yardstick, measured first in the same process before any board is opened: the capture
// engine alone carrying the same 64 channels in its real-time case (capture_bench's
// BM_RealTimeSecond: one second of content of every channel pushed through CAP_OnCaptureNew as
// fast as the reader threads would hand it over, then drained), as a share of one core
// (engine_alone_cpu_percent); kit_to_engine and boards_to_engine are the kit's and the boards'
// figures over it. context_switches_per_second counts the whole process's over the span (the
// boards' threads too): on a virtual machine each costs tens of microseconds of CPU; of those,
// read_wakes_per_second are the boards' threads woken by a new read (a read that comes while a
// board waits for its next frame slot leaves it asleep).
//
// Losses over the measured span, which the boards' streaming switch opens and closes with the
// kit drained on both sides, so every figure compares like with like:
//   reader_late     frames a board produced that no read took: the kit's reader came late;
//   board_late      frames a board itself came too late to make while a read was pending (its
//                   own thread was held up: a loaded machine);
//   engine_missed   records the boards delivered that the capture engine did not count;
//   video_lost      records the boards delivered without a video packet at the callback (every
//                   record carries one video frame, and each gives one packet);
//   audio_lost      audio packets due less audio packets received: a record's audio of L bytes
//                   gives one packet when L < 480, else ceil(L / 480) pieces, so the 120 bytes of
//                   a PAL frame give one;
//   sequence_gaps   packet numbers the engine gave that never reached the callback;
//   queue_overflows "[WDM]packet queue overflow" lines (each frees a whole channel queue);
//   silent_channels channels without a record in the span.
// max_oversleep_ms is the longest the benchmark's own thread was woken late from a 20 ms sleep
// during the span: on a machine loaded beyond its cores, threads are held up for tens or hundreds
// of milliseconds, and a board's 40 ms frame slot is then missed by the board or by the reader.
// Goal: all zero.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "engine_realtime.h"
#include "testing/temp_registry.h"
#include "win32/debug.h"
#include "zkv/boardkit.h"

namespace {

constexpr int kBoards = 16;
constexpr int kChannels = kBoards * ZKV_CHANNELS_PER_BOARD;
// G.726 at 24 kbit/s is 3000 bytes a second: 120 bytes in each of PAL's 25 frames.
constexpr std::uint64_t kAudioBytesPerRecord = 3000 / 25;

// The packet kinds counted apart.
enum Kind { kHeader, kKey, kP, kB, kAudio, kMotion, kOther, kKinds };

Kind KindOf(int packet_type) {
    switch (packet_type) {
        case ZKV_FRAME_TYPE_FILE_HEADER:
            return kHeader;
        case ZKV_FRAME_TYPE_I:
            return kKey;
        case ZKV_FRAME_TYPE_P:
            return kP;
        case ZKV_FRAME_TYPE_B:
            return kB;
        case ZKV_FRAME_TYPE_AUDIO:
            return kAudio;
        case ZKV_FRAME_TYPE_MOTION:
            return kMotion;
        default:
            return kOther;
    }
}

// One channel's counts. Written by the delivery thread alone, read by the benchmark's thread.
struct ChannelCounts {
    std::array<std::atomic<std::uint64_t>, kKinds> packets{};
    std::array<std::atomic<std::uint64_t>, kKinds> bytes{};
    std::atomic<std::uint64_t> sequence_gaps{0};
    // The delivery thread's own: the last packet number seen since the stream header.
    bool numbered = false;
    std::uint64_t last_sequence = 0;
};

struct Counts {
    std::array<ChannelCounts, kChannels> channels;
    std::atomic<std::uint64_t> stray{0};  // packets of a channel number outside 0 to 63
    std::atomic<std::uint64_t> total{0};
    // The CPU clock of the thread that runs the callback: the capture engine's delivery thread.
    std::atomic<bool> delivery_clock_known{false};
    clockid_t delivery_clock{};
};

void Bump(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1) {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

// The application's callback: counts, and follows each channel's packet numbers.
int CountPacket(int channel, std::uint8_t* packet, int length, int packet_type, void* user) {
    auto* counts = static_cast<Counts*>(user);
    if (!counts->delivery_clock_known.load(std::memory_order_relaxed) &&
        pthread_getcpuclockid(pthread_self(), &counts->delivery_clock) == 0)
        counts->delivery_clock_known.store(true, std::memory_order_release);
    Bump(counts->total);
    if (channel < 0 || channel >= kChannels || length < 0) {
        Bump(counts->stray);
        return 0;
    }
    ChannelCounts& c = counts->channels[static_cast<std::size_t>(channel)];
    const Kind kind = KindOf(packet_type);
    Bump(c.packets[kind]);
    Bump(c.bytes[kind], static_cast<std::uint64_t>(length));
    if (kind == kHeader) {
        // The numbers behind a stream header skip those of the blocks refused before its key
        // frame: follow them from the first packet delivered.
    } else if (kind != kMotion && length >= ZKV_FRAME_HEADER_SIZE) {
        std::uint64_t sequence = 0;
        std::memcpy(&sequence, packet + offsetof(ZKV_FRAME_HEADER, sequence), sizeof sequence);
        if (c.numbered && sequence > c.last_sequence + 1)
            Bump(c.sequence_gaps, sequence - c.last_sequence - 1);
        c.numbered = true;
        c.last_sequence = sequence;
    }
    return 0;
}

std::atomic<std::uint64_t> g_overflows{0};

void CountDebugLine(std::string_view text) {
    if (text == "[WDM]packet queue overflow\n") g_overflows.fetch_add(1);
}

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

double ThisThreadCpuSeconds() {
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

double DeliveryThreadCpuSeconds(const Counts& counts) {
    return counts.delivery_clock_known.load(std::memory_order_acquire)
               ? CpuSeconds(counts.delivery_clock)
               : 0;
}

// Voluntary and involuntary context switches of every thread of the process so far.
double ProcessContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// The yardstick: the capture engine alone in its real-time case on the same 64 channels, with a
// callback of its own, before any board is opened. Leaves the channels stopped and no callback
// registered. Process CPU per second of content, in percent of one core.
double EngineAloneCpuPercent(int seconds_of_content) {
    engine_realtime::Delivered delivered;
    CAP_RegisterStreamDirectReadCallback(engine_realtime::CountDelivered, &delivered);
    engine_realtime::StartChannels(kChannels);
    engine_realtime::WaitDelivered(delivered, kChannels);  // the stream headers
    const double cpu0 = ProcessCpuSeconds();
    for (int s = 0; s < seconds_of_content; ++s)
        engine_realtime::PushOneSecond(delivered, kChannels);
    const double cpu = ProcessCpuSeconds() - cpu0;
    for (int c = 0; c < kChannels; ++c) CAP_StopVideoCapture(c);
    CAP_RegisterStreamDirectReadCallback(nullptr, nullptr);
    return 100.0 * cpu / seconds_of_content;
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one_minute = 0;
    in >> one_minute;
    return one_minute;
}

// What the boards, the engine and the callback had counted at one moment.
struct Snapshot {
    std::array<std::uint64_t, kChannels> records{};
    std::array<std::uint64_t, kChannels> engine_video{};
    std::array<std::array<std::uint64_t, kKinds>, kChannels> packets{};
    std::uint64_t bytes = 0;
    std::uint64_t board_dropped = 0;
    std::uint64_t board_late = 0;
    std::uint64_t sequence_gaps = 0;
    std::uint64_t overflows = 0;
    std::uint64_t blocks = 0;
    std::uint64_t read_wakes = 0;
};

Snapshot Take(const Counts& counts, const std::vector<ZKV_CHANNEL_HANDLE>& handles) {
    Snapshot s;
    for (int b = 0; b < kBoards; ++b) {
        const cardsim::StreamStats board = cardsim::StreamStatistics(b);
        s.blocks += board.blocks;
        s.read_wakes += board.read_wakes;
        for (int k = 0; k < ZKV_CHANNELS_PER_BOARD; ++k) {
            s.records[static_cast<std::size_t>(b * 4 + k)] = board.records[k];
            s.board_dropped += board.dropped[k];
            s.board_late += board.late[k];
        }
    }
    for (std::size_t n = 0; n < kChannels; ++n) {
        ZKV_FRAMES_STATISTICS stats{};
        ZKV_GetFramesStatistics(handles[n], &stats);
        s.engine_video[n] = stats.video_frames;
        const ChannelCounts& c = counts.channels[n];
        for (int k = 0; k < kKinds; ++k) {
            s.packets[n][static_cast<std::size_t>(k)] = c.packets[static_cast<std::size_t>(k)];
            s.bytes += c.bytes[static_cast<std::size_t>(k)];
        }
        s.sequence_gaps += c.sequence_gaps;
    }
    s.overflows = g_overflows;
    return s;
}

// Turns every board's streaming off and waits until the boards and the kit are still: no block
// and no packet for a while. False when they do not settle.
bool PauseAndDrain(const Counts& counts) {
    for (int b = 0; b < kBoards; ++b) cardsim::SetAutoStream(b, false);
    auto blocks = [] {
        std::uint64_t n = 0;
        for (int b = 0; b < kBoards; ++b) n += cardsim::StreamStatistics(b).blocks;
        return n;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::uint64_t last_packets = counts.total, last_blocks = blocks();
    int quiet = 0;
    while (quiet < 5) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::uint64_t packets = counts.total, now_blocks = blocks();
        quiet = packets == last_packets && now_blocks == last_blocks ? quiet + 1 : 0;
        last_packets = packets;
        last_blocks = now_blocks;
    }
    return true;
}

void Resume() {
    for (int b = 0; b < kBoards; ++b) cardsim::SetAutoStream(b, true);
}

// Sleeps for `span` in steps of 20 ms; returns the longest a step overran, in milliseconds: how
// late a thread of this process that wants to run can be woken on this machine just now.
double SleepWatchingTheScheduler(std::chrono::steady_clock::duration span) {
    constexpr auto kStep = std::chrono::milliseconds(20);
    const auto end = std::chrono::steady_clock::now() + span;
    double worst = 0;
    for (auto now = std::chrono::steady_clock::now(); now < end;) {
        std::this_thread::sleep_for(kStep);
        const auto woke = std::chrono::steady_clock::now();
        worst =
            std::max(worst, std::chrono::duration<double, std::milli>(woke - now - kStep).count());
        now = woke;
    }
    return worst;
}

// Packets that a record's audio of `length` bytes gives.
std::uint64_t AudioPieces(std::uint64_t length) {
    if (length < ZKV_AUDIO_PIECE_SIZE) return 1;
    return (length + ZKV_AUDIO_PIECE_SIZE - 1) / ZKV_AUDIO_PIECE_SIZE;
}

// The application's side, taken down in reverse order whatever happens.
class Session {
  public:
    Session() {
        previous_sink_ = platform::SetDebugSink(CountDebugLine);
        cardsim::ResetAll();
        cardsim::SetBoardCount(kBoards);
    }
    ~Session() {
        for (ZKV_CHANNEL_HANDLE h : handles_) {
            ZKV_StopVideoCapture(h);
            ZKV_ChannelClose(h);
        }
        ZKV_DeInitDSPs();
        ZKV_RegisterStreamDirectReadCallback(nullptr, nullptr);
        cardsim::ResetAll();
        platform::SetDebugSink(previous_sink_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::vector<ZKV_CHANNEL_HANDLE>& handles() { return handles_; }

  private:
    testing_support::TempRegistry registry_;
    platform::DebugSink previous_sink_;
    std::vector<ZKV_CHANNEL_HANDLE> handles_;
};

void AllChannelsCapturing(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const double engine_alone = EngineAloneCpuPercent(10);
    auto counts = std::make_unique<Counts>();
    Session session;
    std::vector<ZKV_CHANNEL_HANDLE>& handles = session.handles();

    ZKV_SetDefaultVideoStandard(ZKV_STANDARD_PAL);
    ZKV_SetPreviewMode(ZKV_PREVIEW_RAW);
    if (ZKV_InitDSPs() != kChannels) {
        state.SkipWithError("ZKV_InitDSPs did not bring up 64 channels");
        return;
    }
    ZKV_RegisterStreamDirectReadCallback(CountPacket, counts.get());
    for (unsigned n = 0; n < kChannels; ++n) {
        ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(n);
        if (h == ZKV_NO_CHANNEL) {
            state.SkipWithError("ZKV_ChannelOpen failed");
            return;
        }
        handles.push_back(h);
    }
    for (ZKV_CHANNEL_HANDLE h : handles)
        if (ZKV_StartVideoCapture(h) != ZKV_OK) {
            state.SkipWithError("ZKV_StartVideoCapture failed");
            return;
        }

    // Warm-up: every channel has delivered a key frame, so every loop is encoded.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    for (const ChannelCounts& c : counts->channels)
        while (c.packets[kKey] == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                state.SkipWithError("a channel delivered no key frame");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

    if (!PauseAndDrain(*counts)) {
        state.SkipWithError("the stream did not settle");
        return;
    }
    const Snapshot before = Take(*counts, handles);
    const double load_before = LoadAverage();
    Resume();
    const double cpu0 = ProcessCpuSeconds();
    const double board0 = cardsim::CpuSeconds();
    const double bench0 = ThisThreadCpuSeconds();
    const double delivery0 = DeliveryThreadCpuSeconds(*counts);
    const double switches0 = ProcessContextSwitches();
    const auto t0 = std::chrono::steady_clock::now();
    double oversleep_ms = 0;
    for (auto _ : state) oversleep_ms = SleepWatchingTheScheduler(std::chrono::seconds(seconds));
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double board = cardsim::CpuSeconds() - board0;
    const double bench = ThisThreadCpuSeconds() - bench0;
    const double delivery = DeliveryThreadCpuSeconds(*counts) - delivery0;
    const double switches = ProcessContextSwitches() - switches0;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double load_after = LoadAverage();
    if (!PauseAndDrain(*counts)) {
        state.SkipWithError("the stream did not settle");
        return;
    }
    const Snapshot after = Take(*counts, handles);

    std::uint64_t records = 0, engine_missed = 0, video_lost = 0, audio_lost = 0, packets = 0;
    std::uint64_t video_packets = 0, audio_packets = 0, silent = 0;
    for (std::size_t n = 0; n < kChannels; ++n) {
        const std::uint64_t r = after.records[n] - before.records[n];
        const auto& p1 = after.packets[n];
        const auto& p0 = before.packets[n];
        const std::uint64_t video = (p1[kKey] - p0[kKey]) + (p1[kP] - p0[kP]) + (p1[kB] - p0[kB]);
        const std::uint64_t audio = p1[kAudio] - p0[kAudio];
        const std::uint64_t engine = after.engine_video[n] - before.engine_video[n];
        records += r;
        video_packets += video;
        audio_packets += audio;
        if (r == 0) ++silent;
        for (int k = 0; k < kKinds; ++k)
            packets += p1[static_cast<std::size_t>(k)] - p0[static_cast<std::size_t>(k)];
        if (engine < r) engine_missed += r - engine;
        if (video < r) video_lost += r - video;
        const std::uint64_t audio_due = r * AudioPieces(kAudioBytesPerRecord);
        if (audio < audio_due) audio_lost += audio_due - audio;
    }

    const double kit_percent = 100.0 * (cpu - board - bench) / elapsed;
    const double boards_percent = 100.0 * board / elapsed;
    state.counters["kit_cpu_percent"] = kit_percent;
    state.counters["kit_cpu_percent_per_channel"] = kit_percent / kChannels;
    state.counters["delivery_thread_cpu_percent"] = 100.0 * delivery / elapsed;
    state.counters["boards_cpu_percent"] = boards_percent;
    state.counters["boards_cpu_percent_per_board"] = boards_percent / kBoards;
    state.counters["bench_thread_cpu_percent"] = 100.0 * bench / elapsed;
    state.counters["process_cpu_percent"] = 100.0 * cpu / elapsed;
    state.counters["engine_alone_cpu_percent"] = engine_alone;
    state.counters["kit_to_engine"] = kit_percent / engine_alone;
    state.counters["boards_to_engine"] = boards_percent / engine_alone;
    state.counters["context_switches_per_second"] = switches / elapsed;
    state.counters["read_wakes_per_second"] =
        static_cast<double>(after.read_wakes - before.read_wakes) / elapsed;
    const std::uint64_t late = after.board_late - before.board_late;
    state.counters["reader_late"] =
        static_cast<double>(after.board_dropped - before.board_dropped - late);
    state.counters["board_late"] = static_cast<double>(late);
    state.counters["engine_missed"] = static_cast<double>(engine_missed);
    state.counters["video_lost"] = static_cast<double>(video_lost);
    state.counters["audio_lost"] = static_cast<double>(audio_lost);
    state.counters["sequence_gaps"] =
        static_cast<double>(after.sequence_gaps - before.sequence_gaps);
    state.counters["queue_overflows"] = static_cast<double>(after.overflows - before.overflows);
    state.counters["silent_channels"] = static_cast<double>(silent);
    state.counters["stray_packets"] = static_cast<double>(counts->stray);
    state.counters["records_per_channel_second"] =
        static_cast<double>(records) / elapsed / kChannels;
    state.counters["packets_per_second"] = static_cast<double>(packets) / elapsed;
    state.counters["video_packets_per_second"] = static_cast<double>(video_packets) / elapsed;
    state.counters["audio_packets_per_second"] = static_cast<double>(audio_packets) / elapsed;
    state.counters["MB_per_second"] =
        static_cast<double>(after.bytes - before.bytes) / elapsed / 1e6;
    state.counters["max_oversleep_ms"] = oversleep_ms;
    state.counters["load_average"] = (load_before + load_after) / 2;
}
BENCHMARK(AllChannelsCapturing)
    ->ArgNames({"seconds"})
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
