// Where a picture's pixels lie in a sample, for the video types the video renderer accepts:
// planar 4:2:0 (IYUV: Y, U, V; YV12: Y, V, U), packed 4:2:2 (UYVY, YUY2) and RGB32 (bottom-up
// for a positive biHeight). Everything is derived from the media type's VIDEOINFOHEADER, checked
// first; sizes are computed in 64 bits and bounded.
#pragma once

#include <cstdint>
#include <optional>

#include "dshow/media_type.h"

namespace platform::dshow::renderers {

enum class PictureFormat { kIYUV, kYV12, kUYVY, kYUY2, kRGB32 };

struct PictureLayout {
    PictureFormat format = PictureFormat::kIYUV;
    int stride = 0;          // pixels per buffer row (biWidth)
    int rows = 0;            // buffer rows (|biHeight|)
    RECT visible{};          // the picture within the buffer (rcSource, or the whole buffer)
    bool bottom_up = false;  // the first buffer row is the picture's last (RGB32 only)
    std::uint64_t frame_bytes = 0;
    int planes = 1;
    // Planes in the order Y, U, V (or the one packed plane): byte offset and pitch.
    std::uint64_t offset[3] = {0, 0, 0};
    int pitch[3] = {0, 0, 0};

    int width() const { return visible.right - visible.left; }
    int height() const { return visible.bottom - visible.top; }
    bool planar() const { return planes == 3; }
};

// Pictures larger than this in either dimension are refused.
inline constexpr int kMaxPictureDimension = 8192;

// The layout of a video type the renderer accepts, or nothing: major type Video, format
// FORMAT_VideoInfo with a whole VIDEOINFOHEADER, one of the subtypes above with its bit count
// (and its FourCC as compression for YUV; BI_RGB for RGB32), positive dimensions within the
// bound, even where chroma is subsampled. A non-empty rcSource inside the buffer (at even
// positions for YUV) marks the visible picture; any other rcSource is ignored.
std::optional<PictureLayout> PictureLayoutOf(const AM_MEDIA_TYPE& type);

}  // namespace platform::dshow::renderers
