// The process-wide video standard flag and preview mode.
#include "video_standard.h"

namespace boardkit {

std::atomic<int> bPALStandard{0};
std::atomic<int> nPreviewMode{0};

void SetPreviewMode(int mode) {
    nPreviewMode.store(mode);
}

}  // namespace boardkit
