// A small RTSP client for streaming tests, for what ffprobe does not show: the server ports a
// SETUP answers with, and whether the server closes a connection. Blocking, with time limits.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace testing_support {

struct RtspResponse {
    int status = 0;                              // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class RtspConnection {
  public:
    // Connects to the host and port of an rtsp:// URL; connected() tells whether it could.
    RtspConnection(const std::string& url, int timeout_s);
    ~RtspConnection();
    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;
    bool connected() const { return fd_ >= 0; }

    RtspResponse Request(const std::string& method, const std::string& url,
                         const std::string& extra_headers = "");
    // DESCRIBE, then SETUP of the first stream over UDP (client ports client_port and the one
    // above), then PLAY. The SETUP's answer, or nullopt when a step failed.
    std::optional<RtspResponse> DescribeSetupPlay(const std::string& url, int client_port);
    // True when the server closes the connection within timeout_s.
    bool WaitClosed(int timeout_s);

  private:
    int fd_ = -1;
    int cseq_ = 0;
    std::string pending_;
};

// The server ports ("a-b") in a SETUP answer's Transport header; -1s when absent.
std::pair<int, int> ServerPorts(const RtspResponse& setup);

// Free ports on 127.0.0.1, for servers under test: a TCP port, a pair of UDP ports, and an
// offset (odd or even as asked) that frees tcp_port + offset (TCP) and the UDP pair a server
// makes of udp_port + offset: from that port when it is even, else from the one above.
int FreeTcpPort();
int FreeUdpPortPair();
int FreePortOffset(int tcp_port, int udp_port, bool odd = false);
// The RTP port of the UDP pair from `port`: the even port at or above it.
inline int EvenPortFrom(int port) {
    return port + (port & 1);
}
// Waits until both UDP ports from `port` can be bound (a server that took a media down may
// release its ports a little later); false after timeout_s.
bool WaitUdpPairFree(int port, int timeout_s);

}  // namespace testing_support
