// The share of one core that drawing previews may take, over every channel of every board: a
// credit that grows with time at that share (up to a small burst) and that each draw spends by
// the time it took. A preview thread whose turn comes while the credit is spent skips the
// picture (and counts it) instead of drawing, so slow drawing can never take the processor from
// the threads that read and deliver the encoded stream. Process-wide; any thread.
#pragma once

#include <chrono>
#include <mutex>

namespace boardkit {

class PreviewDrawBudget {
  public:
    using Clock = std::chrono::steady_clock;

    // `share` of one core (0.15: 150 ms of drawing a second), with up to `burst` saved up; a
    // share of 0 or less sets no limit.
    PreviewDrawBudget(double share, Clock::duration burst);

    // Whether a draw may start at `now`.
    bool MayDraw(Clock::time_point now);
    // A draw took `spent`.
    void Spend(Clock::duration spent);
    // For tests: a new share, the credit full again.
    void SetShare(double share);

  private:
    void RefillLocked(Clock::time_point now);

    std::mutex lock_;
    double share_;
    const Clock::duration burst_;
    Clock::duration credit_;
    Clock::time_point last_{};
    bool started_ = false;
};

// The kit's budget, kKitPreviewShare of one core.
inline constexpr double kKitPreviewShare = 0.15;
PreviewDrawBudget& PreviewBudget();

}  // namespace boardkit
