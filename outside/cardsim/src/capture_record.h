// Builds the capture records of the simulated board: one record of a channel's frame (video
// access unit, audio bytes, motion bitmap, ticks, signal word) into a byte buffer, and the
// 160-byte record that stands for a channel with nothing to deliver. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "capture_record_layout.h"
#include "cardsim/media_source.h"

namespace cardsim::detail {

struct RecordStamp {
    std::uint32_t board_channel = 0;
    std::uint32_t frame_number = 0;
    std::uint32_t tick = 0;  // device time of the frame, 1/32768 s; video and audio alike
    std::uint32_t signal = 1;
};

// Replaces `out` with the record of `frame`; its size is the record's length.
void BuildCaptureRecord(const media::MediaFrame& frame, const RecordStamp& stamp,
                        std::vector<std::uint8_t>* out);
// Writes a record of record::kFixedSize bytes that the reader steps over.
void WriteSkipRecord(std::uint8_t* out);

}  // namespace cardsim::detail
