// Frame statistics on the virtual clock, and the motion regions and analyzer.
#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "testing/virtual_clock.h"

namespace {

using capture::CFrameStatistics;
using capture::CMotionRegions;
using platform::VirtualClock;
using testing_support::VirtualClockScope;

// Query also closes the current bit-rate interval and starts the next one, so each call measures
// from the previous call.
ZKV_FRAMES_STATISTICS Query(CFrameStatistics& stats) {
    ZKV_FRAMES_STATISTICS out{};
    stats.Query(out);
    return out;
}

TEST(FrameStatisticsTest, BitRateOverTheInterval) {
    struct Case {
        std::uint64_t start_ms;
        std::uint32_t bytes;
        std::uint64_t elapsed_ms;
        std::uint32_t bits_per_second;
    };
    // The rate is bytes × 8 × 1000 / elapsed ms. 250,000 bytes in 1000 ms give 2,000,000;
    // 1,000,000 bytes in 3 ms give 2,666,666,666 after rounding down, still below 2^32.
    const Case cases[] = {
        {5000, 250'000, 1000, 2'000'000},
        {5000, 600'000, 1000, 4'800'000},
        {5000, 1'000'000, 3, 2'666'666'666u},             // rounded down, kept in 32 bits
        {0xFFFFFFFFull - 400, 250'000, 1000, 2'000'000},  // across the wrap of the 32-bit tick
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_ms);
        // The manual clock stands at start_ms and moves only through Advance. The last case starts
        // 400 ms before the 32-bit tick wraps, so its 1000 ms span crosses the wrap.
        VirtualClockScope clock(VirtualClock::Mode::kManual, c.start_ms);
        CFrameStatistics stats;
        Query(stats);  // starts the interval now
        // The bytes go in as two calls whose sum is exactly c.bytes, even for an odd total.
        stats.CountVideo(c.bytes / 2);
        stats.CountVideo(c.bytes - c.bytes / 2);
        stats.CountAudio();
        clock.Advance(c.elapsed_ms);
        const auto out = Query(stats);
        EXPECT_EQ(+out.video_frames, 2u);
        EXPECT_EQ(+out.audio_frames, 1u);
        EXPECT_EQ(+out.reserved1, 0u);
        EXPECT_EQ(+out.reserved2, 0u);
        EXPECT_EQ(+out.bits_per_second, c.bits_per_second);
    }
}

TEST(FrameStatisticsTest, SameMillisecondKeepsThePreviousRate) {
    VirtualClockScope clock(VirtualClock::Mode::kManual, 1000);
    CFrameStatistics stats;
    Query(stats);
    stats.CountVideo(1000);
    clock.Advance(8);
    // 1000 bytes in 8 ms: 8000 × 1000 / 8 = 1,000,000.
    EXPECT_EQ(+Query(stats).bits_per_second, 1'000'000u);
    stats.CountVideo(5000);
    // No time has passed since the last query, so the previous rate comes back instead of a new
    // one.
    EXPECT_EQ(+Query(stats).bits_per_second, 1'000'000u);
    // The second query restarted the interval: its bytes are gone.
    clock.Advance(10);
    EXPECT_EQ(+Query(stats).bits_per_second, 0u);
}

TEST(FrameStatisticsTest, FirstQueryMeasuresFromTickZeroAndStopKeepsTheInterval) {
    VirtualClockScope clock(VirtualClock::Mode::kManual, 2000);
    CFrameStatistics stats;
    // Interval start is 0 until the first video record sets it.
    EXPECT_EQ(+Query(stats).bits_per_second, 0u);
    clock.Advance(500);      // now 2500
    stats.CountVideo(1000);  // the first video record starts the interval at 2500
    // Reset zeroes the frame counts and leaves the bytes in place: 2000 bytes × 8 over 1000 ms
    // give 16,000.
    stats.Reset();
    stats.CountVideo(1000);  // video frames is 0 again: a new interval at 2500
    clock.Advance(1000);
    const auto out = Query(stats);
    EXPECT_EQ(+out.video_frames, 1u);
    EXPECT_EQ(+out.bits_per_second, 16'000u);  // both records' bytes over 1000 ms
}

TEST(FrameStatisticsTest, ExportsCountEveryRecordOfTheChannel) {
    VirtualClockScope clock(VirtualClock::Mode::kManual, 100);
    capture::CCaptureManager manager;
    ZKV_FRAMES_STATISTICS out{};
    // This first query starts the interval at tick 100.
    manager.GetFramesStatistics(4, &out);
    // Not capturing: still counted.
    capture_test::Feed(manager, 4, capture_test::Record::Video(0, 1, 1000).WithAudio(1, 300));
    capture_test::Feed(manager, 4, capture_test::Record::Audio(2, 300));
    clock.Advance(1000);
    manager.GetFramesStatistics(4, &out);
    EXPECT_EQ(+out.video_frames, 1u);
    EXPECT_EQ(+out.audio_frames, 2u);
    // Only the 1000 video bytes enter the rate, 1000 × 8 over 1000 ms = 8000; the 600 audio bytes
    // do not.
    EXPECT_EQ(+out.bits_per_second, 8000u);
    // Stopping clears the channel's frame counts.
    manager.StopVideoCapture(4);
    manager.GetFramesStatistics(4, &out);
    EXPECT_EQ(+out.video_frames, 0u);
    EXPECT_EQ(+out.audio_frames, 0u);
}

ZKV_MOTION_BITMAP AllSet() {
    ZKV_MOTION_BITMAP bitmap{};
    // Only the low 22 bits of a row are cells; Analyze ignores the bits above, as CellTest shows.
    for (auto& row : bitmap.rows) row = (1u << 22) - 1;
    return bitmap;
}

// Sets the single cell in column n of row m.
ZKV_MOTION_BITMAP Cell(int n, int m) {
    ZKV_MOTION_BITMAP bitmap{};
    bitmap.rows[m] = 1u << n;
    return bitmap;
}

TEST(MotionRegionsTest, CellTest) {
    struct Case {
        const char* name;
        ZKV_MOTION_REGION region;
        ZKV_MOTION_BITMAP bitmap;
        int hit;
    };
    // The region values are passed as given: a fourth value of 0 leaves row 0 out, where -1 keeps
    // it.
    const Case cases[] = {
        {"whole grid, any bit", {0, 324, 484, -1}, Cell(21, 17), 1},
        {"whole grid, row 0", {0, 324, 484, -1}, Cell(0, 0), 1},
        {"y_min 0 misses row 0", {0, 324, 484, 0}, Cell(5, 0), 0},
        {"small region, cell (0,0)", {10, 30, 12, -1}, Cell(0, 0), 1},
        {"small region, cell (0,1)", {10, 30, 12, -1}, Cell(0, 1), 0},
        {"small region, cell (1,0)", {10, 30, 12, -1}, Cell(1, 0), 0},
        {"overlap by one unit", {42, 40, 100, -1}, Cell(1, 0), 1},
        {"touching the left edge", {43, 40, 100, -1}, Cell(1, 0), 0},
        {"bits above 21 are ignored",
         {0, 324, 484, -1},
         [] {
             ZKV_MOTION_BITMAP b{};
             b.rows[3] = 0xFFC00000u;
             return b;
         }(),
         0},
        {"empty bitmap", {0, 324, 484, -1}, ZKV_MOTION_BITMAP{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMotionRegions regions;
        regions.Setup(&c.region, 1);
        // -7 marks an entry that Analyze did not write.
        int hits[1] = {-7};
        regions.Analyze(c.bitmap, hits);
        EXPECT_EQ(hits[0], c.hit);
    }
}

TEST(MotionRegionsTest, CountIsLimitedAndNegativeStoresNone) {
    std::vector<ZKV_MOTION_REGION> many(40, ZKV_MOTION_REGION{0, 324, 484, -1});
    // This region never hits, so a 0 at index 1 shows that each region is judged on its own.
    many[1] = ZKV_MOTION_REGION{0, 324, 484, 400};  // never hits
    CMotionRegions regions;
    regions.Setup(many.data(), 40);
    // Only the first 32 regions are stored, and the hit entries past them are left untouched.
    EXPECT_EQ(regions.count(), 32);
    std::vector<int> hits(40, -7);
    regions.Analyze(AllSet(), hits.data());
    EXPECT_EQ(hits[0], 1);
    EXPECT_EQ(hits[1], 0);
    EXPECT_EQ(hits[31], 1);
    EXPECT_EQ(hits[32], -7);  // nothing written beyond the stored regions

    // A negative count stores no regions, so nothing is written.
    regions.Setup(many.data(), -3);
    std::fill(hits.begin(), hits.end(), -7);
    regions.Analyze(AllSet(), hits.data());
    EXPECT_EQ(hits[0], -7);
}

TEST(MotionRegionsTest, ANullArrayStoresNoneAndIsNeverRead) {
    const ZKV_MOTION_REGION all{0, 324, 484, -1};
    CMotionRegions regions;
    regions.Setup(&all, 1);
    // A null array replaces the earlier region with none, and the count of 5 is not used to read
    // it.
    regions.Setup(nullptr, 5);
    EXPECT_EQ(regions.count(), 0);
    int hits[2] = {-7, -7};
    regions.Analyze(AllSet(), hits);
    EXPECT_EQ(hits[0], -7);
}

}  // namespace
