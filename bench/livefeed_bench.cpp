// The cost that serving a channel adds to the capture engine's delivery thread: one
// streaming_send_data per video and audio packet (copying the payload, keeping it for joining
// clients and handing it to the media of each watching client), beside memcpy of the same bytes.
// Frames are the simulated card's D1 H.264 and G.726, pushed with their real time words as fast
// as the thread can; without a client, and with one client playing over UDP.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "testing/stream/live_media.h"
#include "testing/stream/rtsp_client.h"
#include "zkv/livefeed.h"

namespace {

using testing_support::LiveFrame;
using testing_support::LiveMedia;

struct Pushed {
    STREAMING_FRAME_INFO info;
    std::vector<std::uint8_t> payload;
};

// Two seconds of channel 0: a key frame every 30 pictures, as the demo sets it.
const std::vector<Pushed>& Frames() {
    static const std::vector<Pushed> frames = [] {
        std::vector<Pushed> out;
        LiveMedia media(704, 576, 30, 2);
        for (int i = 0; i < 50; ++i) {
            const LiveFrame f = media.Next();
            const auto ms = static_cast<std::uint32_t>(f.timestamp / 10000);
            const std::uint32_t kind = f.type == 1   ? STREAMING_FRAME_I
                                       : f.type == 4 ? STREAMING_FRAME_B
                                                     : STREAMING_FRAME_P;
            out.push_back({{0, STREAMING_MEDIA_VIDEO, kind, 0, 0, ms, nullptr}, f.video});
            out.push_back({{0, STREAMING_MEDIA_AUDIO, 0, 0, 0, ms, nullptr}, f.audio});
        }
        for (Pushed& p : out) {
            p.info.length = static_cast<std::uint32_t>(p.payload.size());
            p.info.payload = p.payload.data();
        }
        return out;
    }();
    return frames;
}

std::size_t FrameBytes() {
    std::size_t bytes = 0;
    for (const Pushed& p : Frames()) bytes += p.payload.size();
    return bytes;
}

void BM_MemcpyYardstick(benchmark::State& state) {
    const auto& frames = Frames();
    std::vector<std::uint8_t> target(8u << 20);
    for (auto _ : state) {
        for (const Pushed& p : frames) {
            std::memcpy(target.data(), p.payload.data(), p.payload.size());
            benchmark::DoNotOptimize(target.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FrameBytes()));
}

void BM_SendData(benchmark::State& state) {
    const bool watched = state.range(0) != 0;
    setenv("ZKV_LIVEFEED_ADDRESS", "127.0.0.1", 1);
    STREAMING_SERVER server = nullptr;
    if (streaming_server_construct(&server, 0) != STREAMING_OK) {
        state.SkipWithError("no server");
        return;
    }
    STREAMING_SESSION session = streaming_new_session(&server, 0, 0, 0, nullptr, 1, 1);
    streaming_server_start(&server);
    auto frames = Frames();  // time words advance from pass to pass
    for (const Pushed& p : frames) streaming_send_data(session, &p.info);
    char url[STREAMING_URL_SIZE] = {};
    streaming_get_session_url(session, url, sizeof url);
    testing_support::RtspConnection client(url, 30);
    if (watched && !client.DescribeSetupPlay(url, testing_support::FreeUdpPortPair())) {
        state.SkipWithError("no client");
    }
    std::uint32_t shift = 2000;
    for (auto _ : state) {
        for (Pushed& p : frames) {
            p.info.time_ms += shift;
            benchmark::DoNotOptimize(streaming_send_data(session, &p.info));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FrameBytes()));
    streaming_server_destruct(&server);
}

BENCHMARK(BM_MemcpyYardstick);
BENCHMARK(BM_SendData)->Arg(0)->Arg(1)->ArgName("watched")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
