// The resolution table: a stored ZKV_PICTURE_FORMAT code becomes the DSP's resolution code and
// a picture size under PAL or NTSC. Pure functions, any thread.
#pragma once

#include <cstdint>

namespace boardkit {

struct PictureSize {
    int width;
    int height;
};

// 0, and any value other than 1 to 3, gives DSP code 1; 1 gives 2, 2 gives 3, 3 gives 0.
std::uint32_t DspResolutionCode(int stored_code);
// 352 x 288/240 for code 0 (and any value other than 1 to 3), else 704 x 576/480. `pal` is
// whether the standard is PAL.
PictureSize CaptureSize(int stored_code, bool pal);

}  // namespace boardkit
