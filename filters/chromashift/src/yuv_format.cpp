// Classifying YUV media types.
#include "yuv_format.h"

#include "dshow/formats.h"

namespace chromashift {

const YuvFormat* FindYuvFormat(YuvFormatId id) {
    for (const YuvFormat& format : kYuvFormats)
        if (format.id == id) return &format;
    return nullptr;
}

YuvFormatId ClassifyYuvType(const AM_MEDIA_TYPE* type) {
    if (!type || type->majortype != MEDIATYPE_Video) return YUV_FORMAT_NONE;
    const VIDEOINFOHEADER* info = VideoInfoOf(type);
    if (!info) return YUV_FORMAT_NONE;
    for (const YuvFormat& format : kYuvFormats)
        if (type->subtype == *format.subtype && info->bmiHeader.biBitCount == format.bit_count)
            return format.id;
    return YUV_FORMAT_NONE;
}

long long FrameBytes(int bit_count, long long stride, long long height) {
    // Either side beyond the bound makes the frame too large whatever the other is; below it the
    // product cannot overflow.
    if (stride > kMaxFrameBytes || height > kMaxFrameBytes) return kMaxFrameBytes + 1;
    return bit_count * stride * height / 8;
}

std::optional<YuvGeometry> ReadYuvGeometry(const AM_MEDIA_TYPE* type) {
    const YuvFormatId id = ClassifyYuvType(type);
    if (id == YUV_FORMAT_NONE) return std::nullopt;
    const YuvFormat* format = FindYuvFormat(id);
    const BITMAPINFOHEADER& bitmap = VideoInfoOf(type)->bmiHeader;
    const long long width = bitmap.biWidth;
    const long long height = bitmap.biHeight < 0 ? -static_cast<long long>(bitmap.biHeight)
                                                 : static_cast<long long>(bitmap.biHeight);
    if (width <= 0 || height <= 0) return std::nullopt;
    // Chroma of 4:2:0 covers 2 x 2 pixels: its planes need whole rows and columns.
    if (format->planar && (width % 2 != 0 || height % 2 != 0)) return std::nullopt;
    if (FrameBytes(format->bit_count, width, height) > kMaxFrameBytes) return std::nullopt;
    return YuvGeometry{id, format->bit_count, static_cast<LONG>(width), static_cast<LONG>(height)};
}

}  // namespace chromashift
