// Checked views of format blocks and the bitmap size rule.
#include "dshow/formats.h"

#include <cstdlib>
#include <cstring>

namespace {

// Yields the format block as Record only when the type exists, its formattype is `format`,
// pbFormat is set and cbFormat covers at least sizeof(Record); otherwise nullptr. A larger block
// is accepted, and its extra bytes are ignored.
template <typename Record, typename Type>
Record* Checked(Type* type, const GUID& format) {
    if (!type || type->formattype != format || !type->pbFormat || type->cbFormat < sizeof(Record))
        return nullptr;
    return reinterpret_cast<Record*>(type->pbFormat);
}

}  // namespace

const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE* type) {
    return Checked<const VIDEOINFOHEADER>(type, FORMAT_VideoInfo);
}
VIDEOINFOHEADER* VideoInfoOf(AM_MEDIA_TYPE* type) {
    return Checked<VIDEOINFOHEADER>(type, FORMAT_VideoInfo);
}
const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE* type) {
    return Checked<const WAVEFORMATEX>(type, FORMAT_WaveFormatEx);
}
WAVEFORMATEX* WaveFormatOf(AM_MEDIA_TYPE* type) {
    return Checked<WAVEFORMATEX>(type, FORMAT_WaveFormatEx);
}

// The record is copied out with memcpy, so the returned value stays valid after the media type is
// freed and does not depend on pbFormat's alignment.
std::optional<VIDEOINFOHEADER> ReadVideoInfo(const AM_MEDIA_TYPE* type) {
    if (!VideoInfoOf(type)) return std::nullopt;
    VIDEOINFOHEADER out;
    std::memcpy(&out, type->pbFormat, sizeof out);
    return out;
}

std::optional<WAVEFORMATEX> ReadWaveFormat(const AM_MEDIA_TYPE* type) {
    if (!WaveFormatOf(type)) return std::nullopt;
    WAVEFORMATEX out;
    std::memcpy(&out, type->pbFormat, sizeof out);
    return out;
}

// Rows are padded to whole DWORDs and the sign of width and height is dropped. For example, width
// 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes per row, and height -2 then gives 24. A null
// header and a size above 32 bits both give 0.
DWORD GetBitmapSize(const BITMAPINFOHEADER* header) {
    if (!header) return 0;
    const std::uint64_t width = std::llabs(static_cast<long long>(header->biWidth));
    const std::uint64_t height = std::llabs(static_cast<long long>(header->biHeight));
    const std::uint64_t row = (width * header->biBitCount + 31) / 32 * 4;
    const std::uint64_t size = row * height;
    return size > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(size);
}
