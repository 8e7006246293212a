// The settings from the environment, and how they move ports.
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace livefeed {
namespace {

// Unset or empty ZKV_LIVEFEED_ADDRESS reads as 127.0.0.1. An offset with trailing characters, an
// empty offset, 70000 or an overflowing number all read as 0, while -554 is kept as read; whether
// it can be used is left to MovePort.
TEST(LivefeedSettings, ReadFromTheEnvironment) {
    struct Case {
        const char* address;
        const char* offset;
        std::string want_address;
        int want_offset;
    };
    const Case cases[] = {
        {nullptr, nullptr, "127.0.0.1", 0},       {"0.0.0.0", "40000", "0.0.0.0", 40000},
        {"", "-554", "127.0.0.1", -554},          {nullptr, "12x", "127.0.0.1", 0},
        {nullptr, "70000", "127.0.0.1", 0},       {nullptr, "", "127.0.0.1", 0},
        {nullptr, "99999999999", "127.0.0.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address ? c.address : "-") + " " + (c.offset ? c.offset : "-"));
        // Each case sets or clears both variables, so a value from the previous case never carries
        // over into ReadSettings.
        c.address ? setenv("ZKV_LIVEFEED_ADDRESS", c.address, 1) : unsetenv("ZKV_LIVEFEED_ADDRESS");
        c.offset ? setenv("ZKV_LIVEFEED_PORT_OFFSET", c.offset, 1)
                 : unsetenv("ZKV_LIVEFEED_PORT_OFFSET");
        const Settings settings = ReadSettings();
        EXPECT_EQ(settings.address, c.want_address);
        EXPECT_EQ(settings.port_offset, c.want_offset);
    }
}

// The credentials: a user and a password, the password from a file when one is named (its
// first line), and what may be served with them.
TEST(LivefeedSettings, CredentialsAndWhatMayBeServed) {
    // The first line ends in CRLF. The expected "s3cret word" shows that only that line is read,
    // the trailing carriage return is dropped and the inner space is kept.
    const std::string file = ::testing::TempDir() + "/livefeed-password";
    {
        std::ofstream out(file);
        out << "s3cret word\r\nsecond line\n";
    }
    const std::string empty_file = ::testing::TempDir() + "/livefeed-empty";
    std::ofstream(empty_file).close();
    struct Case {
        const char* address;
        const char* user;
        const char* password;
        const char* password_file;
        std::string want_password;
        bool may_serve;
        const char* refusal_names;  // a setting the refusal names
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "", true, ""},
        {"127.0.0.5", nullptr, nullptr, nullptr, "", true, ""},
        {"::1", nullptr, nullptr, nullptr, "", true, ""},
        {"localhost", nullptr, nullptr, nullptr, "", true, ""},
        {"0.0.0.0", nullptr, nullptr, nullptr, "", false, "ZKV_LIVEFEED_USER"},
        {"::", nullptr, nullptr, nullptr, "", false, "ZKV_LIVEFEED_PASSWORD"},
        {"192.0.2.7", nullptr, "pw", nullptr, "pw", false, "ZKV_LIVEFEED_USER"},
        {"0.0.0.0", "viewer", "pw", nullptr, "pw", true, ""},
        {"0.0.0.0", "viewer", "pw", file.c_str(), "s3cret word", true, ""},
        {"0.0.0.0", "viewer", nullptr, file.c_str(), "s3cret word", true, ""},
        {nullptr, "viewer", "pw", empty_file.c_str(), "", false, "ZKV_LIVEFEED_PASSWORD_FILE"},
        {nullptr, "viewer", nullptr, "/nonexistent/password", "", false,
         "ZKV_LIVEFEED_PASSWORD_FILE"},
        {nullptr, "viewer", nullptr, nullptr, "", false, "ZKV_LIVEFEED_USER"},
    };
    const auto set = [](const char* name, const char* value) {
        value ? setenv(name, value, 1) : unsetenv(name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address ? c.address : "-") + " " + (c.user ? c.user : "-") +
                     " " + (c.password ? c.password : "-") + " " +
                     (c.password_file ? c.password_file : "-"));
        set("ZKV_LIVEFEED_ADDRESS", c.address);
        set("ZKV_LIVEFEED_USER", c.user);
        set("ZKV_LIVEFEED_PASSWORD", c.password);
        set("ZKV_LIVEFEED_PASSWORD_FILE", c.password_file);
        const Settings settings = ReadSettings();
        EXPECT_EQ(settings.password, c.want_password);
        const std::string refusal = ServeRefusal(settings);
        EXPECT_EQ(refusal.empty(), c.may_serve) << refusal;
        // When serving is allowed, refusal_names is "", and find of an empty string returns 0, so
        // this check always passes for those cases.
        EXPECT_NE(refusal.find(c.refusal_names), std::string::npos) << refusal;
        if (!c.want_password.empty()) {
            // The refusal text is shown to people, so it must never contain the password it read.
            EXPECT_EQ(refusal.find(c.want_password), std::string::npos) << refusal;
        }
    }
    // The last case leaves these variables set, so they are cleared here and cannot leak into
    // later tests.
    for (const char* name : {"ZKV_LIVEFEED_ADDRESS", "ZKV_LIVEFEED_USER", "ZKV_LIVEFEED_PASSWORD",
                             "ZKV_LIVEFEED_PASSWORD_FILE"})
        unsetenv(name);
}

// span is the count of consecutive ports that must fit. 65535 with span 2 needs 65536 and is
// refused. Port 0 stays 0 whatever the offset. A result that is negative, 0 from a nonzero port
// (554-554), or above 65535 (554+65000=65554) gives nullopt.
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

// An even port is kept and an odd one rounds up, for example 901 to 902 and 65533 to 65534. Both 0
// and negative ports give 0.
TEST(LivefeedSettings, TheUdpPairOfASessionPortStartsAtAnEvenPort) {
    const std::pair<int, int> cases[] = {
        {900, 900}, {901, 902}, {40901, 40902}, {65533, 65534}, {65534, 65534}, {0, 0}, {-3, 0},
    };
    for (const auto& [port, rtp] : cases) EXPECT_EQ(RtpPortPair(port), rtp) << port;
}

}  // namespace
}  // namespace livefeed
