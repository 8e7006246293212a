// Sessions served to ordinary clients (ffprobe, ffmpeg) over rtsp://127.0.0.1: the pushed H.264
// at the channel's size and the G.726 tone, over UDP and TCP, from a key frame for every client
// that joins; the session's RTP ports, and others when those are taken; UDP clients at odd and
// even port offsets; what stop and session deletion do to clients; and who may connect: the
// loopback address by default, any other only with credentials, which clients must then give.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "livefeed_fixture.h"
#include "testing/stream/media_client.h"
#include "testing/stderr_capture.h"
#include "testing/stream/rtsp_client.h"
#include "testing/tone.h"

namespace {

using namespace testing_support;
using livefeed_test::PushFrame;
using livefeed_test::ServerTest;
using livefeed_test::UrlOf;

constexpr int kClientTimeout = 60;

// A session fed live by the simulated card's encoder.
struct LiveSession {
    LiveSession(STREAMING_SESSION session, int width, int height, std::int64_t time_shift_ms = 0)
        : media(width, height, 30, 2),
          pusher(media, [session, time_shift_ms](const LiveFrame& frame) {
              PushFrame(session, frame, time_shift_ms);
          }) {}
    LiveMedia media;
    PacedPusher pusher;
};

class ServingTest : public ServerTest {
  protected:
    void Serve() { ASSERT_EQ(streaming_server_start(&server_), STREAMING_OK); }
};

void ExpectChannelStreams(const std::string& url, const std::string& transport, int width,
                          int height) {
    SCOPED_TRACE(url + " over " + transport);
    CommandResult probe;
    const auto streams = ProbeRtsp(ZKV_FFPROBE, url, transport, kClientTimeout, &probe);
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    ASSERT_EQ(streams.size(), 2u) << probe.out;
    EXPECT_EQ(streams[0].type, "video");
    EXPECT_EQ(streams[0].codec, "h264");
    EXPECT_EQ(streams[0].width, width);
    EXPECT_EQ(streams[0].height, height);
    EXPECT_EQ(streams[1].type, "audio");
    EXPECT_EQ(streams[1].codec, "adpcm_g726le");  // RTP's G726-24 packing
    EXPECT_EQ(streams[1].sample_rate, 8000);
}

TEST_F(ServingTest, FfprobeReadsH264AtTheChannelsSize) {
    struct Case {
        int width, height;
    };
    // The channel sizes of both standards at both resolutions, each in a session of its own.
    const Case cases[] = {{704, 576}, {352, 240}};
    std::vector<std::unique_ptr<LiveSession>> live;
    std::vector<std::string> urls;
    for (int i = 0; i < 2; ++i) {
        STREAMING_SESSION session = NewSession(i);
        urls.push_back(UrlOf(session));
        live.push_back(std::make_unique<LiveSession>(session, cases[i].width, cases[i].height));
        ASSERT_TRUE(live.back()->media.ok());
    }
    Serve();
    for (int i = 0; i < 2; ++i)
        for (const char* transport : {"udp", "tcp"})
            ExpectChannelStreams(urls[i], transport, cases[i].width, cases[i].height);
}

TEST_F(ServingTest, TheAudioDecodesToTheChannelsTone) {
    STREAMING_SESSION session = NewSession(0);
    LiveSession live(session, 352, 288);
    Serve();
    CommandResult run;
    const auto pcm = DecodeRtspAudio(ZKV_FFMPEG, UrlOf(session), 3, kClientTimeout, &run);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_GE(pcm.size(), 16000u);
    EXPECT_NEAR(ToneFrequency(pcm), 500.0, 5.0);  // pattern 0's tone
}

TEST_F(ServingTest, EveryClientStartsAtAKeyFrameAndDecodesCleanly) {
    STREAMING_SESSION session = NewSession(0);
    LiveSession live(session, 352, 288);
    Serve();
    // Each client joins somewhere in a group of pictures; none may see a picture it cannot
    // decode ("-v error" prints nothing for a clean stream).
    for (int client = 0; client < 3; ++client) {
        SCOPED_TRACE(client);
        CommandResult run;
        const int frames =
            CountRtspVideoFrames(ZKV_FFMPEG, UrlOf(session), 2, kClientTimeout, &run);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_GE(frames, 40);
    }
}

TEST_F(ServingTest, TimeWordsThatWrapKeepTheStreamGoing) {
    STREAMING_SESSION session = NewSession(0);
    // The 32-bit millisecond word wraps half a second in.
    LiveSession live(session, 352, 288, (std::int64_t{1} << 32) - 500);
    Serve();
    CommandResult run;
    const int frames = CountRtspVideoFrames(ZKV_FFMPEG, UrlOf(session), 3, kClientTimeout, &run);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_GE(frames, 60);
}

TEST_F(ServingTest, AKindThatIsNotPushedIsLeftOut) {
    // Sessions made for video and audio, fed one kind only (a channel set to carry only video
    // or only audio): clients are served what comes instead of waiting for the other kind.
    STREAMING_SESSION video_only = NewSession(0);
    STREAMING_SESSION audio_only = NewSession(1);
    LiveMedia media(352, 288, 30, 0);
    ASSERT_TRUE(media.ok());
    PacedPusher pusher(media, [&](const LiveFrame& frame) {
        LiveFrame video = frame;
        video.audio.clear();
        PushFrame(video_only, video);
        LiveFrame audio = frame;
        audio.video.clear();
        PushFrame(audio_only, audio);
    });
    Serve();
    struct Case {
        STREAMING_SESSION session;
        const char* type;
        const char* codec;
    };
    for (const Case& c :
         {Case{video_only, "video", "h264"}, Case{audio_only, "audio", "adpcm_g726le"}}) {
        SCOPED_TRACE(c.type);
        CommandResult probe;
        const auto streams =
            ProbeRtsp(ZKV_FFPROBE, UrlOf(c.session), "tcp", kClientTimeout, &probe);
        ASSERT_EQ(probe.exit_code, 0) << probe.err;
        ASSERT_EQ(streams.size(), 1u) << probe.out;
        EXPECT_EQ(streams[0].type, c.type);
        EXPECT_EQ(streams[0].codec, c.codec);
    }
}

TEST_F(ServingTest, TheVideoStreamUsesTheSessionPorts) {
    const int port = FreeUdpPortPair();
    ASSERT_GT(port, 0);
    STREAMING_SESSION session = NewSession(0, port);
    LiveSession live(session, 352, 288);
    Serve();
    RtspConnection client(UrlOf(session), kClientTimeout);
    ASSERT_TRUE(client.connected());
    const auto setup = client.DescribeSetupPlay(UrlOf(session), FreeUdpPortPair());
    ASSERT_TRUE(setup);
    EXPECT_EQ(ServerPorts(*setup), std::make_pair(port, port + 1));
}

TEST_F(ServingTest, ANamedSessionServesAtItsPath) {
    int status = 1;
    STREAMING_SESSION session =
        streaming_new_session2(&server_, "/live/cam-0", 0, 0, &status, 1, 1);
    ASSERT_NE(session, nullptr);
    LiveSession live(session, 704, 576);
    Serve();
    ASSERT_TRUE(UrlOf(session).ends_with("/live/cam-0")) << UrlOf(session);
    ExpectChannelStreams(UrlOf(session), "tcp", 704, 576);
}

TEST_F(ServingTest, StopClosesEveryClientAndAStartServesAgain) {
    STREAMING_SESSION session = NewSession(0);
    const std::string url = UrlOf(session);
    LiveSession live(session, 352, 288);
    Serve();
    RtspConnection client(url, kClientTimeout);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.DescribeSetupPlay(url, FreeUdpPortPair()));
    ASSERT_EQ(streaming_server_stop(&server_), STREAMING_OK);
    EXPECT_TRUE(client.WaitClosed(kClientTimeout));
    EXPECT_FALSE(RtspConnection(url, 5).connected());
    Serve();
    ExpectChannelStreams(url, "udp", 352, 288);
}

