// libavcodec's messages in the debugger output: the route's rules on a clock of the test's own,
// and a damaged stream through the decoder, which writes nothing to standard error and a
// bounded number of lines to the debugger output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/h264/h264_test_encoder.h"
#include "h264codec/h264_decoder.h"
#include "log_route.h"
#include "testing/debug_capture.h"
#include "testing/stderr_capture.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using zkv::h264::LogRoute;

TEST(LibavLogRoute, ErrorsOnlyAndAtMostAWindowsWorthWithTheRestSummedUp) {
    std::vector<std::string> out;
    std::uint64_t now = 5000;
    LogRoute route([&](const std::string& line) { out.push_back(line); }, [&] { return now; });
    route.Message(AV_LOG_WARNING, "[h264 @ 0x1] a warning\n");
    route.Message(AV_LOG_INFO, "[h264 @ 0x1] some news\n");
    EXPECT_TRUE(out.empty());
    for (int i = 0; i < 100; ++i)
        route.Message(i % 2 ? AV_LOG_ERROR : AV_LOG_FATAL,
                      "[h264 @ 0x1] error while decoding MB " + std::to_string(i));
    ASSERT_EQ(out.size(), std::size_t{LogRoute::kLinesPerWindow});
    EXPECT_EQ(out[0], "[libavcodec][h264 @ 0x1] error while decoding MB 0\n");
    EXPECT_EQ(out[1], "[libavcodec][h264 @ 0x1] error while decoding MB 1\n");

    now += LogRoute::kWindowMs - 1;  // still the same window
    route.Message(AV_LOG_ERROR, "[h264 @ 0x1] held\n");
    EXPECT_EQ(out.size(), std::size_t{LogRoute::kLinesPerWindow});

    now += 1;  // the next window: the count of what was held, then lines again
    route.Message(AV_LOG_ERROR, "[h264 @ 0x1] next\n");
    ASSERT_EQ(out.size(), std::size_t{LogRoute::kLinesPerWindow} + 2);
    EXPECT_EQ(out[LogRoute::kLinesPerWindow],
              "[libavcodec] " + std::to_string(100 - LogRoute::kLinesPerWindow + 1) +
                  " more messages left out\n");
    EXPECT_EQ(out.back(), "[libavcodec][h264 @ 0x1] next\n");

    now += 10 * LogRoute::kWindowMs;  // a quiet stretch: nothing held, no summary
    route.Message(AV_LOG_ERROR, "[h264 @ 0x1] later\n");
    EXPECT_EQ(out.back(), "[libavcodec][h264 @ 0x1] later\n");
    EXPECT_EQ(out.size(), std::size_t{LogRoute::kLinesPerWindow} + 3);
}

TEST(LibavLogRoute, ADamagedStreamWritesNothingToStandardErrorAndFewDebugLines) {
    constexpr int kWidth = 352, kHeight = 288, kPictures = 120;
    auto decoder = zkv::h264::Decoder::Open();
    ASSERT_NE(decoder, nullptr);
    auto encoder = zkv::h264::testing::Encoder::Open(kWidth, kHeight, 30);
    if (!encoder) GTEST_SKIP() << "no H.264 encoder in libavcodec";
    std::vector<std::vector<std::uint8_t>> units;
    for (int i = 0; i < kPictures; ++i) {
        units.push_back(encoder->Encode(zkv::h264::testing::Pattern(kWidth, kHeight, i)));
        ASSERT_FALSE(units.back().empty());
    }
    // Every picture after the first loses bytes in its slice data.
    for (std::size_t i = 1; i < units.size(); ++i)
        for (std::size_t b = units[i].size() / 3; b < units[i].size(); b += 7) units[i][b] ^= 0xA5;

    testing_support::DebugCapture debug;
    testing_support::StderrCapture stderr_capture;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& unit : units) decoder->Decode(unit.data(), unit.size());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(stderr_capture.Take(), "");

    const std::vector<std::string> lines = debug.Lines();
    EXPECT_FALSE(lines.empty()) << "the damage went unreported";
    const auto windows = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() /
                             static_cast<long>(LogRoute::kWindowMs) +
                         1;
    EXPECT_LE(static_cast<long>(lines.size()), windows * (LogRoute::kLinesPerWindow + 1));
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("[libavcodec]", 0), 0u) << line;
}

}  // namespace
