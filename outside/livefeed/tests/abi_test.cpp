// The entry points' arguments, slots and handles: every call answers with its code, never
// follows a slot or handle it did not give out, and a server's life goes construct, sessions,
// start, stop, delete, destruct in any repetition.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "livefeed_fixture.h"
#include "testing/stderr_capture.h"
#include "testing/stream/rtsp_client.h"

namespace {

using livefeed_test::ServerTest;
using livefeed_test::UrlOf;
using livefeed_test::UseLoopback;

STREAMING_SERVER MadeUpServer() {
    return reinterpret_cast<STREAMING_SERVER>(static_cast<std::uintptr_t>(0x1234560));
}
STREAMING_SESSION MadeUpSession() {
    return reinterpret_cast<STREAMING_SESSION>(static_cast<std::uintptr_t>(0x6543210));
}

// Checks two things: construct's own argument checks, and that every other server call tells a
// missing slot (STREAMING_ERR_ARGUMENT) apart from a slot that holds no live server
// (STREAMING_ERR_HANDLE).
TEST(LivefeedAbi, ServerCallsRefuseSlotsTheyDidNotFill) {
    UseLoopback();
    EXPECT_EQ(streaming_server_construct(nullptr, 0), STREAMING_ERR_ARGUMENT);
    // Ports outside 0..65535 are refused, and the slot is set to nullptr even though it held a
    // made-up handle, so a failed construct never leaves a value behind.
    for (int port : {-1, 65536, 100000}) {
        STREAMING_SERVER slot = MadeUpServer();
        EXPECT_EQ(streaming_server_construct(&slot, port), STREAMING_ERR_ARGUMENT) << port;
        EXPECT_EQ(slot, nullptr);
    }
    STREAMING_SERVER destructed = nullptr;
    ASSERT_EQ(streaming_server_construct(&destructed, 0), STREAMING_OK);
    // A copy taken before destruct empties the slot: it stands for a handle a caller still keeps
    // after the server is gone.
    STREAMING_SERVER stale = destructed;
    ASSERT_EQ(streaming_server_destruct(&destructed), STREAMING_OK);
    EXPECT_EQ(destructed, nullptr);

    struct Case {
        const char* what;
        STREAMING_SERVER* slot;
        int code;
    };
    STREAMING_SERVER empty = nullptr;
    STREAMING_SERVER made_up = MadeUpServer();
    // Only the missing slot is an argument error; an empty slot, a made-up handle, a kept copy of
    // a destructed server and the emptied slot all hold no live server.
    const Case cases[] = {{"no slot", nullptr, STREAMING_ERR_ARGUMENT},
                          {"empty slot", &empty, STREAMING_ERR_HANDLE},
                          {"made-up server", &made_up, STREAMING_ERR_HANDLE},
                          {"destructed server", &stale, STREAMING_ERR_HANDLE},
                          {"destructed and emptied", &destructed, STREAMING_ERR_HANDLE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(streaming_server_start(c.slot), c.code);
        EXPECT_EQ(streaming_server_stop(c.slot), c.code);
        EXPECT_EQ(streaming_del_session(c.slot, MadeUpSession()), c.code);
        int status = 0;
        // streaming_new_session returns the session rather than a code, so failure shows as
        // nullptr and its code goes to the status word.
        EXPECT_EQ(streaming_new_session(c.slot, 0, 0, 0, &status, 1, 1), nullptr);
        // With no slot the status word reads STREAMING_ERR_HANDLE, not STREAMING_ERR_ARGUMENT, so
        // the "no slot" case is mapped here.
        EXPECT_EQ(status, c.code == STREAMING_ERR_ARGUMENT ? STREAMING_ERR_HANDLE : c.code);
        EXPECT_EQ(streaming_server_destruct(c.slot), c.code);
    }
}

TEST_F(ServerTest, SessionArgumentsAreChecked) {
    struct Case {
        const char* what;
        int index, port, flags, video, audio, status;
    };
    // Session 0 is made first so that the last case finds its index taken.
    ASSERT_NE(NewSession(0), nullptr);
    // "no room for RTCP above": 65535 is a valid port, but the session needs a pair of ports from
    // it, and there is none above 65535.
    const Case cases[] = {
        {"negative index", -1, 0, 0, 1, 1, STREAMING_ERR_ARGUMENT},
        {"reserved flags set", 1, 0, 1, 1, 1, STREAMING_ERR_ARGUMENT},
        {"neither video nor audio", 1, 0, 0, 0, 0, STREAMING_ERR_ARGUMENT},
        {"port out of range", 1, 70000, 0, 1, 1, STREAMING_ERR_ARGUMENT},
        {"no room for RTCP above", 1, 65535, 0, 1, 1, STREAMING_ERR_ARGUMENT},
        {"index taken", 0, 0, 0, 1, 1, STREAMING_ERR_EXISTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The status starts at a value no call returns, so each case shows that the call wrote it.
        int status = 12345;
        EXPECT_EQ(
            streaming_new_session(&server_, c.index, c.port, c.flags, &status, c.video, c.audio),
            nullptr);
        EXPECT_EQ(status, c.status);
    }
    // The status word is optional.
    EXPECT_NE(streaming_new_session(&server_, 7, 0, 0, nullptr, 1, 0), nullptr);
}

TEST_F(ServerTest, NamedSessionPathsAreChecked) {
    struct Case {
        const char* path;
        bool ok;
    };
    // The accepted paths are a leading slash and segments of letters, digits, '.', '-' and '_'.
    // The refused ones cover null, empty, a bare slash, no leading slash, ".." segments, empty
    // segments, spaces, queries, percent escapes, a trailing slash, non-ASCII bytes and an
    // overlong path.
    const Case cases[] = {
        {"/live/channel-0", true},
        {"/a.b_c", true},
        {"/x", true},
        {nullptr, false},
        {"", false},
        {"/", false},
        {"live", false},
        {"/../etc", false},
        {"/a/../b", false},
        {"/a//b", false},
        {"/a b", false},
        {"/a?b=1", false},
        {"/a%20", false},
        {"/trailing/", false},
        {"/caf\xc3\xa9", false},
        {"/01234567890123456789012345678901234567890123456789012345678901234", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        int status = 1;
        STREAMING_SESSION session = streaming_new_session2(&server_, c.path, 0, 0, &status, 1, 1);
        EXPECT_EQ(session != nullptr, c.ok);
        EXPECT_EQ(status, c.ok ? STREAMING_OK : STREAMING_ERR_ARGUMENT);
        // Accepted sessions are deleted again, so every case starts from the same set of sessions.
        if (session) {
            EXPECT_EQ(streaming_del_session(&server_, session), STREAMING_OK);
        }
    }
    // A numbered session's path is /session<index> (see SessionUrls). So the name "/session3"
    // takes index 3, and the numbered call then finds that index in use.
    int status = 0;
    ASSERT_NE(streaming_new_session2(&server_, "/session3", 0, 0, &status, 1, 1), nullptr);
    EXPECT_EQ(streaming_new_session(&server_, 3, 0, 0, &status, 1, 1), nullptr);
    EXPECT_EQ(status, STREAMING_ERR_EXISTS);
}

// Both kinds of session share the server's one RTSP port. Numbered ones serve at /session<index>;
// named ones serve at their path.
TEST_F(ServerTest, SessionUrls) {
    STREAMING_SESSION numbered = NewSession(4);
    int status = 0;
    STREAMING_SESSION named = streaming_new_session2(&server_, "/live/a", 0, 0, &status, 1, 1);
    const std::string numbered_url = UrlOf(numbered);
    ASSERT_EQ(numbered_url.rfind("rtsp://127.0.0.1:", 0), 0u) << numbered_url;
    // The server picked the port (it was constructed with port 0), so the port is read back out of
    // the URL.
    const int port = std::atoi(numbered_url.c_str() + std::strlen("rtsp://127.0.0.1:"));
    EXPECT_GT(port, 0);
    EXPECT_EQ(numbered_url, "rtsp://127.0.0.1:" + std::to_string(port) + "/session4");
    EXPECT_EQ(UrlOf(named), "rtsp://127.0.0.1:" + std::to_string(port) + "/live/a");

    // Exactly the URL and its terminator fit; one character less does not, and leaves "".
    char url[STREAMING_URL_SIZE];
    const int length = static_cast<int>(numbered_url.size());
    // A size of length + 1 holds the URL and its terminator, and the call returns the length
    // without the terminator.
    EXPECT_EQ(streaming_get_session_url(numbered, url, length + 1), length);
    EXPECT_EQ(std::string(url), numbered_url);
    // Filling the buffer with 'x' first makes the empty string that STREAMING_ERR_SPACE leaves
    // behind visible.
    std::memset(url, 'x', sizeof url);
    EXPECT_EQ(streaming_get_session_url(numbered, url, length), STREAMING_ERR_SPACE);
    EXPECT_EQ(url[0], '\0');
    // A null buffer or a zero size is an argument error; a null, made-up or deleted session is a
    // handle error.
    EXPECT_EQ(streaming_get_session_url(numbered, nullptr, 256), STREAMING_ERR_ARGUMENT);
    EXPECT_EQ(streaming_get_session_url(numbered, url, 0), STREAMING_ERR_ARGUMENT);
    EXPECT_EQ(streaming_get_session_url(nullptr, url, 256), STREAMING_ERR_HANDLE);
    EXPECT_EQ(streaming_get_session_url(MadeUpSession(), url, 256), STREAMING_ERR_HANDLE);
    EXPECT_EQ(streaming_del_session(&server_, numbered), STREAMING_OK);
    EXPECT_EQ(streaming_get_session_url(numbered, url, 256), STREAMING_ERR_HANDLE);
}

TEST_F(ServerTest, FramesAreChecked) {
    STREAMING_SESSION session = NewSession(0);
    // Session 1 takes video only, so the audio pushed into it below must be refused as a frame
    // error.
    STREAMING_SESSION video_only = NewSession(1, 0, 1, 0);
    const std::uint8_t bytes[16] = {0, 0, 0, 1, 0x65};
    struct Case {
        const char* what;
        STREAMING_SESSION session;
        STREAMING_FRAME_INFO frame;
        int code;
    };
    const auto frame = [&](std::uint32_t media, std::uint32_t kind, std::uint32_t length,
                           const std::uint8_t* payload = nullptr) {
        // Field order as used here: media second, kind third, length fourth, time word sixth and
        // payload last; the rest are left 0.
        return STREAMING_FRAME_INFO{0, media, kind, length, 0, 0, payload ? payload : bytes};
    };
    // A frame passes only when its media is known, its kind fits its media, its length is
    // 1..STREAMING_MAX_PAYLOAD, its payload is not null and the session carries that media.
    const Case cases[] = {
        {"a key frame", session, frame(STREAMING_MEDIA_VIDEO, STREAMING_FRAME_I, 16), STREAMING_OK},
        {"audio", session, frame(STREAMING_MEDIA_AUDIO, STREAMING_FRAME_AUDIO, 15), STREAMING_OK},
        {"unknown media", session, frame(0x300, STREAMING_FRAME_I, 16), STREAMING_ERR_FRAME},
        {"video of no kind", session, frame(STREAMING_MEDIA_VIDEO, 0x200, 16), STREAMING_ERR_FRAME},
        {"audio with a picture kind", session, frame(STREAMING_MEDIA_AUDIO, STREAMING_FRAME_P, 15),
         STREAMING_ERR_FRAME},
        {"empty", session, frame(STREAMING_MEDIA_VIDEO, STREAMING_FRAME_P, 0), STREAMING_ERR_FRAME},
        {"too long", session,
         frame(STREAMING_MEDIA_VIDEO, STREAMING_FRAME_P, STREAMING_MAX_PAYLOAD + 1),
         STREAMING_ERR_FRAME},
        {"no payload", session,
         STREAMING_FRAME_INFO{0, STREAMING_MEDIA_VIDEO, STREAMING_FRAME_P, 16, 0, 0, nullptr},
         STREAMING_ERR_FRAME},
        {"audio into a video session", video_only,
         frame(STREAMING_MEDIA_AUDIO, STREAMING_FRAME_AUDIO, 15), STREAMING_ERR_FRAME},
        {"no session", nullptr, frame(STREAMING_MEDIA_VIDEO, STREAMING_FRAME_I, 16),
         STREAMING_ERR_HANDLE},
        {"made-up session", MadeUpSession(), frame(STREAMING_MEDIA_VIDEO, STREAMING_FRAME_I, 16),
         STREAMING_ERR_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(streaming_send_data(c.session, &c.frame), c.code);
    }
    // A null frame pointer is an argument error, not a frame error.
    EXPECT_EQ(streaming_send_data(session, nullptr), STREAMING_ERR_ARGUMENT);
    ASSERT_EQ(streaming_del_session(&server_, session), STREAMING_OK);
    const STREAMING_FRAME_INFO late = frame(STREAMING_MEDIA_VIDEO, STREAMING_FRAME_I, 16);
    // Once deleted, the same handle value counts as unknown.
    EXPECT_EQ(streaming_send_data(session, &late), STREAMING_ERR_HANDLE);
}

TEST_F(ServerTest, SessionsBelongToTheirServer) {
    STREAMING_SERVER other = nullptr;
    ASSERT_EQ(streaming_server_construct(&other, 0), STREAMING_OK);
    STREAMING_SESSION session = NewSession(0);
    // A session can be deleted only through the server that made it, and a second delete finds
    // nothing.
    EXPECT_EQ(streaming_del_session(&other, session), STREAMING_ERR_HANDLE);
    EXPECT_EQ(streaming_del_session(&server_, session), STREAMING_OK);
    EXPECT_EQ(streaming_del_session(&server_, session), STREAMING_ERR_HANDLE);
    EXPECT_EQ(streaming_server_destruct(&other), STREAMING_OK);
    // A destructed server's sessions go with it.
    STREAMING_SESSION orphan = NewSession(1);
    // Destruct empties server_, so TearDown skips its own destruct.
    ASSERT_EQ(streaming_server_destruct(&server_), STREAMING_OK);
    const std::uint8_t byte = 0;
    const STREAMING_FRAME_INFO frame{0, STREAMING_MEDIA_AUDIO, 0, 1, 0, 0, &byte};
    // Pushes into a session of a destructed server answer STREAMING_ERR_HANDLE, and UrlOf turns
    // the failed lookup into "".
    EXPECT_EQ(streaming_send_data(orphan, &frame), STREAMING_ERR_HANDLE);
    EXPECT_EQ(UrlOf(orphan), "");
}

TEST_F(ServerTest, StartStopAndStartAgainOnTheSamePort) {
    STREAMING_SESSION session = NewSession(0);
    const std::string url = UrlOf(session);
    EXPECT_EQ(streaming_server_start(&server_), STREAMING_OK);
    // Starting a server that is already running is a state error, while stopping twice below is
    // allowed.
    EXPECT_EQ(streaming_server_start(&server_), STREAMING_ERR_STATE);
    EXPECT_TRUE(testing_support::RtspConnection(url, 10).connected());
    EXPECT_EQ(streaming_server_stop(&server_), STREAMING_OK);
    EXPECT_EQ(streaming_server_stop(&server_), STREAMING_OK);
    EXPECT_FALSE(testing_support::RtspConnection(url, 10).connected());
    EXPECT_EQ(streaming_server_start(&server_), STREAMING_OK);
    // After a restart the URL is unchanged, so the server serves on the same RTSP port again.
    EXPECT_EQ(UrlOf(session), url);
    EXPECT_TRUE(testing_support::RtspConnection(url, 10).connected());
    // Destructing a running server stops it.
    ASSERT_EQ(streaming_server_destruct(&server_), STREAMING_OK);
    EXPECT_FALSE(testing_support::RtspConnection(url, 10).connected());
}

TEST(LivefeedAbi, APortInUseFailsTheConstruction) {
    UseLoopback();
    // A listening TCP socket on a port the system picks takes a loopback port; the server is then
    // asked for that same port.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    // getsockname reads back the port the system chose for the bind to port 0.
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The slot starts with a made-up handle, to show that the failed construct clears it.
    STREAMING_SERVER server = MadeUpServer();
    testing_support::StderrCapture stderr_text;
    EXPECT_EQ(streaming_server_construct(&server, ntohs(address.sin_port)), STREAMING_ERR_NETWORK);
    EXPECT_EQ(server, nullptr);
    close(fd);
    // Standard error says why, and how to move the port.
    const std::string said = stderr_text.Take();
    const std::string port = std::to_string(ntohs(address.sin_port));
    EXPECT_NE(said.find("livefeed: the RTSP server cannot listen on 127.0.0.1 port " + port + ": "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("ZKV_LIVEFEED_PORT_OFFSET moves its ports"), std::string::npos) << said;
}

TEST(LivefeedAbi, ThePortOffsetSettingMovesTheRtspPort) {
    UseLoopback();
    const int free_port = testing_support::FreeTcpPort();
    ASSERT_GT(free_port, 1000);
    // The offset takes the demo's port 554 onto the free port. For example, a free port of 40000
    // gives an offset of 39446, and 554 + 39446 = 40000.
    setenv("ZKV_LIVEFEED_PORT_OFFSET", std::to_string(free_port - 554).c_str(), 1);
    STREAMING_SERVER server = nullptr;
    ASSERT_EQ(streaming_server_construct(&server, 554), STREAMING_OK);
    int status = 0;
    // Session port 900 is moved by the same offset; only the RTSP port shows in the URL.
    STREAMING_SESSION session = streaming_new_session(&server, 0, 900, 0, &status, 1, 1);
    EXPECT_EQ(UrlOf(session), "rtsp://127.0.0.1:" + std::to_string(free_port) + "/session0");
    EXPECT_EQ(streaming_server_destruct(&server), STREAMING_OK);
}

}  // namespace
