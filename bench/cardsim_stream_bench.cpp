// Steady-state cost of simulated boards that stream: each board open through the platform calls,
// its four channels configured as the boot leaves them (CIF PAL, video and audio, raw preview into
// the mapped common buffer, motion detection), and a reader thread per board that keeps one
// 256 KiB read pending, as the board SDK's reader does. After the encoder's loops are made, the
// process CPU time over a few seconds of real time is measured; it includes the readers, so the
// per-board figure is an upper bound of the board's own cost. The yardstick, measured in the same
// run: the CPU that memcpy takes for the bytes a board writes in a second (its blocks and raw
// preview pictures); `ratio_to_memcpy` is the board's cost over it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "win32/windows.h"

namespace {

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool Command(HANDLE board, std::uint32_t command, std::uint32_t channel,
             std::vector<std::uint32_t> words) {
    std::vector<BYTE> buffer(ZKV_DSP_COMMAND_HEADER_SIZE + 4 * words.size());
    const ZKV_DSP_COMMAND_HEADER h{command, static_cast<std::uint32_t>(4 * words.size()), channel,
                                   0};
    std::memcpy(buffer.data(), &h, sizeof h);
    if (!words.empty()) std::memcpy(buffer.data() + sizeof h, words.data(), 4 * words.size());
    DWORD returned = 0;
    const auto size = static_cast<DWORD>(buffer.size());
    return DeviceIoControl(board, IOCTL_ZKV_DSP_COMMAND, buffer.data(), size, buffer.data(), size,
                           &returned, nullptr) != FALSE;
}

bool Bring(HANDLE board, int index, std::uint32_t dsp_resolution, bool preview) {
    cardsim::SetRunning(index);
    ZKV_DEVICE_REQUEST map{};
    map.size = ZKV_DEVICE_REQUEST_SIZE;
    map.code = ZKV_REQUEST_MAP_COMMON_BUF;
    DWORD returned = 0;
    if (!DeviceIoControl(board, IOCTL_ZKV_MAP_COMMON_BUF, &map, sizeof map, &map, sizeof map,
                         &returned, nullptr))
        return false;
    for (std::uint32_t k = 0; k < 4; ++k) {
        const bool ok = Command(board, 0, k, {1}) && Command(board, 4, k, {dsp_resolution}) &&
                        Command(board, 3, k,
                                {0x00010000u, 0x00010008u, k * ZKV_COMMON_BUFFER_CHANNEL_STRIDE,
                                 ZKV_COMMON_BUFFER_SLOT_SIZE}) &&
                        Command(board, 16, k, {preview ? 1u : 0u}) && Command(board, 33, k, {1}) &&
                        Command(board, 48, k, {}) && Command(board, 49, k, {1}) &&
                        Command(board, 34, k, {30}) && Command(board, 68, k, {0x4000, 2}) &&
                        Command(board, 69, k, {1});
        if (!ok) return false;
    }
    return Command(board, 241, ZKV_DSP_COMMAND_BOARD, {});
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds memcpy takes per byte, copying preview-sized pieces.
double MemcpySecondsPerByte() {
    constexpr std::size_t kPiece = 352 * 288 * 2;
    std::vector<BYTE> from(kPiece, 0x5A), to(kPiece);
    constexpr int kCopies = 4000;
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < kCopies; ++i) {
        from[static_cast<std::size_t>(i) % kPiece] = static_cast<BYTE>(i);
        std::memcpy(to.data(), from.data(), kPiece);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return (ThreadCpuSeconds() - start) / (static_cast<double>(kCopies) * kPiece);
}

// Keeps one read pending until told to stop; counts the bytes the board handed over.
void Reader(HANDLE board, const std::atomic<bool>* stop, std::atomic<std::uint64_t>* bytes_read) {
    std::vector<BYTE> block(ZKV_DRIVER_READ_BLOCK_SIZE);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    while (!stop->load()) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        if (!ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov) &&
            GetLastError() != ERROR_IO_PENDING)
            break;
        while (WaitForSingleObject(event, 100) == WAIT_TIMEOUT)
            if (stop->load()) CancelIo(board);
        DWORD bytes = 0;
        GetOverlappedResult(board, &ov, &bytes, FALSE);
        bytes_read->fetch_add(bytes);
        benchmark::DoNotOptimize(block[8]);
    }
    CloseHandle(event);
}

void StreamingBoards(benchmark::State& state) {
    const int boards = static_cast<int>(state.range(0));
    const bool preview = state.range(1) != 0;
    const auto resolution = static_cast<std::uint32_t>(state.range(2));
    cardsim::ResetAll();
    cardsim::SetBoardCount(boards);
    std::vector<HANDLE> handles;
    for (int b = 0; b < boards; ++b) {
        const std::u16string path = cardsim::DevicePath(b);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE || !Bring(h, b, resolution, preview)) {
            state.SkipWithError("board bring-up failed");
            return;
        }
        handles.push_back(h);
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> bytes_read{0};
    std::vector<std::thread> readers;
    for (HANDLE h : handles) readers.emplace_back(Reader, h, &stop, &bytes_read);
    // Warm-up: every board delivers, so every loop is encoded.
    for (int b = 0; b < boards; ++b)
        while (cardsim::StreamStatistics(b).blocks < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

    double cpu = 0, seconds = 0;
    std::uint64_t blocks = 0, dropped = 0, bytes = 0;
    for (auto _ : state) {
        const std::uint64_t bytes0 = bytes_read.load();
        std::uint64_t blocks0 = 0, dropped0 = 0;
        for (int b = 0; b < boards; ++b) {
            const auto s = cardsim::StreamStatistics(b);
            blocks0 += s.blocks;
            for (auto d : s.dropped) dropped0 += d;
        }
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        cpu += ProcessCpuSeconds() - cpu0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (int b = 0; b < boards; ++b) {
            const auto s = cardsim::StreamStatistics(b);
            blocks += s.blocks;
            for (auto d : s.dropped) dropped += d;
        }
        blocks -= blocks0;
        dropped -= dropped0;
        bytes += bytes_read.load() - bytes0;
    }
    stop = true;
    for (auto& t : readers) t.join();
    for (HANDLE h : handles) CloseHandle(h);

    state.counters["board_cpu_percent"] = 100.0 * cpu / seconds / boards;
    // A board writes its blocks and, with preview, four raw pictures a frame.
    const double preview_bytes = preview ? static_cast<double>(blocks) * 4 * 352 * 288 * 2 : 0;
    const double yardstick = 100.0 * (static_cast<double>(bytes) + preview_bytes) *
                             MemcpySecondsPerByte() / seconds / boards;
    state.counters["memcpy_cpu_percent"] = yardstick;
    state.counters["ratio_to_memcpy"] =
        yardstick > 0 ? 100.0 * cpu / seconds / boards / yardstick : 0;
    state.counters["blocks_per_board_second"] = static_cast<double>(blocks) / seconds / boards;
    state.counters["dropped_per_board_second"] = static_cast<double>(dropped) / seconds / boards;
}
BENCHMARK(StreamingBoards)
    ->ArgNames({"boards", "preview", "dspres"})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({4, 1, 1})
    ->Args({16, 1, 1})
    ->Args({1, 1, 3})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
