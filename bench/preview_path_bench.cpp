// The demo's whole preview path for four boards, as the demo drives it through the exports: four
// simulated boards booted in raw preview mode (PAL, CIF at 25 frames), all sixteen channels
// opened and capturing into one stream callback, and every channel previewed into its cell of
// one 704 x 576 video window (a 4 x 4 grid of 176 x 144 cells), with the demo's OSD clock and
// name lines. Once every channel has delivered a key frame, the process CPU time over the span
// is split into the boards' own share (cardsim::CpuSeconds, not counted) and the kit's (reader
// threads, capture engine, delivery thread, callback, and the channels' preview threads, which
// copy, convert and draw); the benchmark's own thread, which only sleeps, is left out.
//
// The yardstick, measured in the same run on the same four boards just before: the same session
// without any preview (capture_only_cpu_percent). preview_cost_cpu_percent is the difference,
// kit_to_capture_only the ratio. Also shown: previews drawn a second (Present calls; the boards
// offer 400 a second), and the losses over the span: pictures the boards dropped because no read
// took them in time (reader_late), pictures lost at the callback (gaps in a channel's video
// times at 25 a second) and packet numbers that never reached it (sequence_gaps). Goal: the
// kit's share at most 20% of one core, and every loss 0.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "d3d9/test_hooks.h"
#include "testing/temp_registry.h"
#include "win32/window.h"
#include "zkv/boardkit.h"
#include "zkv/frame_slots.h"
#include "zkv/packet_reader.h"

