// The relay's parse of one capture sample and the two packets it builds from it, apart from the
// filter: the capture sample's head, then the video packet and the audio packet, each behind a
// ZKV_CHANNEL_FRAME_HEADER, written into the output buffer. Pure functions over the caller's
// buffers; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "win32/types.h"
#include "zkv/capture_device.h"
#include "zkv/stream_relay.h"

namespace streamrelay {

// The head of the capture sample held by `length` bytes at `data`; nothing when they are too
// few (or `data` is NULL).
std::optional<ZKV_CAPTURE_SAMPLE> ReadCaptureHead(const BYTE* data, LONG length);

// The packet frame type of a capture sample's picture kind.
std::uint32_t FrameTypeOfKind(std::uint8_t kind);

// Writes the sample's video packet and audio packet (104 + V + A bytes) into the `room` bytes at
// `target`, both headers carrying `record_number`; the video and audio bytes are read from the
// `size` bytes at `source` at the head's offsets. Returns the bytes written, or 0 with the
// reason in `*why` when an offset and length lie outside the sample or the packets do not fit.
std::uint64_t WriteFramePackets(const ZKV_CAPTURE_SAMPLE& head, const BYTE* source,
                                std::uint64_t size, BYTE* target, std::int64_t room,
                                std::int32_t record_number, std::string* why);

}  // namespace streamrelay
