// The small RTSP client, and free ports.
#include "testing/stream/rtsp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

namespace testing_support {
namespace {

// Port 554 is the RTSP default, used when the URL names none.
struct Url {
    std::string host;
    int port = 554;
};

std::optional<Url> ParseUrl(const std::string& url) {
    const std::string scheme = "rtsp://";
    if (url.rfind(scheme, 0) != 0) return std::nullopt;
    const std::string rest = url.substr(scheme.size());
    const std::string authority = rest.substr(0, rest.find('/'));
    Url parsed;
    const auto colon = authority.rfind(':');
    parsed.host = authority.substr(0, colon);
    // A port that is not a number becomes 0.
    if (colon != std::string::npos) parsed.port = std::atoi(authority.c_str() + colon + 1);
    return parsed;
}

// Header names are stored lowercased, so lookups such as "content-length" or "session" match
// whatever case the server uses.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The socket is closed at once, so true only means the port was free at that moment.
bool Bindable(int type, int port) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back. The
// socket is then closed, so the port is only likely to stay free. The result is -1 on any failure.
int BoundPort(int type) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

}  // namespace

RtspConnection::RtspConnection(const std::string& url, int timeout_s) {
    const auto parsed = ParseUrl(url);
    if (!parsed) return;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    // These limits apply to each send and recv, so a silent server ends a Request after about
    // timeout_s instead of blocking forever.
    timeval limit{timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(parsed->port));
    // inet_pton accepts only a dotted IPv4 address; a host name such as localhost leaves the
    // connection unconnected (fd_ stays -1).
    if (inet_pton(AF_INET, parsed->host.c_str(), &address.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
}

RtspConnection::~RtspConnection() {
    if (fd_ >= 0) close(fd_);
}

RtspResponse RtspConnection::Request(const std::string& method, const std::string& url,
                                     const std::string& extra_headers) {
    RtspResponse response;
    if (fd_ < 0) return response;
    std::ostringstream request;
    // CSeq is pre-incremented, so the first request carries 1. extra_headers must end each of its
    // lines with \r\n, because the final "\r\n" only closes the header block.
    request << method << ' ' << url << " RTSP/1.0\r\nCSeq: " << ++cseq_
            << "\r\nUser-Agent: zkv-test\r\n"
            << extra_headers << "\r\n";
    const std::string text = request.str();
    // MSG_NOSIGNAL turns a peer that has closed into a failed send rather than SIGPIPE. A short
    // send also counts as failure, leaving status 0.
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return response;
    // Header block, then Content-Length bytes of body.
    std::size_t end = 0;
    // pending_ may already hold bytes read past the previous response, so it is searched before
    // any further recv.
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return response;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream head(pending_.substr(0, end));
    // The header block and its blank-line terminator (4 bytes) are consumed; any body bytes
    // already read stay in pending_.
    pending_.erase(0, end + 4);
    std::string line;
    std::getline(head, line);
    // If the status line does not parse, status stays 0 and the headers are not read.
    if (std::sscanf(line.c_str(), "RTSP/1.0 %d", &response.status) != 1) return response;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // If a header name repeats, the last value wins.
        response.headers[Lower(line.substr(0, colon))] = value;
    }
    const std::size_t length =
        response.headers.count("content-length")
            ? std::strtoul(response.headers["content-length"].c_str(), nullptr, 10)
            : 0;
    // If the peer closes before Content-Length bytes arrive, the body is shorter, and the erase
    // takes no more than what is held.
    while (pending_.size() < length) {
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    response.body = pending_.substr(0, length);
    pending_.erase(0, std::min(length, pending_.size()));
    return response;
}

std::optional<RtspResponse> RtspConnection::DescribeSetupPlay(const std::string& url,
                                                              int client_port) {
    const RtspResponse describe = Request("DESCRIBE", url, "Accept: application/sdp\r\n");
    if (describe.status != 200) return std::nullopt;
    // The first stream's control, relative to the content base.
    std::string control;
    const auto media = describe.body.find("m=");
    if (media == std::string::npos) return std::nullopt;
    const auto at = describe.body.find("a=control:", media);
    if (at == std::string::npos) return std::nullopt;
    control = describe.body.substr(at + 10, describe.body.find_first_of("\r\n", at) - at - 10);
    std::string base =
        describe.headers.count("content-base") ? describe.headers.at("content-base") : url + "/";
    const std::string stream_url = control.rfind("rtsp://", 0) == 0 ? control : base + control;
    const RtspResponse setup =
        Request("SETUP", stream_url,
                "Transport: RTP/AVP;unicast;client_port=" + std::to_string(client_port) + "-" +
                    std::to_string(client_port + 1) + "\r\n");
    if (setup.status != 200 || !setup.headers.count("session")) return std::nullopt;
    // A Session value such as "ABC;timeout=60" is sent back as ABC alone.
    const std::string session =
        setup.headers.at("session").substr(0, setup.headers.at("session").find(';'));
    // PLAY is sent to the base URL, for the whole presentation, not to the stream URL that was set
    // up.
    const RtspResponse play = Request("PLAY", base, "Session: " + session + "\r\n");
    if (play.status != 200) return std::nullopt;
    return setup;
}

// Polls in 200 ms slices and discards any data that arrives. End of file, or a hard error, counts
// as closed. A connection that never connected counts as closed at once.
bool RtspConnection::WaitClosed(int timeout_s) {
    if (fd_ < 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
}

// For example, "RTP/AVP;unicast;client_port=61000-61001;server_port=6970-6971" gives {6970, 6971}.
// If only one number is present, the second stays -1.
std::pair<int, int> ServerPorts(const RtspResponse& setup) {
    auto it = setup.headers.find("transport");
    if (it == setup.headers.end()) return {-1, -1};
    const auto at = it->second.find("server_port=");
    if (at == std::string::npos) return {-1, -1};
    int a = -1, b = -1;
    std::sscanf(it->second.c_str() + at, "server_port=%d-%d", &a, &b);
    return {a, b};
}

int FreeTcpPort() {
    return BoundPort(SOCK_STREAM);
}

// A pair means port for RTP and port + 1 beside it, and both must be bindable.
bool UdpPairBindable(int port) {
    return Bindable(SOCK_DGRAM, port) && Bindable(SOCK_DGRAM, port + 1);
}

// Above the range the system picks ports from (to 60999) and the servers' offset ports, so that
// another test's server or client seldom takes a pair handed out here.
int FreeUdpPortPair() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // 61000 + 2·[0, 2249] gives even ports 61000 to 65498, so the pair tops out at 65499.
        const int port = 61000 + 2 * static_cast<int>(random() % 2250);
        if (UdpPairBindable(port)) return port;
    }
    return -1;
}

// Rechecks every 50 ms; it tries one last time even when the deadline has passed during a sleep.
bool WaitUdpPairFree(int port, int timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!UdpPairBindable(port)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int FreePortOffset(int tcp_port, int udp_port, bool odd) {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The offset is 20000 + 2·[0, 19999], which gives the even values 20000 to 59998, plus 1
        // when odd is set. The UDP check rounds udp_port + offset up to even, as the server is
        // said to do.
        const int offset = 20000 + 2 * static_cast<int>(random() % 20000) + (odd ? 1 : 0);
        if (Bindable(SOCK_STREAM, tcp_port + offset) &&
            UdpPairBindable(EvenPortFrom(udp_port + offset)))
            return offset;
    }
    return -1;
}

}  // namespace testing_support