TEST_F(ServingTest, DeletingASessionEndsItAndLeavesTheOthers) {
    STREAMING_SESSION gone = NewSession(0);
    STREAMING_SESSION kept = NewSession(1);
    const std::string gone_url = UrlOf(gone);
    auto gone_live = std::make_unique<LiveSession>(gone, 352, 288);
    LiveSession kept_live(kept, 704, 576);
    Serve();
    RtspConnection watching_gone(gone_url, kClientTimeout);
    ASSERT_TRUE(watching_gone.DescribeSetupPlay(gone_url, FreeUdpPortPair()));
    RtspConnection watching_kept(UrlOf(kept), kClientTimeout);
    ASSERT_TRUE(watching_kept.DescribeSetupPlay(UrlOf(kept), FreeUdpPortPair()));

    gone_live->pusher.Stop();
    ASSERT_EQ(streaming_del_session(&server_, gone), STREAMING_OK);
    RtspConnection late(gone_url, kClientTimeout);
    EXPECT_EQ(late.Request("DESCRIBE", gone_url, "Accept: application/sdp\r\n").status, 404);
    ExpectChannelStreams(UrlOf(kept), "tcp", 704, 576);
    EXPECT_EQ(watching_kept.Request("OPTIONS", UrlOf(kept)).status, 200);
}

