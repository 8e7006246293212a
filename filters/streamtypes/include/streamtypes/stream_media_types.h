// The media types of one channel's stream, from the ZKV_STREAM_INFO of its stream header, as the
// source filters of the packet stream offer them: H.264 video (major type Video, subtype 'h264',
// FORMAT_VideoInfo, an 88-byte VIDEOINFOHEADER) and 24 kbit/s ADPCM audio (major type Audio, the
// subtype of wave format tag 0x0014, FORMAT_WaveFormatEx, an 18-byte WAVEFORMATEX). Every
// format field the header does not supply is 0 (the wave format tag too: the subtype carries
// it), and the rest of each type is the base classes' default (fixed-size samples of size 1, no
// temporal compression). With each type comes the size of one sample's buffer. The header is
// outside data: a picture size that is not positive or too large is no size, and an audio rate
// of 0 no rate; they get the card's (one D1 picture, 3000 bytes a second), so that the stream
// still plays (its H.264 carries its own picture size). No state; any thread.
#pragma once

#include "dshow/media_type.h"
#include "zkv/packet_stream.h"

namespace zkv::streamtypes {

// The largest picture a video sample is sized for (a 4096 x 4096 picture at 32 bits), and the
// picture a header without a usable size is given (D1 at 12 bits).
inline constexpr LONG kMaxPictureBytes = 64 << 20;
inline constexpr LONG kDefaultPictureBytes = 704 * 576 * 12 / 8;
// The largest audio buffer (audio bytes a second), and the card's rate.
inline constexpr LONG kMaxAudioBytes = 1 << 20;
inline constexpr LONG kDefaultAudioBytes = 3000;

// bit_count x height x width / 8 as the VIDEOINFOHEADER holds them (signed 32-bit fields),
// computed without overflow; 0 when it is not positive or beyond kMaxPictureBytes.
LONG PictureBytes(const ZKV_STREAM_INFO& info);
// One video sample's buffer, which biSizeImage also says: PictureBytes, or kDefaultPictureBytes.
LONG VideoSampleBytes(const ZKV_STREAM_INFO& info);
// One audio sample's buffer, a second of sound: avg_bytes_per_sec, kDefaultAudioBytes for 0,
// at most kMaxAudioBytes.
LONG AudioSampleBytes(const ZKV_STREAM_INFO& info);

// The type into `type` and its sample buffer into `sample_bytes`; false (both untouched) when
// memory runs out.
bool BuildVideoType(const ZKV_STREAM_INFO& info, CMediaType* type, LONG* sample_bytes);
bool BuildAudioType(const ZKV_STREAM_INFO& info, CMediaType* type, LONG* sample_bytes);

}  // namespace zkv::streamtypes
