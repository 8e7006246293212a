// The media types of a pushed stream, built from the ZKV_STREAM_INFO of its head: H.264 video
// (FORMAT_VideoInfo, 88-byte VIDEOINFOHEADER) and 24 kbit/s ADPCM audio (FORMAT_WaveFormatEx,
// 18-byte WAVEFORMATEX). Every field the head does not supply is 0. The head is outside data:
// a picture size that is not positive or beyond kMaxPictureBytes is refused.
#pragma once

#include "dshow/media_type.h"
#include "zkv/packet_stream.h"

namespace netfeed {

// The largest picture a video sample is sized for (a 4096 x 4096 picture at 32 bits).
inline constexpr long long kMaxPictureBytes = 64ll << 20;

// bit_count x height x width / 8 as the VIDEOINFOHEADER holds them (signed 32-bit fields),
// computed without overflow; 0 when it is not positive or beyond kMaxPictureBytes.
LONG PictureBytes(const ZKV_STREAM_INFO& info);

// False (and `type` untouched) when the picture size is refused or memory runs out.
bool BuildVideoType(const ZKV_STREAM_INFO& info, CMediaType* type);
bool BuildAudioType(const ZKV_STREAM_INFO& info, CMediaType* type);

}  // namespace netfeed