TEST(PortOffset, UdpClientsAreServedAtOddAndEvenOffsets) {
    // The demo's ports: RTSP 554, session 0 at 900, both moved by the offset. With an odd offset
    // the session port is odd; its UDP pair then starts at the even port above it.
    for (const bool odd : {true, false}) {
        const int offset = FreePortOffset(554, 900, odd);
        ASSERT_GT(offset, 0);
        SCOPED_TRACE("offset " + std::to_string(offset));
        livefeed_test::UseLoopback();
        setenv("ZKV_LIVEFEED_PORT_OFFSET", std::to_string(offset).c_str(), 1);
        STREAMING_SERVER server = nullptr;
        ASSERT_EQ(streaming_server_construct(&server, 554), STREAMING_OK);
        int status = 1;
        STREAMING_SESSION session = streaming_new_session(&server, 0, 900, 0, &status, 1, 1);
        ASSERT_NE(session, nullptr);
        const std::string url = UrlOf(session);
        EXPECT_EQ(url, "rtsp://127.0.0.1:" + std::to_string(554 + offset) + "/session0");
        {
            LiveSession live(session, 352, 288);
            ASSERT_EQ(streaming_server_start(&server), STREAMING_OK);
            ExpectChannelStreams(url, "udp", 352, 288);
            const int rtp = EvenPortFrom(900 + offset);
            ASSERT_TRUE(WaitUdpPairFree(rtp, kClientTimeout));  // the probe's media let go
            RtspConnection client(url, kClientTimeout);
            ASSERT_TRUE(client.connected());
            const auto setup = client.DescribeSetupPlay(url, FreeUdpPortPair());
            ASSERT_TRUE(setup);
            EXPECT_EQ(ServerPorts(*setup), std::make_pair(rtp, rtp + 1));
        }
        EXPECT_EQ(streaming_server_destruct(&server), STREAMING_OK);
    }
    unsetenv("ZKV_LIVEFEED_PORT_OFFSET");
}

// The port of an rtsp:// URL; 0 when it has none.
int PortOf(const std::string& url) {
    const auto colon = url.find(':', std::string("rtsp://").size());
    return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

// The local addresses (as /proc/net/tcp writes them, 0100007F for 127.0.0.1) that listen on
// the TCP port.
std::set<std::string> ListeningAddresses(int port) {
    std::set<std::string> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.find(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                found.insert(local.substr(0, colon));
        }
    }
    return found;
}

// Access settings for the life of the object; the server is built anew with them.
class AccessSettings {
  public:
    AccessSettings(const char* address, const char* user, const char* password) {
        Set("ZKV_LIVEFEED_ADDRESS", address);
        Set("ZKV_LIVEFEED_USER", user);
        Set("ZKV_LIVEFEED_PASSWORD", password);
        unsetenv("ZKV_LIVEFEED_PASSWORD_FILE");
    }
    ~AccessSettings() {
        for (const char* name : {"ZKV_LIVEFEED_USER", "ZKV_LIVEFEED_PASSWORD"}) unsetenv(name);
        livefeed_test::UseLoopback();
    }

  private:
    static void Set(const char* name, const char* value) {
        value ? setenv(name, value, 1) : unsetenv(name);
    }
};

class AccessTest : public ServingTest {
  protected:
    // The fixture's server, built again under the settings in force now.
    int Rebuild() {
        EXPECT_EQ(streaming_server_destruct(&server_), STREAMING_OK);
        return streaming_server_construct(&server_, 0);
    }
};

