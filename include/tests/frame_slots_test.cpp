// Frame slots skipped between two picture times, on the board's device clock and on the packet
// stream's 100-ns clock.
#include <gtest/gtest.h>

#include "zkv/frame_slots.h"

namespace {

struct SlotCase {
    std::uint64_t step;
    int rate;
    std::uint64_t units;
    std::uint64_t missing;
};

TEST(FrameSlots, TheStepInWholeSlotsLessOne) {
    const SlotCase cases[] = {
        {400'000, 25, 10'000'000, 0},    // one slot
        {599'999, 25, 10'000'000, 0},    // under 1.5 slots
        {600'000, 25, 10'000'000, 1},    // 1.5 slots round to two
        {1'200'000, 25, 10'000'000, 2},  // three slots
        {1311, 25, 32768, 0},            // a PAL frame on the device clock, rounded up
        {1310 * 2 + 1, 25, 32768, 1},    // two frames
        {32768, 30, 32768, 29},          // a second at NTSC's full rate
        {32768, 0, 32768, 0},            // no rate
        {32768, -5, 32768, 0},
        {32768, 25, 0, 0},  // no clock
        {0, 25, 32768, 0},
    };
    for (const SlotCase& c : cases)
        EXPECT_EQ(zkv::MissingFrameSlots(c.step, c.rate, c.units), c.missing)
            << c.step << " at " << c.rate << " on " << c.units;
}

}  // namespace
