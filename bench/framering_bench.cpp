// Whole packets (an audio packet of 528 bytes, and 1, 8 and 64 KiB) through the frame ring
// buffer (a write, then HasFrame and the two ReadFrame calls of a reader) against memcpy of the
// same bytes in and out of a block of the ring's size, in bytes per second. The ring should reach
// at least 70% of the memcpy figure.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "framering/frame_ring_buffer.h"
#include "testing/packet_builder.h"

namespace {

std::vector<std::uint8_t> Packet(std::size_t size) {
    return testing_support::MakeFilledPacket(ZKV_FRAME_TYPE_P,
                                             static_cast<std::uint32_t>(size - 48), 1);
}

void BM_RingPackets(benchmark::State& state) {
    const auto packet = Packet(static_cast<std::size_t>(state.range(0)));
    CFrameRingBuffer ring;
    ring.Resize(0);
    std::vector<std::uint8_t> out(packet.size());
    for (auto _ : state) {
        ring.Write(packet.data(), packet.size());
        std::uint32_t length = 0;
        if (!ring.HasFrame() || !ring.ReadFrame(nullptr, 0, &length) ||
            !ring.ReadFrame(out.data(), static_cast<std::uint32_t>(out.size()), &length))
            state.SkipWithError("no packet");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packet.size()));
}
BENCHMARK(BM_RingPackets)->Arg(528)->Arg(1024)->Arg(8192)->Arg(65536);

// The yardstick: the same bytes copied into a 512 KiB block at a moving offset and out again.
void BM_MemcpyInAndOut(benchmark::State& state) {
    const auto packet = Packet(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> block(ZKV_RING_DEFAULT_CAPACITY);
    std::vector<std::uint8_t> out(packet.size());
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + packet.size() > block.size()) at = 0;
        std::memcpy(block.data() + at, packet.data(), packet.size());
        benchmark::ClobberMemory();
        std::memcpy(out.data(), block.data() + at, packet.size());
        at += packet.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packet.size()));
}
BENCHMARK(BM_MemcpyInAndOut)->Arg(528)->Arg(1024)->Arg(8192)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
