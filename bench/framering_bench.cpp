// Whole packets (an audio packet of 528 bytes, and 1, 8 and 64 KiB) through the frame ring
// buffer against memcpy of the same bytes in and out of a block of the ring's size, in bytes per
// second. As in a stream, packets are written a batch at a time (256 KiB, half the ring) and then
// read out with the reader's three calls (HasFrame and the two ReadFrame calls), so that a read
// does not follow its own write at once. The ring should reach at least 70% of the memcpy figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framering/frame_ring_buffer.h"
#include "testing/packet_builder.h"

namespace {

constexpr std::size_t kBatchBytes = ZKV_RING_DEFAULT_CAPACITY / 2;

std::vector<std::uint8_t> Packet(std::size_t size) {
    return testing_support::MakeFilledPacket(ZKV_FRAME_TYPE_P,
                                             static_cast<std::uint32_t>(size - 48), 1);
}

std::size_t Batch(std::size_t packet) {
    return std::max<std::size_t>(1, kBatchBytes / packet);
}

void BM_RingPackets(benchmark::State& state) {
    const auto packet = Packet(static_cast<std::size_t>(state.range(0)));
    const std::size_t batch = Batch(packet.size());
    CFrameRingBuffer ring;
    ring.Resize(0);
    std::vector<std::uint8_t> out(packet.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i) ring.Write(packet.data(), packet.size());
        for (std::size_t i = 0; i < batch; ++i) {
            std::uint32_t length = 0;
            if (!ring.HasFrame() || !ring.ReadFrame(nullptr, 0, &length) ||
                !ring.ReadFrame(out.data(), static_cast<std::uint32_t>(out.size()), &length))
                state.SkipWithError("no packet");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(batch * packet.size()));
}
BENCHMARK(BM_RingPackets)->Arg(528)->Arg(1024)->Arg(8192)->Arg(65536);

// The yardstick: the same bytes copied into a 512 KiB block at a moving offset and out again,
// a batch at a time.
void BM_MemcpyInAndOut(benchmark::State& state) {
    const auto packet = Packet(static_cast<std::size_t>(state.range(0)));
    const std::size_t batch = Batch(packet.size());
    std::vector<std::uint8_t> block(ZKV_RING_DEFAULT_CAPACITY);
    std::vector<std::uint8_t> out(packet.size());
    std::size_t at = 0;
    for (auto _ : state) {
        std::size_t in = at;
        for (std::size_t i = 0; i < batch; ++i) {
            if (in + packet.size() > block.size()) in = 0;
            std::memcpy(block.data() + in, packet.data(), packet.size());
            in += packet.size();
        }
        benchmark::ClobberMemory();
        for (std::size_t i = 0; i < batch; ++i) {
            if (at + packet.size() > block.size()) at = 0;
            std::memcpy(out.data(), block.data() + at, packet.size());
            at += packet.size();
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(batch * packet.size()));
}
BENCHMARK(BM_MemcpyInAndOut)->Arg(528)->Arg(1024)->Arg(8192)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
