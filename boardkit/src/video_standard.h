// The process-wide video standard flag and preview mode that the boot reads. bPALStandard is 1
// for PAL and 0 for NTSC (0 at load); nPreviewMode is a ZKV_PREVIEW_MODE (0 at load). Both are
// written by application threads before ZKV_InitDSPs and read by the boot and the channels.
#pragma once

#include <atomic>

namespace boardkit {

extern std::atomic<int> bPALStandard;
extern std::atomic<int> nPreviewMode;

// Stores the preview mode as given; the export that calls it comes with the stream reader.
void SetPreviewMode(int mode);

}  // namespace boardkit
