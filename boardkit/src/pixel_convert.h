// Pixel converters of the preview pictures: packed UYVY (4:2:2), planar I420 (4:2:0), 24-bit
// RGB (blue, green, red) and two-field UYVY. They work on whole pictures in caller-supplied
// buffers (rows top-down, no padding), allocate nothing and are safe to call from any thread.
// Each one checks the picture size first and writes nothing when it refuses it: a size is
// refused when it is not positive, odd where the layout needs it even, or so large that a
// buffer of the picture would exceed kMaxPictureBytes.
#pragma once

#include <cstddef>

#include "win32/types.h"

namespace boardkit {

// The largest buffer any converter touches; a picture bigger than this is refused.
inline constexpr std::size_t kMaxPictureBytes = 0x7FFFFFFF;

// Byte counts of a W x H picture in each layout, or 0 when the size is refused for that layout
// (UYVY and two-field UYVY need an even width, respectively an even height; I420 needs both).
std::size_t UyvyPictureBytes(int width, int height);
std::size_t FieldsPictureBytes(int width, int height);
std::size_t I420PictureBytes(int width, int height);
std::size_t Rgb24PictureBytes(int width, int height);

// One pixel of full-range BT.601 (Y, U, V) as blue, green, red; double precision, each value
// truncated toward zero and clamped to 0..255.
struct Bgr {
    BYTE blue;
    BYTE green;
    BYTE red;
};
Bgr YuvToBgr(BYTE y, BYTE u, BYTE v);

// Each converter returns true when it converted the picture, false when it refused the size or
// a null buffer and wrote nothing. The argument orders are those the callers use.

// uyvy: W x H x 2 bytes; rgb: W x H x 3 bytes. The width must be even.
bool ConvertUYVYToRGB24(int width, int height, BYTE* rgb, const BYTE* uyvy);
// i420: W x H x 3 / 2 bytes; rgb: W x H x 3 bytes. Width and height must be even.
bool ConvertI420ToRGB24(BYTE* rgb, int width, const BYTE* i420, int height);
// i420: W x H x 3 / 2 bytes; uyvy: W x H x 2 bytes. Width and height must be even; every chroma
// row serves the two lines it covers.
bool ConvertI420ToUYVY(int height, BYTE* uyvy, const BYTE* i420, int width);
// fields: the H / 2 even lines, then the H / 2 odd lines; frame: the lines interleaved. Both
// W x H x 2 bytes. Width and height must be even.
bool WeaveFields(int width, int height, const BYTE* fields, BYTE* frame);

}  // namespace boardkit
