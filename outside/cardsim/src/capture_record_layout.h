// The byte layout of the capture records and read blocks the simulated board produces: offsets
// of every field from the start of a record, little-endian, under short names. They are the
// driver interface's, which the capture engine checks against its ZKV_CAPTURE_RECORD, so the
// board, the board SDK and the engine can never disagree. Constants only.
#pragma once

#include <cstdint>

#include "zkv/driver_interface.h"

namespace cardsim::detail::record {

constexpr std::uint32_t kRecordLength = ZKV_RECORD_LENGTH_OFFSET;
constexpr std::uint32_t kFrameNumber = ZKV_RECORD_FRAME_NUMBER_OFFSET;
constexpr std::uint32_t kVideoKind = ZKV_RECORD_VIDEO_KIND_OFFSET;
constexpr std::uint32_t kVideoTick = ZKV_RECORD_VIDEO_TICK_OFFSET;
constexpr std::uint32_t kVideoLength = ZKV_RECORD_VIDEO_LENGTH_OFFSET;
constexpr std::uint32_t kAudioLength = ZKV_RECORD_AUDIO_LENGTH_OFFSET;
constexpr std::uint32_t kVideoOffset = ZKV_RECORD_VIDEO_OFFSET_OFFSET;
constexpr std::uint32_t kAudioOffset = ZKV_RECORD_AUDIO_OFFSET_OFFSET;
constexpr std::uint32_t kBoardChannel = ZKV_RECORD_BOARD_CHANNEL_OFFSET;
constexpr std::uint32_t kSignalValid = ZKV_RECORD_SIGNAL_VALID_OFFSET;
constexpr std::uint32_t kMotionPresent = ZKV_RECORD_MOTION_PRESENT_OFFSET;
constexpr std::uint32_t kVideoPresent = ZKV_RECORD_VIDEO_PRESENT_OFFSET;
constexpr std::uint32_t kAudioPresent = ZKV_RECORD_AUDIO_PRESENT_OFFSET;
constexpr std::uint32_t kSignal = ZKV_RECORD_SIGNAL_OFFSET;
constexpr std::uint32_t kAudioTick = ZKV_RECORD_AUDIO_TICK_OFFSET;
constexpr std::uint32_t kMotion = ZKV_RECORD_MOTION_OFFSET;
constexpr std::uint32_t kMotionBytes = ZKV_RECORD_MOTION_SIZE;
constexpr std::uint32_t kFixedSize = ZKV_RECORD_FIXED_SIZE;
// board_channel of a record that stands in for a channel with nothing to deliver.
constexpr std::uint32_t kSkipChannel = 0xFFFFFFFFu;
// Records are padded to whole words.
constexpr std::uint32_t kAlignment = 4;

// The read block: a word the kit does not read (the board's count of blocks it delivered), the
// preview-ready flags, then four records back to back.
constexpr std::uint32_t kBlockCounter = 0;
constexpr std::uint32_t kBlockFlags = ZKV_READ_BLOCK_FLAGS_OFFSET;
constexpr std::uint32_t kBlockRecords = ZKV_READ_BLOCK_RECORDS_OFFSET;
constexpr std::uint32_t kRecordsPerBlock = ZKV_READ_BLOCK_RECORDS;

}  // namespace cardsim::detail::record

namespace cardsim::detail {
// What a stream read cut short by a fault hands back: the block's head and one fixed part.
constexpr std::uint32_t kShortStreamReadBytes = record::kBlockRecords + record::kFixedSize;

}  // namespace cardsim::detail
