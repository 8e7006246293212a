// Media types from a stream header.
#include "streamtypes/stream_media_types.h"

#include <algorithm>

#include "dshow/formats.h"
#include "dshow/guids.h"

namespace zkv::streamtypes {

LONG PictureBytes(const ZKV_STREAM_INFO& info) {
    // The fields as the VIDEOINFOHEADER stores them: a width or height of 2^31 or more is negative.
    const long long width = static_cast<LONG>(info.width);
    const long long height = static_cast<LONG>(info.height);
    const long long bits = info.bit_count;
    if (width <= 0 || height <= 0 || bits <= 0) return 0;
    // Each factor is below 2^31 (bits below 2^16), so the product of two fits; the third is
    // checked against the bound first.
    const long long bits_per_row = bits * width;
    // Height is at least 1 here, so a row already past the bound means the picture is too. With
    // bits_per_row at most 2^29 and height below 2^31, the next product stays below 2^60. A
    // 0x7FFFFFFF-wide picture at 0xFFFF bits is stopped here.
    if (bits_per_row > kMaxPictureBytes * 8ll) return 0;
    const long long bytes = bits_per_row * height / 8;
    // Fewer than 8 bits in all round down to 0 bytes (1 x 1 at 1 bit), which also counts as no
    // size. 4096 x 4096 at 32 bits gives exactly 64 MiB and is kept.
    if (bytes <= 0 || bytes > kMaxPictureBytes) return 0;
    return static_cast<LONG>(bytes);
}

LONG VideoSampleBytes(const ZKV_STREAM_INFO& info) {
    const LONG picture = PictureBytes(info);
    // A damaged picture size gets one D1 picture, 608256 bytes, so the pin can still ask for a
    // buffer.
    return picture > 0 ? picture : kDefaultPictureBytes;
}

LONG AudioSampleBytes(const ZKV_STREAM_INFO& info) {
    const std::uint32_t rate = info.avg_bytes_per_sec;  // a copy: the record is packed
    if (rate == 0) return kDefaultAudioBytes;
    // 0xFFFFFFFF would be negative as a LONG, so the bound is applied in unsigned first; it
    // becomes 1 MiB.
    return static_cast<LONG>(std::min<std::uint32_t>(rate, kMaxAudioBytes));
}

bool BuildVideoType(const ZKV_STREAM_INFO& info, CMediaType* type, LONG* sample_bytes) {
    const LONG bytes = VideoSampleBytes(info);
    // Zero-initialised, so every field the header does not supply (biSize, biPlanes, the frame
    // times) is 0.
    VIDEOINFOHEADER format{};
    format.dwBitRate = info.bit_rate;
    format.bmiHeader.biWidth = static_cast<LONG>(info.width);
    format.bmiHeader.biHeight = static_cast<LONG>(info.height);
    format.bmiHeader.biBitCount = info.bit_count;
    format.bmiHeader.biCompression = info.compression;
    // biSizeImage takes the sample buffer, so a damaged size still says D1, while width and height
    // stay as the header gave them.
    format.bmiHeader.biSizeImage = static_cast<DWORD>(bytes);

    CMediaType made;
    made.SetType(&MEDIATYPE_Video);
    made.SetSubtype(&MEDIASUBTYPE_h264);
    made.SetFormatType(&FORMAT_VideoInfo);
    // The type is built on a local and copied into `type` only once its format block is allocated.
    // sample_bytes is written only after both steps succeed.
    if (!made.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format) ||
        FAILED(type->Set(made)))
        return false;
    *sample_bytes = bytes;
    return true;
}

bool BuildAudioType(const ZKV_STREAM_INFO& info, CMediaType* type, LONG* sample_bytes) {
    // wFormatTag, nBlockAlign and cbSize stay 0, because the subtype names the format.
    WAVEFORMATEX format{};
    format.nChannels = info.channels;
    format.nSamplesPerSec = info.samples_per_sec;
    // The header's rate goes in unclamped, even 0 or 0xFFFFFFFF; only the sample buffer is
    // defaulted and bounded.
    format.nAvgBytesPerSec = info.avg_bytes_per_sec;
    format.wBitsPerSample = info.bits_per_sample;

    CMediaType made;
    made.SetType(&MEDIATYPE_Audio);
    made.SetSubtype(&MEDIASUBTYPE_G723_ADPCM);
    made.SetFormatType(&FORMAT_WaveFormatEx);
    if (!made.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format) ||
        FAILED(type->Set(made)))
        return false;
    *sample_bytes = AudioSampleBytes(info);
    return true;
}

}  // namespace zkv::streamtypes
