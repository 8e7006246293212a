// The reader pins' repair of damaged times; see time_repair.h.
#include "time_repair.h"

#include <algorithm>
#include <limits>

namespace zkv::recsource {

namespace {

// Times past the signed range (a damaged top byte) are taken as its end.
std::int64_t Signed(std::uint64_t time) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(time, std::numeric_limits<std::int64_t>::max() / 2));
}

}  // namespace

void TimeRepair::Reset() {
    started_ = false;
    since_ = 0;
    repaired_ = 0;
    offset_ = 0;
    step_ = default_step_;
}

bool TimeRepair::InPace(std::int64_t from, std::int64_t time, int packets) const {
    const std::int64_t difference = time - from;
    return difference >= -kMaxBehind && difference <= kMaxAhead + packets * step_;
}

std::int64_t TimeRepair::StepTo(std::uint64_t time, std::uint64_t next) const {
    const std::int64_t difference = Signed(next) - Signed(time);
    return difference >= 0 && difference <= kMaxAhead ? difference : step_;
}

std::uint64_t TimeRepair::Map(std::uint64_t time, std::optional<std::uint64_t> next) {
    // The paces are judged on the times as read, clamped; the times handed out are reckoned
    // modulo 2^64, as the pins take differences of them.
    const std::int64_t read = Signed(time);
    if (!started_) {
        started_ = true;
        step_ = default_step_;
        last_sound_ = read;
        last_out_ = time;
        offset_ = time - static_cast<std::uint64_t>(read);
        since_ = 0;
        return time;
    }
    if (InPace(last_sound_, read, since_)) {
        const std::int64_t interval = read - last_sound_;
        if (since_ == 0 && interval > 0 && interval <= kMaxStep) step_ = interval;
        last_sound_ = read;
        last_out_ = static_cast<std::uint64_t>(read) + offset_;
        since_ = 0;
        return last_out_;
    }
    const std::uint64_t replaced = last_out_ + static_cast<std::uint64_t>(step_);
    if (next && !InPace(last_sound_, Signed(*next), since_ + 1) && InPace(read, Signed(*next), 0)) {
        // The packet behind keeps this one's pace, not the old one: the stream moved here.
        offset_ = replaced - static_cast<std::uint64_t>(read);
        last_sound_ = read;
        last_out_ = replaced;
        since_ = 0;
        return replaced;
    }
    last_out_ = replaced;
    ++since_;
    ++repaired_;
    return replaced;
}

}  // namespace zkv::recsource
