// The driver's capture record as the packetizer reads it: the fixed part copied out, and the
// video and audio parts located inside the record's own extent. A part that does not fit is
// reported absent; nothing outside the extent is ever read. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zkv/capture.h"

namespace capture {

struct CaptureRecordView {
    ZKV_CAPTURE_RECORD fixed;             // the 160-byte fixed part
    std::size_t extent = 0;               // bytes of the record that may be read
    const std::uint8_t* video = nullptr;  // fixed.video_length bytes at offset 160, or null
    const std::uint8_t* audio = nullptr;  // fixed.audio_length bytes at audio_offset, or null
};

// Reads a record from `available` bytes at `data` (the caller's buffer). The record's extent
// is the smaller of its record_length and `available`. False when fewer than the 160 bytes of
// the fixed part are available.
bool ReadCaptureRecord(const std::uint8_t* data, std::size_t available, CaptureRecordView& view);

// The bytes CAP_OnCaptureNew may read at a record handed in by pointer alone: its
// record_length when that lies between 160 and ZKV_CAPTURE_RECORD_MAX_LENGTH (the driver's
// read block bounds every record), else the fixed part only.
std::size_t TrustedRecordLength(const ZKV_CAPTURE_RECORD* record);

}  // namespace capture
