// The one rule by which test hooks make calls fail (Direct3D's and DirectSound's FailCall, the
// simulated card's faults): of the calls a fault matches, the first `skip` go through, then the
// next `times` fail (kAlways: every one from then on). The default fails the next call once.
// A plain value: the hook that holds it counts it down under its own lock.
#pragma once

namespace platform {

struct FaultCount {
    static constexpr int kAlways = -1;  // any negative `times`

    int skip = 0;
    int times = 1;

    // Counts one matching call: true when it is to fail.
    bool Fire() {
        if (skip > 0) {
            --skip;
            return false;
        }
        if (times == 0) return false;
        if (times > 0) --times;
        return true;
    }
};

}  // namespace platform
