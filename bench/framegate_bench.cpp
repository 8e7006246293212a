// Frames per second through a decoder handle (ZKV_STD_InputData of one packet, then
// ZKV_STD_GetOneFrame) at CIF and D1, against libavcodec's own decoder on the same access units
// in the same run. The handle should reach at least 0.9 of the bare decoder's rate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cardsim/media_source.h"
#include "testing/h264/h264_test_encoder.h"
#include "testing/packet_builder.h"
#include "zkv/framegate.h"

namespace {

struct Stream {
    std::vector<std::vector<std::uint8_t>> units;
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<std::uint8_t> head;
};

// One loop of the simulated card's closed GOPs: replayed from its start, it decodes again.
const Stream& CardStream(int width, int height) {
    static Stream streams[2];
    Stream& stream = streams[width > 352 ? 1 : 0];
    if (!stream.units.empty()) return stream;
    cardsim::media::ChannelMediaSource source;
    cardsim::media::MediaSettings settings;
    settings.width = width;
    settings.height = height;
    settings.preview = false;
    settings.key_frame_interval = 25;
    source.Configure(settings);
    for (int i = 0; i < 50; ++i) {
        const auto& frame = source.NextFrame();
        stream.units.emplace_back(frame.video.begin(), frame.video.end());
        testing_support::PacketFields fields;
        fields.frame_type = frame.key_frame ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P;
        fields.timestamp = static_cast<std::uint64_t>(i) * 400000;
        stream.packets.push_back(testing_support::MakePacket(fields, stream.units.back()));
    }
    stream.head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(
        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
    return stream;
}

void BM_FramegateDecode(benchmark::State& state) {
    const Stream& stream =
        CardStream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ZKV_STD_HANDLE handle = nullptr;
    if (!ZKV_STD_CreateHandle(stream.head.data(), static_cast<int>(stream.head.size()), 1 << 20,
                              &handle)) {
        state.SkipWithError("no handle");
        return;
    }
    ZKV_STD_FRAME frame{};
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& packet = stream.packets[next];
        next = (next + 1) % stream.packets.size();
        ZKV_STD_InputData(handle, packet.data(), static_cast<int>(packet.size()));
        if (!ZKV_STD_GetOneFrame(handle, &frame)) state.SkipWithError("no frame");
        benchmark::DoNotOptimize(frame.data);
    }
    ZKV_STD_DestroyHandle(handle);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FramegateDecode)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);

// The yardstick: the same access units straight into libavcodec.
void BM_BareLibavcodecDecode(benchmark::State& state) {
    const Stream& stream =
        CardStream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    auto decoder = zkv::h264::testing::ReferenceDecoder::Open();
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& unit = stream.units[next];
        next = (next + 1) % stream.units.size();
        if (!decoder->DecodeOnly(unit.data(), unit.size())) state.SkipWithError("no picture");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLibavcodecDecode)
    ->Args({352, 288})
    ->Args({704, 576})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