TEST_F(AccessTest, ByDefaultTheServerListensOnTheLoopbackAddressAlone) {
    AccessSettings settings(nullptr, nullptr, nullptr);
    ASSERT_EQ(Rebuild(), STREAMING_OK);
    STREAMING_SESSION session = NewSession(0);
    LiveSession live(session, 352, 288);
    Serve();
    const std::string url = UrlOf(session);
    EXPECT_TRUE(url.starts_with("rtsp://127.0.0.1:")) << url;
    EXPECT_EQ(ListeningAddresses(PortOf(url)), std::set<std::string>{"0100007F"});
    ExpectChannelStreams(url, "tcp", 352, 288);
}

TEST_F(AccessTest, AnotherAddressWithoutCredentialsIsRefusedWithAClearMessage) {
    AccessSettings settings("0.0.0.0", nullptr, nullptr);
    StderrCapture captured;
    EXPECT_EQ(Rebuild(), STREAMING_ERR_AUTH);
    EXPECT_EQ(server_, nullptr);
    const std::string message = captured.Take();
    EXPECT_NE(message.find("not serving on 0.0.0.0 without credentials"), std::string::npos)
        << message;
    EXPECT_NE(message.find("ZKV_LIVEFEED_USER"), std::string::npos) << message;
    EXPECT_NE(message.find("ZKV_LIVEFEED_PASSWORD"), std::string::npos) << message;
}

TEST_F(AccessTest, WithCredentialsAClientWithoutThemGets401AndOneWithThemPlays) {
    AccessSettings settings("0.0.0.0", "viewer", "pass-word_7");
    StderrCapture captured;
    ASSERT_EQ(Rebuild(), STREAMING_OK);
    STREAMING_SESSION session = NewSession(0);
    LiveSession live(session, 352, 288);
    Serve();
    // Every interface: the URL names the machine; the clients here come over loopback.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string url = UrlOf(session);
    EXPECT_TRUE(url.starts_with("rtsp://" + std::string(host) + ":")) << url;
    const std::string local = "127.0.0.1:" + std::to_string(PortOf(url)) + "/session0";

    RtspConnection anonymous("rtsp://" + local, kClientTimeout);
    ASSERT_TRUE(anonymous.connected());
    RtspResponse refused =
        anonymous.Request("DESCRIBE", "rtsp://" + local, "Accept: application/sdp\r\n");
    EXPECT_EQ(refused.status, 401);
    EXPECT_TRUE(refused.headers["www-authenticate"].starts_with("Digest ")) << refused.body;
    CommandResult probe;
    EXPECT_TRUE(ProbeRtsp(ZKV_FFPROBE, "rtsp://" + local, "tcp", kClientTimeout, &probe).empty());
    EXPECT_NE(probe.exit_code, 0);
    probe = {};
    EXPECT_TRUE(
        ProbeRtsp(ZKV_FFPROBE, "rtsp://viewer:wrong@" + local, "tcp", kClientTimeout, &probe)
            .empty());

    ExpectChannelStreams("rtsp://viewer:pass-word_7@" + local, "tcp", 352, 288);
    ExpectChannelStreams("rtsp://viewer:pass-word_7@" + local, "udp", 352, 288);
    EXPECT_EQ(captured.Take().find("pass-word_7"), std::string::npos);
}

TEST_F(AccessTest, ATakenSessionPortLeavesUdpClientsServedOnOtherPorts) {
    const int port = FreeUdpPortPair();
    ASSERT_GT(port, 0);
    // Another program holds the session's RTP port.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    STREAMING_SESSION session = NewSession(0, port);
    LiveSession live(session, 352, 288);
    Serve();
    RtspConnection client(UrlOf(session), kClientTimeout);
    ASSERT_TRUE(client.connected());
    const auto setup = client.DescribeSetupPlay(UrlOf(session), FreeUdpPortPair());
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->status, 200);
    const auto [rtp, rtcp] = ServerPorts(*setup);
    EXPECT_GT(rtp, 0);
    EXPECT_NE(rtp, port);
    ExpectChannelStreams(UrlOf(session), "udp", 352, 288);
    close(holder);
}

}  // namespace
