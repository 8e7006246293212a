// The settings from the environment, and how they move ports.
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace livefeed {
namespace {

TEST(LivefeedSettings, ReadFromTheEnvironment) {
    struct Case {
        const char* address;
        const char* offset;
        std::string want_address;
        int want_offset;
    };
    const Case cases[] = {
        {nullptr, nullptr, "0.0.0.0", 0},       {"127.0.0.1", "40000", "127.0.0.1", 40000},
        {"", "-554", "0.0.0.0", -554},          {nullptr, "12x", "0.0.0.0", 0},
        {nullptr, "70000", "0.0.0.0", 0},       {nullptr, "", "0.0.0.0", 0},
        {nullptr, "99999999999", "0.0.0.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address ? c.address : "-") + " " + (c.offset ? c.offset : "-"));
        c.address ? setenv("ZKV_LIVEFEED_ADDRESS", c.address, 1) : unsetenv("ZKV_LIVEFEED_ADDRESS");
        c.offset ? setenv("ZKV_LIVEFEED_PORT_OFFSET", c.offset, 1)
                 : unsetenv("ZKV_LIVEFEED_PORT_OFFSET");
        const Settings settings = ReadSettings();
        EXPECT_EQ(settings.address, c.want_address);
        EXPECT_EQ(settings.port_offset, c.want_offset);
    }
}

TEST(LivefeedSettings, MovedPorts) {
    struct Case {
        int port, offset, span;
        std::optional<int> moved;
    };
    const Case cases[] = {
        {554, 0, 1, 554},
        {554, 40000, 1, 40554},
        {900, 40000, 2, 40900},
        {0, 40000, 1, 0},
        {0, 0, 2, 0},
        {-1, 0, 1, std::nullopt},
        {65535, 0, 1, 65535},
        {65535, 0, 2, std::nullopt},
        {554, -554, 1, std::nullopt},
        {554, 65000, 1, std::nullopt},
        {70000, 0, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + "+" + std::to_string(c.offset));
        EXPECT_EQ(MovePort(c.port, c.offset, c.span), c.moved);
    }
}

}  // namespace
}  // namespace livefeed