namespace {

constexpr int kBoards = 4;
constexpr int kChannels = kBoards * ZKV_CHANNELS_PER_BOARD;
constexpr int kWindowWidth = 704, kWindowHeight = 576, kGrid = 4;

// One channel as the callback saw it; the delivery thread's own but for the atomics.
struct ChannelCounts {
    std::atomic<std::uint64_t> keys{0};
    std::atomic<std::uint64_t> pictures_lost{0};
    std::atomic<std::uint64_t> sequence_gaps{0};
    bool timed = false, numbered = false;
    std::uint64_t last_time = 0, last_sequence = 0;
};

struct Counts {
    std::array<ChannelCounts, kChannels> channels;
    std::atomic<std::uint64_t> total{0};
};

int CountPacket(int channel, std::uint8_t* packet, int length, int type, void* user) {
    auto* counts = static_cast<Counts*>(user);
    counts->total.fetch_add(1, std::memory_order_relaxed);
    if (channel < 0 || channel >= kChannels) return 0;
    ChannelCounts& c = counts->channels[static_cast<std::size_t>(channel)];
    if (type == ZKV_FRAME_TYPE_FILE_HEADER) {
        c.timed = c.numbered = false;
        return 0;
    }
    if (type == ZKV_FRAME_TYPE_MOTION || length < ZKV_FRAME_HEADER_SIZE) return 0;
    const auto h = zkv::LoadRecord<ZKV_FRAME_HEADER>(packet);
    if (c.numbered && h.sequence > c.last_sequence + 1)
        c.sequence_gaps.fetch_add(h.sequence - c.last_sequence - 1, std::memory_order_relaxed);
    c.numbered = true;
    c.last_sequence = h.sequence;
    if (type == ZKV_FRAME_TYPE_AUDIO) return 0;
    if (type == ZKV_FRAME_TYPE_I) c.keys.fetch_add(1, std::memory_order_relaxed);
    if (c.timed && h.timestamp > c.last_time)
        c.pictures_lost.fetch_add(zkv::MissingFrameSlots(h.timestamp - c.last_time, 25, 10'000'000),
                                  std::memory_order_relaxed);
    c.timed = true;
    c.last_time = h.timestamp;
    return 0;
}

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The demo's OSD lines: the clock as year/month/day hour:minute:second, and "channel" + digit.
void SetDemoOsd(ZKV_CHANNEL_HANDLE h, int channel) {
    const WORD clock[] = {32,  32,     0x9000, '/',    0x9003, '/',    0x9004,
                          ' ', 0x9007, ':',    0x9009, ':',    0x900A, 0};
    const WORD name[] = {
        32, 336, 'c', 'h', 'a', 'n', 'n', 'e', 'l', static_cast<WORD>('0' + channel % 10), 0};
    ZKV_SetOsd(h, 1);
    ZKV_SetOsdDisplayMode(h, 0, 0, 1, clock, name);
}

struct Span {
    double kit_percent = 0;
    double boards_percent = 0;
    double presents_per_second = 0;
    std::uint64_t reader_late = 0;
    std::uint64_t pictures_lost = 0;
    std::uint64_t sequence_gaps = 0;
    bool ok = false;
};

std::uint64_t Dropped(bool late_only) {
    std::uint64_t n = 0;
    for (int b = 0; b < kBoards; ++b) {
        const cardsim::StreamStats s = cardsim::StreamStatistics(b);
        for (int k = 0; k < ZKV_CHANNELS_PER_BOARD; ++k) n += late_only ? s.late[k] : s.dropped[k];
    }
    return n;
}

// Four booted boards, sixteen capturing channels, with or without previews, measured over
// `seconds` after every channel's first key frame.
Span Measure(int seconds, bool preview) {
    Span span;
    testing_support::TempRegistry registry;
    cardsim::ResetAll();
    cardsim::SetBoardCount(kBoards);
    platform::d3d9test::ResetHooks();
    auto counts = std::make_unique<Counts>();
    ZKV_SetDefaultVideoStandard(ZKV_STANDARD_PAL);
    ZKV_SetPreviewMode(ZKV_PREVIEW_RAW);
    HWND video = platform::CreateSurfaceWindow(kWindowWidth, kWindowHeight);
    std::vector<ZKV_CHANNEL_HANDLE> handles;
    if (video && ZKV_InitDSPs() == kChannels) {
        ZKV_RegisterStreamDirectReadCallback(CountPacket, counts.get());
        for (int n = 0; n < kChannels; ++n) {
            ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(n);
            if (h == ZKV_NO_CHANNEL) continue;
            handles.push_back(h);
            if (preview) {
                const int w = kWindowWidth / kGrid, hgt = kWindowHeight / kGrid;
                const RECT cell{(n % kGrid) * w, (n / kGrid) * hgt, (n % kGrid + 1) * w,
                                (n / kGrid + 1) * hgt};
                ZKV_StartVideoPreview(h, video, &cell, 0, 0, 25);
                SetDemoOsd(h, n);
            }
            ZKV_StartVideoCapture(h);
        }
        bool keyed = static_cast<int>(handles.size()) == kChannels;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        for (const ChannelCounts& c : counts->channels)
            while (keyed && c.keys == 0) {
                if (std::chrono::steady_clock::now() > give_up) keyed = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        if (keyed) {
            std::uint64_t lost0 = 0, gaps0 = 0;
            for (const ChannelCounts& c : counts->channels)
                lost0 += c.pictures_lost, gaps0 += c.sequence_gaps;
            const std::uint64_t dropped0 = Dropped(false), late0 = Dropped(true);
            const int presents0 = platform::d3d9test::CallCount(platform::d3d9test::Call::kPresent);
            const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
            const double board0 = cardsim::CpuSeconds();
            const double bench0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
            const double board = cardsim::CpuSeconds() - board0;
            const double bench = Seconds(CLOCK_THREAD_CPUTIME_ID) - bench0;
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const int presents =
                platform::d3d9test::CallCount(platform::d3d9test::Call::kPresent) - presents0;
            std::uint64_t lost = 0, gaps = 0;
            for (const ChannelCounts& c : counts->channels)
                lost += c.pictures_lost, gaps += c.sequence_gaps;
            span.kit_percent = 100.0 * (cpu - board - bench) / elapsed;
            span.boards_percent = 100.0 * board / elapsed;
            span.presents_per_second = presents / elapsed;
            span.reader_late = (Dropped(false) - dropped0) - (Dropped(true) - late0);
            span.pictures_lost = lost - lost0;
            span.sequence_gaps = gaps - gaps0;
            span.ok = true;
        }
        for (ZKV_CHANNEL_HANDLE h : handles) {
            ZKV_StopVideoPreview(h);
            ZKV_StopVideoCapture(h);
            ZKV_ChannelClose(h);
        }
    }
    ZKV_RegisterStreamDirectReadCallback(nullptr, nullptr);
    ZKV_DeInitDSPs();
    if (video) DestroyWindow(video);
    cardsim::ResetAll();
    return span;
}

void DemoPreviewPathFourBoards(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    Span yardstick, measured;
    for (auto _ : state) {
        yardstick = Measure(seconds, false);
        measured = Measure(seconds, true);
    }
    if (!yardstick.ok || !measured.ok) {
        state.SkipWithError("the boards did not come up, or a channel gave no key frame");
        return;
    }
    state.counters["kit_cpu_percent"] = measured.kit_percent;
    state.counters["capture_only_cpu_percent"] = yardstick.kit_percent;
    state.counters["preview_cost_cpu_percent"] = measured.kit_percent - yardstick.kit_percent;
    state.counters["kit_to_capture_only"] =
        yardstick.kit_percent > 0 ? measured.kit_percent / yardstick.kit_percent : 0;
    state.counters["boards_cpu_percent"] = measured.boards_percent;
    state.counters["previews_drawn_per_second"] = measured.presents_per_second;
    state.counters["reader_late"] = static_cast<double>(measured.reader_late);
    state.counters["pictures_lost"] = static_cast<double>(measured.pictures_lost);
    state.counters["sequence_gaps"] = static_cast<double>(measured.sequence_gaps);
    state.counters["capture_only_reader_late"] = static_cast<double>(yardstick.reader_late);
    state.counters["capture_only_pictures_lost"] = static_cast<double>(yardstick.pictures_lost);
}
BENCHMARK(DemoPreviewPathFourBoards)
    ->ArgNames({"seconds"})
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
