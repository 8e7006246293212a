// The byte layout of the capture records and read blocks the simulated board produces: offsets
// of every field the kit reads, from the start of a record, little-endian. The fields the stream
// reader shares with the board SDK come from the driver interface and are checked against it here,
// so the two can never disagree. Constants only.
#pragma once

#include <cstdint>

#include "zkv/driver_interface.h"

namespace cardsim::detail::record {

// Not read by the kit: the board's frame number of the channel, counted on the device clock since
// the board started, so a dropped frame shows as a gap.
constexpr std::uint32_t kFrameNumber = 8;
constexpr std::uint32_t kRecordLength = 4;
constexpr std::uint32_t kVideoKind = 12;  // byte: 0 I, 2 P, 3 B
constexpr std::uint32_t kVideoTick = 16;  // 1/32768 s
constexpr std::uint32_t kVideoLength = 20;
constexpr std::uint32_t kAudioLength = 24;
constexpr std::uint32_t kVideoOffset = 32;
constexpr std::uint32_t kAudioOffset = 36;
constexpr std::uint32_t kBoardChannel = 40;
constexpr std::uint32_t kSignalValid = 44;    // byte
constexpr std::uint32_t kMotionPresent = 45;  // byte
constexpr std::uint32_t kVideoPresent = 46;   // byte
constexpr std::uint32_t kAudioPresent = 47;   // byte
constexpr std::uint32_t kSignal = 48;
constexpr std::uint32_t kAudioTick = 56;  // 1/32768 s
constexpr std::uint32_t kMotion = 88;     // 72 bytes: 18 u32 row masks
constexpr std::uint32_t kMotionBytes = 72;
constexpr std::uint32_t kFixedSize = 160;  // the video data starts here
// board_channel of a record that stands in for a channel with nothing to deliver.
constexpr std::uint32_t kSkipChannel = 0xFFFFFFFFu;
// Records are padded to whole words.
constexpr std::uint32_t kAlignment = 4;

static_assert(kRecordLength == ZKV_RECORD_LENGTH_OFFSET);
static_assert(kBoardChannel == ZKV_RECORD_BOARD_CHANNEL_OFFSET);
static_assert(kSignalValid == ZKV_RECORD_SIGNAL_VALID_OFFSET);
static_assert(kVideoPresent == ZKV_RECORD_VIDEO_PRESENT_OFFSET);
static_assert(kAudioPresent == ZKV_RECORD_AUDIO_PRESENT_OFFSET);
static_assert(kSignal == ZKV_RECORD_SIGNAL_OFFSET);
static_assert(kFixedSize == ZKV_RECORD_FIXED_SIZE);
static_assert(kMotion + kMotionBytes == kFixedSize);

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
