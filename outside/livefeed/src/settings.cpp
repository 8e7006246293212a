// Settings from the environment.
#include "settings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace livefeed {

Settings ReadSettings() {
    Settings settings;
    if (const char* address = std::getenv("ZKV_LIVEFEED_ADDRESS"); address && *address)
        settings.address = address;
    if (const char* offset = std::getenv("ZKV_LIVEFEED_PORT_OFFSET"); offset && *offset) {
        int value = 0;
        const char* end = offset + std::strlen(offset);
        const auto [ptr, ec] = std::from_chars(offset, end, value);
        if (ec == std::errc() && ptr == end && value >= -65535 && value <= 65535)
            settings.port_offset = value;
    }
    return settings;
}

std::optional<int> MovePort(int port, int offset, int span) {
    if (port == 0) return 0;
    if (port < 0 || port > 65535) return std::nullopt;
    const int moved = port + offset;
    if (moved < 1 || moved + span - 1 > 65535) return std::nullopt;
    return moved;
}

}  // namespace livefeed
