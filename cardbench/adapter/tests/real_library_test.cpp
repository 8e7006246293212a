// The adapter with the real liblivefeed.so, as the demo program drives it: channel 0's packets,
// sent as the capture engine delivers them, are served over RTSP on the ports the adapter asks
// for (moved to free ones by the library's setting), and an ordinary client reads them; by
// default on the loopback address alone, and on every interface only with credentials.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_library.h"
#include "streaming_server_adapter.h"
#include "testing/stream/live_media.h"
#include "testing/stream/media_client.h"
#include "testing/stderr_capture.h"
#include "testing/stream/rtsp_client.h"

namespace {

using namespace testing_support;

TEST(AdapterWithTheLibrary, ServesChannelZeroToAnOrdinaryClient) {
    const int offset = FreePortOffset(StreamingServerAdapter::kRtspPort,
                                      StreamingServerAdapter::kFirstSessionPort);
    ASSERT_GT(offset, 0);
    setenv("ZKV_LIVEFEED_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    setenv("ZKV_LIVEFEED_ADDRESS", "127.0.0.1", 1);

    StreamingServerAdapter adapter(ZKV_LIVEFEED_LIBRARY);
    ASSERT_TRUE(adapter.Loaded());
    ASSERT_TRUE(adapter.Start());
    const std::string url = adapter.SessionUrl(0);
    EXPECT_EQ(url, "rtsp://127.0.0.1:" + std::to_string(554 + offset) + "/session0");

    // The demo's encoder settings: a key frame every 30 pictures, two B frames.
    LiveMedia media(704, 576, 30, 2);
    ASSERT_TRUE(media.ok());
    PacedPusher pusher(media, [&](const LiveFrame& frame) {
        auto send = [&](int type, const std::vector<std::uint8_t>& payload) {
            std::vector<std::uint8_t> packet =
                adapter_test::MakePacket(type, frame.timestamp, payload);
            adapter.SendFrame(packet.data(), 0, type, static_cast<int>(packet.size()));
            // The packet is the capture engine's again once the call returns.
            std::fill(packet.begin(), packet.end(), 0xEE);
        };
        if (!frame.video.empty()) send(frame.type, frame.video);
        if (!frame.audio.empty()) send(ZKV_FRAME_TYPE_AUDIO, frame.audio);
    });

    CommandResult probe;
    const auto streams = ProbeRtsp(ZKV_FFPROBE, url, "udp", 60, &probe);
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    ASSERT_EQ(streams.size(), 2u) << probe.out;
    EXPECT_EQ(streams[0].type, "video");
    EXPECT_EQ(streams[0].codec, "h264");
    EXPECT_EQ(streams[0].width, 704);
    EXPECT_EQ(streams[0].height, 576);
    EXPECT_EQ(streams[1].type, "audio");
    EXPECT_EQ(streams[1].codec, "adpcm_g726le");
    EXPECT_EQ(streams[1].sample_rate, 8000);

    // The video's RTP and RTCP ports are session 0's: 900 and 901, moved (once the probe's
    // media has let them go).
    ASSERT_TRUE(WaitUdpPairFree(900 + offset, 30));
    RtspConnection client(url, 30);
    ASSERT_TRUE(client.connected());
    const auto setup = client.DescribeSetupPlay(url, FreeUdpPortPair());
    ASSERT_TRUE(setup);
    EXPECT_EQ(ServerPorts(*setup), std::make_pair(900 + offset, 901 + offset));

    pusher.Stop();
    EXPECT_TRUE(adapter.Stop());
    EXPECT_TRUE(client.WaitClosed(30));
    EXPECT_FALSE(RtspConnection(url, 5).connected());
    adapter.Release();
}

TEST(AdapterWithTheLibrary, ServesOnTheLoopbackAddressByDefaultAndNowhereElseWithoutCredentials) {
    const int offset = FreePortOffset(StreamingServerAdapter::kRtspPort,
                                      StreamingServerAdapter::kFirstSessionPort);
    ASSERT_GT(offset, 0);
    setenv("ZKV_LIVEFEED_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    for (const char* name : {"ZKV_LIVEFEED_ADDRESS", "ZKV_LIVEFEED_USER", "ZKV_LIVEFEED_PASSWORD",
                             "ZKV_LIVEFEED_PASSWORD_FILE"})
        unsetenv(name);
    StreamingServerAdapter adapter(ZKV_LIVEFEED_LIBRARY);
    ASSERT_TRUE(adapter.Loaded());
    ASSERT_TRUE(adapter.Start());
    EXPECT_EQ(adapter.SessionUrl(0),
              "rtsp://127.0.0.1:" + std::to_string(554 + offset) + "/session0");
    EXPECT_TRUE(adapter.Stop());

    // Every interface without credentials: nothing is served, and standard error says why.
    setenv("ZKV_LIVEFEED_ADDRESS", "0.0.0.0", 1);
    StderrCapture captured;
    EXPECT_FALSE(adapter.Start());
    EXPECT_FALSE(adapter.Started());
    EXPECT_EQ(adapter.SessionUrl(0), "");
    EXPECT_NE(captured.Take().find("without credentials"), std::string::npos);
    EXPECT_FALSE(
        RtspConnection("rtsp://127.0.0.1:" + std::to_string(554 + offset) + "/", 5).connected());
    adapter.Release();
    unsetenv("ZKV_LIVEFEED_ADDRESS");
}

}  // namespace
