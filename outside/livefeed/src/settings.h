// The library's settings, read from the environment when a server is built: the address it
// listens on and the offset that moves the RTSP and session ports.
#pragma once

#include <optional>
#include <string>

namespace livefeed {

struct Settings {
    std::string address = "0.0.0.0";
    int port_offset = 0;
};

// Reads ZKV_LIVEFEED_ADDRESS and ZKV_LIVEFEED_PORT_OFFSET. An offset that is not a whole number
// between -65535 and 65535 counts as 0.
Settings ReadSettings();

// port + offset when that is a valid port (1..65535, and room for `span` ports from it), 0 when
// port is 0 (the system picks), nullopt otherwise.
std::optional<int> MovePort(int port, int offset, int span = 1);

}  // namespace livefeed
