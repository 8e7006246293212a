// Installs a platform::VirtualClock for the lifetime of the object and restores the previous
// clock afterwards. Install it before starting threads that sleep or wait.
#pragma once

#include <memory>

#include "win32/clock.h"

namespace testing_support {

class VirtualClockScope {
  public:
    explicit VirtualClockScope(
        platform::VirtualClock::Mode mode = platform::VirtualClock::Mode::kAuto,
        std::uint64_t start_ms = 0, std::int64_t local_epoch_ms = 1700000000000)
        : clock_(std::make_shared<platform::VirtualClock>(mode, start_ms, local_epoch_ms)),
          previous_(platform::SetClock(clock_)) {}
    ~VirtualClockScope() { platform::SetClock(previous_); }
    VirtualClockScope(const VirtualClockScope&) = delete;
    VirtualClockScope& operator=(const VirtualClockScope&) = delete;

    platform::VirtualClock& clock() { return *clock_; }
    void Advance(std::uint64_t ms) { clock_->Advance(ms); }
    std::uint64_t Now() { return clock_->MonotonicMs(); }

  private:
    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<platform::Clock> previous_;
};

}  // namespace testing_support
