// A channel's motion regions (up to 32) and the analyzer that tells, for a motion bitmap, which
// regions hold motion. Set-up and analysis run on application threads; callers do not run them
// at the same time for one channel.
#pragma once

#include "zkv/capture.h"

namespace capture {

class CMotionRegions {
  public:
    // Stores the first min(count, 32) regions; a count of 0 or less, or a NULL array, stores
    // none.
    void Setup(const ZKV_MOTION_REGION* regions, int count);
    // Writes one int per stored region into hits: 1 when a set cell counts for it, else 0.
    void Analyze(const ZKV_MOTION_BITMAP& bitmap, int* hits) const;
    int count() const { return count_; }

  private:
    ZKV_MOTION_REGION regions_[ZKV_MOTION_MAX_REGIONS] = {};
    int count_ = 0;
};

}  // namespace capture
