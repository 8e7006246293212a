// The library's settings, read from the environment when a server is built: the address it
// listens on (the loopback address unless one is set), the offset that moves the RTSP and session
// ports, and the credentials that clients must give. Any other address than a loopback one is
// served only with credentials. The password is never logged or shown.
#pragma once

#include <optional>
#include <string>

namespace livefeed {

struct Settings {
    std::string address = "127.0.0.1";
    int port_offset = 0;
    std::string user;
    std::string password;
    bool password_file_unreadable = false;  // ZKV_LIVEFEED_PASSWORD_FILE names no readable file
};

// Reads ZKV_LIVEFEED_ADDRESS, ZKV_LIVEFEED_PORT_OFFSET, ZKV_LIVEFEED_USER and the password:
// the first line of the file ZKV_LIVEFEED_PASSWORD_FILE names when that is set, else
// ZKV_LIVEFEED_PASSWORD. An offset that is not a whole number between -65535 and 65535 counts
// as 0.
Settings ReadSettings();

// True for addresses that only this machine reaches: 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& address);
// True when clients must authenticate (a user and a password are both set).
bool HasCredentials(const Settings& settings);
// Empty when a server may be built with these settings; otherwise the reason it may not, as one
// line that names the settings to change (never the password).
std::string ServeRefusal(const Settings& settings);

// port + offset when that is a valid port (1..65535, and room for `span` ports from it), 0 when
// port is 0 (the system picks), nullopt otherwise.
std::optional<int> MovePort(int port, int offset, int span = 1);

// The RTP port of the UDP pair a session port gives: the even port at or above it (RTCP the one
// above that), as RTP and GStreamer's address pools want it; 0 when there is none (port 0: the
// system picks).
int RtpPortPair(int port);

}  // namespace livefeed
