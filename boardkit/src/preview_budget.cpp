// The share of one core that drawing previews may take.
#include "preview_budget.h"

#include <algorithm>

namespace boardkit {

namespace {

constexpr std::chrono::milliseconds kKitPreviewBurst{60};

}  // namespace

PreviewDrawBudget::PreviewDrawBudget(double share, Clock::duration burst)
    : share_(share), burst_(burst), credit_(burst) {}

void PreviewDrawBudget::RefillLocked(Clock::time_point now) {
    if (!started_) {
        started_ = true;
        last_ = now;
        return;
    }
    if (now <= last_) return;
    const auto earned = std::chrono::duration_cast<Clock::duration>((now - last_) * share_);
    credit_ = std::min(burst_, credit_ + earned);
    last_ = now;
}

bool PreviewDrawBudget::MayDraw(Clock::time_point now) {
    std::lock_guard lock(lock_);
    if (share_ <= 0) return true;
    RefillLocked(now);
    return credit_ > Clock::duration::zero();
}

void PreviewDrawBudget::Spend(Clock::duration spent) {
    std::lock_guard lock(lock_);
    // A debt is paid back before the next draw: no draw may start until the credit is positive.
    credit_ -= std::max(spent, Clock::duration::zero());
}

void PreviewDrawBudget::SetShare(double share) {
    std::lock_guard lock(lock_);
    share_ = share;
    credit_ = burst_;
    started_ = false;
}

PreviewDrawBudget& PreviewBudget() {
    static PreviewDrawBudget budget(kKitPreviewShare, kKitPreviewBurst);
    return budget;
}

}  // namespace boardkit
