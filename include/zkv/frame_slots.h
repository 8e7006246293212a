// Frame slots skipped between two pictures of one stream: a stream at a fixed frame rate has one
// picture per slot, so pictures whose times step over one or more slots show that pictures were
// lost between them. Used on device ticks by the board SDK and on packet times by applications.
// Header only, pure.
#pragma once

#include <cstdint>

namespace zkv {

// Slots missing between two pictures `step` time units apart, for `rate` frames a second on a
// clock of `units_per_second`: the step in whole slots, rounded to the nearest, less one; 0 for a
// step under 1.5 slots, and when the rate or the clock is not positive.
inline std::uint64_t MissingFrameSlots(std::uint64_t step, int rate,
                                       std::uint64_t units_per_second) {
    if (rate <= 0 || units_per_second == 0) return 0;
    const std::uint64_t slots =
        (step * static_cast<std::uint64_t>(rate) * 2 + units_per_second) / (2 * units_per_second);
    return slots >= 2 ? slots - 1 : 0;
}

}  // namespace zkv
