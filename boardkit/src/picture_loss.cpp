// Pictures a channel's stream lost before the kit saw them.
#include "picture_loss.h"

#include "zkv/frame_slots.h"

namespace boardkit {

namespace {

// A step this long (in ticks) is taken for a tick that went back, not for time gone by.
constexpr std::uint32_t kBackwards = 0x80000000u;

int EffectiveRate(int rate, bool pal) {
    const int full = pal ? 25 : 30;
    return rate <= 0 || rate > full ? full : rate;
}

}  // namespace

std::uint64_t PictureLossMonitor::Observe(std::uint32_t tick, bool pal) {
    const std::uint32_t starts = starts_.load();
    const bool first = !seen_ || starts != seen_starts_;
    seen_starts_ = starts;
    const std::uint32_t step = tick - last_tick_;  // modulo 2^32: a wrap is a small step
    seen_ = true;
    last_tick_ = tick;
    if (first || step == 0 || step >= kBackwards) return 0;
    const std::uint64_t missing =
        zkv::MissingFrameSlots(step, EffectiveRate(rate_.load(), pal), kDeviceTicksPerSecond);
    if (missing) lost_.fetch_add(missing, std::memory_order_relaxed);
    return missing;
}

}  // namespace boardkit
