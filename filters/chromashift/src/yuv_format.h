// The YUV formats the adapter handles, as data: YuvFormatId and its subtype, bit count and
// layout; ClassifyYuvType, which finds the format of a media type; and YuvGeometry, a type's
// validated picture geometry. A format block is read only after its format type and size are
// checked (FORMAT_VideoInfo, at least 88 bytes).
#pragma once

#include <optional>

#include "dshow/media_type.h"

namespace chromashift {

enum YuvFormatId : int {
    YUV_FORMAT_NONE = 0,  // anything else, or a listed subtype with another bit count
    YUV_FORMAT_UYVY = 1,  // packed 4:2:2, 2 bytes per pixel
    YUV_FORMAT_YUY2 = 2,  // packed 4:2:2, 2 bytes per pixel
    YUV_FORMAT_IYUV = 3,  // planar 4:2:0: Y, then U, then V
    YUV_FORMAT_YV12 = 4,  // planar 4:2:0: Y, then V, then U
};

struct YuvFormat {
    YuvFormatId id;
    const GUID* subtype;
    WORD bit_count;
    bool planar;
};

// In the order GetMediaType offers them.
inline constexpr YuvFormat kYuvFormats[] = {
    {YUV_FORMAT_UYVY, &MEDIASUBTYPE_UYVY, 16, false},
    {YUV_FORMAT_YUY2, &MEDIASUBTYPE_YUY2, 16, false},
    {YUV_FORMAT_IYUV, &MEDIASUBTYPE_IYUV, 12, true},
    {YUV_FORMAT_YV12, &MEDIASUBTYPE_YV12, 12, true},
};

// The format's entry; NULL for YUV_FORMAT_NONE.
const YuvFormat* FindYuvFormat(YuvFormatId id);

// Major type Video, a VIDEOINFOHEADER format block, and a listed subtype with its bit count.
YuvFormatId ClassifyYuvType(const AM_MEDIA_TYPE* type);

// Frames larger than this are refused (a 8192 x 8192 picture at 4 bytes per pixel).
inline constexpr long long kMaxFrameBytes = 256ll << 20;

// Bytes of one frame of `bit_count` bits per pixel, `stride` pixels wide and `height` rows (both
// positive); above kMaxFrameBytes for any frame that large, without overflowing.
long long FrameBytes(int bit_count, long long stride, long long height);

struct YuvGeometry {
    YuvFormatId format;
    int bit_count;  // 16 or 12
    LONG width;     // biWidth, positive
    LONG height;    // |biHeight|, positive
};

// The geometry of a type ClassifyYuvType accepts, with a positive width and height (both even
// for 4:2:0) and a frame of at most kMaxFrameBytes; nullopt otherwise.
std::optional<YuvGeometry> ReadYuvGeometry(const AM_MEDIA_TYPE* type);

}  // namespace chromashift
