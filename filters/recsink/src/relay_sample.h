// What the recording store takes from a sample of the stream relay: the video header at offset
// 0 and the audio header right behind the video payload, each a ZKV_CHANNEL_FRAME_HEADER whose
// magic is checked and whose payload lies within the sample. A pure function over the caller's
// buffer; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "win32/types.h"
#include "zkv/stream_relay.h"

namespace recsink {

struct RelaySample {
    ZKV_CHANNEL_FRAME_HEADER video;  // at offset 0; its payload at ZKV_CHANNEL_FRAME_HEADER_SIZE
    ZKV_CHANNEL_FRAME_HEADER audio;  // at audio_at; its payload right behind it
    std::uint64_t audio_at;
};

// The two headers of the `length` bytes at `data`; nothing, with the reason in `*why`, when a
// header is missing, damaged or claims more bytes than the sample holds.
std::optional<RelaySample> ParseRelaySample(const BYTE* data, LONG length, std::string* why);

}  // namespace recsink
