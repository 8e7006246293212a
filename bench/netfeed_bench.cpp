// The net receiver's push-to-delivery path: InputVideoData of one packet until its sample has
// reached the downstream pin's Receive, against memcpy of the same payload in the same run.
// Counters: ns per packet of each, and `overhead_ns`, the push's cost beyond the payload copy
// (the goal is at most 2000 ns).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "dshow/base_classes.h"
#include "net_receiver.h"
#include "zkv/packet_reader.h"

namespace {

// Class identifier handed to CBaseFilter for the counting sink; it is only used to construct the
// filter here.
const CLSID kSinkClass = {0x6C2B3A49, 0x5E7D, 0x4F81, {0x9A, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 7, 8}};

// A downstream filter that takes every sample and only counts it.
class CountingSink : public CBaseFilter {
  public:
    // Input pin that accepts every media type it is offered, so the receiver's output pin can
    // connect whatever type it proposes.
    class Pin : public CBaseInputPin {
      public:
        Pin(CBaseFilter* filter, CCritSec* lock)
            : CBaseInputPin("counting sink", filter, lock, nullptr, u"In") {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        // The base Receive rejects samples while the sink is stopped or flushing; only accepted
        // samples add their length, so the check after the loop sees exactly what was delivered.
        HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
            const HRESULT hr = CBaseInputPin::Receive(sample);
            if (hr == S_OK) bytes += sample->GetActualDataLength();
            return hr;
        }
        long long bytes = 0;
    };
    // lock_ is declared before pin_, so it is constructed before the pin gets its address.
    CountingSink()
        : CBaseFilter("counting sink", nullptr, &lock_, kSinkClass), pin_(this, &lock_) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
    CCritSec lock_;
    Pin pin_;
};

// Builds one I-frame packet: a frame header stored over the first ZKV_FRAME_HEADER_SIZE bytes,
// then `payload` bytes of 0x5A. For 480, the packet is the header plus 480 bytes.
std::vector<BYTE> VideoPacket(std::uint32_t payload) {
    std::vector<BYTE> packet(ZKV_FRAME_HEADER_SIZE + payload, 0x5A);
    ZKV_FRAME_HEADER header{};
    header.magic = ZKV_FRAME_MAGIC;
    header.frame_type = ZKV_FRAME_TYPE_I;
    header.payload_length = payload;
    zkv::StoreRecord(packet.data(), header);
    return packet;
}

void PushToDelivery(benchmark::State& state) {
    const auto payload = static_cast<std::uint32_t>(state.range(0));
    HRESULT hr = S_OK;
    auto* receiver = static_cast<netfeed::CFilterNetReceiver*>(
        netfeed::CFilterNetReceiver::CreateInstance(nullptr, &hr));
    receiver->NonDelegatingAddRef();
    auto* sink = new CountingSink;
    sink->NonDelegatingAddRef();
    ZKV_STREAM_INFO d1{};
    d1.width = 704;
    d1.height = 576;
    d1.bit_count = 12;
    ZKV_FILE_HEADER head = zkv::MakeFileHeader(true, false, d1);
    std::vector<BYTE> head_bytes(sizeof head);
    zkv::StoreRecord(head_bytes.data(), head);
    // The stream is opened with a D1, 12-bit file header before the output pin is connected.
    receiver->OpenStream(0, head_bytes.data(), static_cast<LONG>(head_bytes.size()), 0);
    if (receiver->GetPin(0)->Connect(&sink->pin_, nullptr) != S_OK) state.SkipWithError("connect");
    // The sink runs first, so the receiver's first delivery finds it able to accept samples.
    sink->Run(0);
    receiver->Run(0);

    auto packet = VideoPacket(payload);
    std::vector<BYTE> copy_target(payload);
    using Clock = std::chrono::steady_clock;
    Clock::duration push_time{}, memcpy_time{};
    for (auto _ : state) {
        // Only the push is timed between t0 and t1, and only the copy between t1 and t2. The
        // loop's own bookkeeping is left out of both.
        const auto t0 = Clock::now();
        if (!receiver->InputVideoData(0, packet.data(), static_cast<LONG>(packet.size())))
            state.SkipWithError("refused");
        const auto t1 = Clock::now();
        std::memcpy(copy_target.data(), packet.data() + ZKV_FRAME_HEADER_SIZE, payload);
        // Reading the last copied byte keeps the memcpy from being optimised away; every
        // registered payload is at least 480, so payload - 1 is in range.
        benchmark::DoNotOptimize(copy_target[payload - 1]);
        const auto t2 = Clock::now();
        push_time += t1 - t0;
        memcpy_time += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double push_ns = std::chrono::duration<double, std::nano>(push_time).count() / n;
    const double memcpy_ns = std::chrono::duration<double, std::nano>(memcpy_time).count() / n;
    state.counters["push_ns"] = push_ns;
    state.counters["memcpy_ns"] = memcpy_ns;
    // For example, a 2500 ns push and a 300 ns copy give 2200 ns, above the 2000 ns goal.
    state.counters["overhead_ns"] = push_ns - memcpy_ns;
    // Each push must deliver its whole payload. With 16 KiB and 1000 iterations, the sink must
    // have counted 16,384,000 bytes.
    if (sink->pin_.bytes != static_cast<long long>(state.iterations()) * payload)
        state.SkipWithError("lost samples");

    // Both filters stop before their pins disconnect, and each side's pin is disconnected on its
    // own.
    sink->Stop();
    receiver->Stop();
    receiver->GetPin(0)->Disconnect();
    sink->pin_.Disconnect();
    receiver->NonDelegatingRelease();
    sink->NonDelegatingRelease();
}

}  // namespace

// Payloads of 480 bytes, 16 KiB and 150 KiB.
BENCHMARK(PushToDelivery)->Arg(480)->Arg(16 << 10)->Arg(150 << 10);

BENCHMARK_MAIN();
