// The 32-bit millisecond time word of pushed frames, widened to a line that does not wrap: each
// word is taken as the nearest time to the one before it (within 24.8 days either way).
#pragma once

#include <cstdint>

namespace livefeed {

class TimeLine {
  public:
    std::int64_t Widen(std::uint32_t time_ms) {
        if (!started_) {
            started_ = true;
            last_ = time_ms;
        } else {
            last_ += static_cast<std::int32_t>(time_ms - last_word_);
        }
        last_word_ = time_ms;
        return last_;
    }

  private:
    bool started_ = false;
    std::uint32_t last_word_ = 0;
    std::int64_t last_ = 0;
};

}  // namespace livefeed
