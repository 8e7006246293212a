// The video renderer's scaling and colour conversion over libswscale.
#include "renderers/picture_scaler.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::dshow::renderers {

namespace {

// Bilinear with exact pixel positions: libswscale's fast bilinear steps through the source at a
// rate of its own at most widths, which put the colour of a CIF picture's right part several
// pixels beside its brightness in the demo's video area.
constexpr int kScaleFlags = SWS_BILINEAR;

AVPixelFormat SourceFormat(PictureFormat format) {
    switch (format) {
        case PictureFormat::kIYUV:
        case PictureFormat::kYV12:
            return AV_PIX_FMT_YUV420P;
        case PictureFormat::kUYVY:
            return AV_PIX_FMT_UYVY422;
        case PictureFormat::kYUY2:
            return AV_PIX_FMT_YUYV422;
        case PictureFormat::kRGB32:
            return AV_PIX_FMT_BGR0;
    }
    return AV_PIX_FMT_NONE;
}

// Row pitches of the buffers handed to libswscale: room for a whole block of pixels past the
// width, and every row starting on a 64-byte boundary of the buffer.
constexpr int kRowSlack = 32;
int PaddedPitch(int bytes) {
    return (bytes + kRowSlack + 63) / 64 * 64;
}
// A target whose width is a multiple of this many pixels takes libswscale's rows as they are.
constexpr int kWholeBlocks = 16;

// The converted rows into the target (or the target's rows in place); the unused byte of each
// pixel is 0 on the surfaces, and libswscale writes 0xFF there.
void CopyOut(const std::uint32_t* from, std::ptrdiff_t from_pitch, std::uint32_t* target,
             std::ptrdiff_t pitch, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* in = from + static_cast<std::ptrdiff_t>(y) * from_pitch;
        std::uint32_t* row = target + y * pitch;
        for (int x = 0; x < width; ++x) row[x] = in[x] & 0x00FFFFFFu;
    }
}

}  // namespace

PictureScaler::~PictureScaler() {
    sws_freeContext(first_.context);
    sws_freeContext(second_.context);
}

SwsContext* PictureScaler::Prepare(Conversion& conversion, int src_width, int src_height, int from,
                                   int width, int height, int to) {
    const int key[6] = {src_width, src_height, from, width, height, to};
    if (conversion.context && std::equal(key, key + 6, conversion.key)) return conversion.context;
    sws_freeContext(conversion.context);
    conversion.context =
        sws_getContext(src_width, src_height, static_cast<AVPixelFormat>(from), width, height,
                       static_cast<AVPixelFormat>(to), kScaleFlags, nullptr, nullptr, nullptr);
    std::copy(key, key + 6, conversion.key);
    return conversion.context;
}

bool PictureScaler::Draw(const PictureLayout& layout, const std::uint8_t* data, const RECT& source,
                         std::uint32_t* target, std::ptrdiff_t pitch, int width, int height) {
    if (!data || !target || width <= 0 || height <= 0) return false;
    // Chroma is subsampled in pairs of pixels (and rows, for 4:2:0): keep the source on them.
    RECT src = source;
    if (layout.format != PictureFormat::kRGB32) src.left &= ~1;
    if (layout.planar()) src.top &= ~1;
    const int src_width = src.right - src.left;
    const int src_height = src.bottom - src.top;
    if (src_width <= 0 || src_height <= 0) return false;

    const std::uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    if (layout.planar()) {
        for (int i = 0; i < 3; ++i) {
            const int shift = i == 0 ? 0 : 1;
            planes[i] = data + layout.offset[i] +
                        static_cast<std::size_t>(src.top >> shift) * layout.pitch[i] +
                        (src.left >> shift);
            strides[i] = layout.pitch[i];
        }
    } else if (layout.bottom_up) {
        const int last = layout.rows - 1 - src.top;
        planes[0] = data + static_cast<std::size_t>(last) * layout.pitch[0] + src.left * 4;
        strides[0] = -layout.pitch[0];
    } else {
        const int bytes_per_pixel = layout.format == PictureFormat::kRGB32 ? 4 : 2;
        planes[0] =
            data + static_cast<std::size_t>(src.top) * layout.pitch[0] + src.left * bytes_per_pixel;
        strides[0] = layout.pitch[0];
    }

    // Rows of whole blocks go straight to a top-down target; any other is converted into rows
    // of this object's own, and only its pixels copied.
    const bool direct = pitch > 0 && pitch <= INT_MAX / 4 && width % kWholeBlocks == 0;
    const std::ptrdiff_t out_pitch = direct ? pitch : PaddedPitch(width * 4) / 4;
    if (!direct) out_.resize(static_cast<std::size_t>(out_pitch) * (height + 1));
    std::uint32_t* converted = direct ? target : out_.data();
    std::uint8_t* out[4] = {reinterpret_cast<std::uint8_t*>(converted), nullptr, nullptr, nullptr};
    int out_strides[4] = {static_cast<int>(out_pitch * 4), 0, 0, 0};
    const AVPixelFormat from = SourceFormat(layout.format);
    const bool one_step = layout.format == PictureFormat::kRGB32 ||
                          (layout.planar() && src_width == width && src_height == height);
    if (one_step) {
        SwsContext* convert =
            Prepare(first_, src_width, src_height, from, width, height, AV_PIX_FMT_BGR0);
        if (!convert) return false;
        sws_scale(convert, planes, strides, 0, src_height, out, out_strides);
    } else {
        // Scale in YUV, then convert at the target size.
        const AVPixelFormat middle = layout.planar() ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
        const int chroma_width = (width + 1) / 2;
        const int chroma_height = layout.planar() ? (height + 1) / 2 : height;
        const int luma_pitch = PaddedPitch(width);
        const int chroma_pitch = PaddedPitch(chroma_width);
        const std::size_t luma = static_cast<std::size_t>(luma_pitch) * height;
        const std::size_t chroma = static_cast<std::size_t>(chroma_pitch) * chroma_height;
        middle_.resize(luma + 2 * chroma + kInputPadding);
        std::uint8_t* mid[4] = {middle_.data(), middle_.data() + luma,
                                middle_.data() + luma + chroma, nullptr};
        int mid_strides[4] = {luma_pitch, chroma_pitch, chroma_pitch, 0};
        SwsContext* scale = Prepare(first_, src_width, src_height, from, width, height, middle);
        SwsContext* convert =
            Prepare(second_, width, height, middle, width, height, AV_PIX_FMT_BGR0);
        if (!scale || !convert) return false;
        sws_scale(scale, planes, strides, 0, src_height, mid, mid_strides);
        const std::uint8_t* const* mid_in = mid;
        sws_scale(convert, mid_in, mid_strides, 0, height, out, out_strides);
    }
    CopyOut(converted, out_pitch, target, pitch, width, height);
    return true;
}

}  // namespace platform::dshow::renderers
