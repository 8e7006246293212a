// Settings from the environment.
#include "settings.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace livefeed {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give "", and callers treat both as unset.
    return value ? value : "";
}

// The first line of the file, without its line end; nullopt when it cannot be read or is empty.
std::optional<std::string> FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    // A CRLF file yields the same password as an LF file.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace

Settings ReadSettings() {
    Settings settings;
    if (std::string address = Environment("ZKV_LIVEFEED_ADDRESS"); !address.empty())
        settings.address = address;
    if (const std::string offset = Environment("ZKV_LIVEFEED_PORT_OFFSET"); !offset.empty()) {
        int value = 0;
        const char* end = offset.data() + offset.size();
        const auto [ptr, ec] = std::from_chars(offset.data(), end, value);
        // "8000" and "-554" are taken; "80x0" fails the end check and a value past ±65535 is
        // ignored, so the default offset stays.
        if (ec == std::errc() && ptr == end && value >= -65535 && value <= 65535)
            settings.port_offset = value;
    }
    settings.user = Environment("ZKV_LIVEFEED_USER");
    // When a password file is named, ZKV_LIVEFEED_PASSWORD is not read at all.
    if (const std::string file = Environment("ZKV_LIVEFEED_PASSWORD_FILE"); !file.empty()) {
        if (auto password = FirstLine(file))
            settings.password = std::move(*password);
        else
            settings.password_file_unreadable = true;
    } else {
        settings.password = Environment("ZKV_LIVEFEED_PASSWORD");
    }
    return settings;
}

bool IsLoopback(const std::string& address) {
    if (address == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
        return std::memcmp(&v6, &loopback, sizeof v6) == 0;
    }
    return false;
}

bool HasCredentials(const Settings& settings) {
    return !settings.user.empty() && !settings.password.empty();
}

std::string ServeRefusal(const Settings& settings) {
    // Checked in this order; an empty result means serving may go on.
    if (settings.password_file_unreadable)
        return "livefeed: not serving: the file ZKV_LIVEFEED_PASSWORD_FILE names cannot be read or "
               "is empty";
    // True when exactly one of the two is set.
    if (settings.user.empty() != settings.password.empty())
        return "livefeed: not serving: ZKV_LIVEFEED_USER and a password (ZKV_LIVEFEED_PASSWORD or "
               "ZKV_LIVEFEED_PASSWORD_FILE) are set together or not at all";
    if (!IsLoopback(settings.address) && !HasCredentials(settings))
        return "livefeed: not serving on " + settings.address +
               " without credentials: set ZKV_LIVEFEED_USER and ZKV_LIVEFEED_PASSWORD (or "
               "ZKV_LIVEFEED_PASSWORD_FILE), or listen on a loopback address such as 127.0.0.1";
    return "";
}

std::optional<int> MovePort(int port, int offset, int span) {
    // Port 0 stays 0, unmoved, so the system still picks it.
    if (port == 0) return 0;
    if (port < 0 || port > 65535) return std::nullopt;
    const int moved = port + offset;
    // All span ports from the moved one must fit: with a span of 2, 65535 moved by 0 is refused.
    if (moved < 1 || moved + span - 1 > 65535) return std::nullopt;
    return moved;
}

int RtpPortPair(int port) {
    if (port <= 0 || port > 65535) return 0;
    // Example: 5001 gives 5002 and 5000 stays; 65535 would give 65536, whose RTCP port cannot
    // exist, so 0.
    const int even = port + (port & 1);
    return even + 1 <= 65535 ? even : 0;
}

}  // namespace livefeed
