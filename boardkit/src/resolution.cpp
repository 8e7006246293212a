// The resolution table.
#include "resolution.h"

namespace boardkit {

std::uint32_t DspResolutionCode(int stored_code) {
    switch (stored_code) {
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
            return 0;
        default:
            return 1;
    }
}

PictureSize CaptureSize(int stored_code, bool pal) {
    // Codes 1 to 3 all give the full 704 width, so code 2 under NTSC is 704 x 480; only other
    // codes give 352.
    const bool full = stored_code >= 1 && stored_code <= 3;
    if (!full) return {352, pal ? 288 : 240};
    return {704, pal ? 576 : 480};
}

}  // namespace boardkit
