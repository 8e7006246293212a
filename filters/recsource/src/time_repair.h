// TimeRepair: the times of one pin's packets, in delivery order, with damaged ones replaced. A
// packet's time is sound while it keeps the stream's pace: at most kMaxAhead past the last sound
// time (plus one step for each packet repaired since) and at most kMaxBehind before it. A time
// that breaks the pace is damaged when the packet behind it still keeps the pace without it, or
// breaks it too; it then gets the time of the packet before it plus one step (the last interval
// between two sound packets, or the stream's default). When the packet behind it keeps the pace
// of the broken time instead, the stream itself moved: the times from there on keep their
// intervals exactly, shifted to go on from the packet before. Sound times come out unchanged
// until such a move. Used under its pin's lock; times are the file's 100-ns units.
#pragma once

#include <cstdint>
#include <optional>

namespace zkv::recsource {

class TimeRepair {
  public:
    static constexpr std::int64_t kMaxAhead = 5 * 10'000'000LL;  // 5 s
    static constexpr std::int64_t kMaxBehind = 10'000'000LL;     // 1 s
    // The largest interval between two packets taken as the stream's step.
    static constexpr std::int64_t kMaxStep = 10'000'000LL;

    explicit TimeRepair(std::int64_t default_step) : default_step_(default_step) {}

    // Starts over: the next packet's time is taken as it is.
    void Reset();
    // The time to deliver a packet at; `next` is the time of the packet behind it, if there is
    // one (it decides whether the packet's own time or the stream moved).
    std::uint64_t Map(std::uint64_t time, std::optional<std::uint64_t> next);
    // The step from a delivered time to the next one: the interval when `next` keeps the pace
    // from `time`, else the stream's step.
    std::int64_t StepTo(std::uint64_t time, std::uint64_t next) const;
    // Packets whose times were replaced since the last Reset (a move counts as none).
    int repaired() const { return repaired_; }

  private:
    // Whether `time` keeps the pace `packets` packets after a sound time `from`.
    bool InPace(std::int64_t from, std::int64_t time, int packets) const;

    const std::int64_t default_step_;
    bool started_ = false;
    std::int64_t last_sound_ = 0;  // the last sound time as read (clamped)
    std::uint64_t last_out_ = 0;   // the last time handed out
    std::uint64_t offset_ = 0;     // handed-out time minus read time of sound packets
    std::int64_t step_ = 0;
    int since_ = 0;  // packets repaired since the last sound one
    int repaired_ = 0;
};

}  // namespace zkv::recsource
