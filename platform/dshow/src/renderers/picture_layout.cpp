// Picture layouts of the video renderer's input types.
#include "renderers/picture_layout.h"

#include <cstdlib>

#include "dshow/formats.h"

namespace platform::dshow::renderers {

namespace {

// Ties a subtype to its PictureFormat and to the biBitCount and biCompression that its
// VIDEOINFOHEADER must carry; a type whose header disagrees with its subtype is refused.
struct Entry {
    const GUID* subtype;
    PictureFormat format;
    WORD bit_count;
    DWORD compression;
};

const Entry kFormats[] = {
    {&MEDIASUBTYPE_IYUV, PictureFormat::kIYUV, 12, MAKEFOURCC('I', 'Y', 'U', 'V')},
    {&MEDIASUBTYPE_YV12, PictureFormat::kYV12, 12, MAKEFOURCC('Y', 'V', '1', '2')},
    {&MEDIASUBTYPE_UYVY, PictureFormat::kUYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')},
    {&MEDIASUBTYPE_YUY2, PictureFormat::kYUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    {&MEDIASUBTYPE_RGB32, PictureFormat::kRGB32, 32, BI_RGB},
};

bool Even(LONG v) {
    return (v & 1) == 0;
}

}  // namespace

std::optional<PictureLayout> PictureLayoutOf(const AM_MEDIA_TYPE& type) {
    if (type.majortype != MEDIATYPE_Video) return std::nullopt;
    const std::optional<VIDEOINFOHEADER> info = ReadVideoInfo(&type);
    if (!info) return std::nullopt;
    const BITMAPINFOHEADER& bmi = info->bmiHeader;
    const Entry* entry = nullptr;
    // Every entry is compared and the last match is kept; since the subtypes differ, at most one
    // can match.
    for (const Entry& e : kFormats)
        if (type.subtype == *e.subtype) entry = &e;
    if (!entry || bmi.biBitCount != entry->bit_count || bmi.biCompression != entry->compression)
        return std::nullopt;
    // The width must be positive, while the height may have either sign but not be zero; with both
    // bounded by 8192, the largest frame (8192 x 8192 x 4 = 268435456 bytes) stays far inside 64
    // bits.
    if (bmi.biWidth <= 0 || bmi.biHeight == 0 || bmi.biWidth > kMaxPictureDimension ||
        bmi.biHeight < -kMaxPictureDimension || bmi.biHeight > kMaxPictureDimension)
        return std::nullopt;

    PictureLayout layout;
    layout.format = entry->format;
    layout.stride = bmi.biWidth;
    // A negative biHeight only flips the row order, so the buffer always has |biHeight| rows.
    layout.rows = std::abs(bmi.biHeight);
    const std::uint64_t s = static_cast<std::uint64_t>(layout.stride);
    const std::uint64_t r = static_cast<std::uint64_t>(layout.rows);
    const bool yuv = entry->format != PictureFormat::kRGB32;
    switch (entry->format) {
        case PictureFormat::kIYUV:
        case PictureFormat::kYV12: {
            if (!Even(layout.stride) || !Even(layout.rows)) return std::nullopt;
            // For a 320x240 picture, Y takes 76800 bytes and each chroma plane takes 19200. IYUV
            // puts U at 76800 and V at 96000, YV12 the reverse, and the frame is 115200 bytes;
            // offset[] keeps the order Y, U, V for both.
            const std::uint64_t u = entry->format == PictureFormat::kIYUV ? s * r : s * r * 5 / 4;
            const std::uint64_t v = entry->format == PictureFormat::kIYUV ? s * r * 5 / 4 : s * r;
            layout.planes = 3;
            layout.offset[0] = 0;
            layout.offset[1] = u;
            layout.offset[2] = v;
            layout.pitch[0] = layout.stride;
            layout.pitch[1] = layout.pitch[2] = layout.stride / 2;
            layout.frame_bytes = s * r * 3 / 2;
            break;
        }
        case PictureFormat::kUYVY:
        case PictureFormat::kYUY2:
            // Each pair of pixels shares one chroma sample in 4:2:2, so the width must be even;
            // rows are not subsampled and may be odd.
            if (!Even(layout.stride)) return std::nullopt;
            layout.pitch[0] = layout.stride * 2;
            layout.frame_bytes = s * r * 2;
            break;
        case PictureFormat::kRGB32:
            layout.pitch[0] = layout.stride * 4;
            layout.frame_bytes = s * r * 4;
            // Only RGB32 can be bottom-up; YUV rows are always taken as top-down, whatever the
            // sign of biHeight.
            layout.bottom_up = bmi.biHeight > 0;
            break;
    }

    layout.visible = {0, 0, layout.stride, layout.rows};
    const RECT& src = info->rcSource;
    const bool inside = src.left >= 0 && src.top >= 0 && src.left < src.right &&
                        src.top < src.bottom && src.right <= layout.stride &&
                        src.bottom <= layout.rows;
    // rcSource is used only when it lies inside the buffer and, for YUV, keeps its left, top and
    // width even. Its height must also be even for the 12-bit 4:2:0 types, but not for the 16-bit
    // ones, which subsample only across. Otherwise the whole buffer stays visible.
    if (inside && (!yuv || (Even(src.left) && Even(src.top) && Even(src.right - src.left) &&
                            (entry->bit_count == 16 || Even(src.bottom - src.top)))))
        layout.visible = src;
    return layout;
}

}  // namespace platform::dshow::renderers
