// The walk over one completed stream read: where the four capture records of the driver's read
// block lie, which of them may be handed to the capture engine, and which raw preview slots the
// block's preview-ready flags name. The block is untrusted: nothing outside the bytes the read
// returned, nor outside a record's own length, is ever looked at. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "win32/types.h"
#include "zkv/driver_interface.h"

namespace boardkit {

// The block's head and four fixed parts: a read that returned fewer bytes is not parsed.
inline constexpr std::size_t kMinReadBlockBytes =
    ZKV_READ_BLOCK_RECORDS_OFFSET + ZKV_READ_BLOCK_RECORDS * ZKV_RECORD_FIXED_SIZE;

struct BlockRecord {
    std::size_t offset = 0;  // from the start of the block
    // The record's size by the stepping rule: its record_length when it carries video or
    // audio, else the 160-byte fixed part.
    std::size_t size = 0;
    std::uint32_t board_channel = 0;  // 0 to 3; any other value marks a record to skip
    bool signal_valid = false;
    std::uint32_t signal = 0;
    // A record without video and audio whose record_length is not 160: the capture engine must
    // get a copy of its fixed part with record_length 160, so it reads nothing behind it.
    bool fixed_part_only = false;
    // The record carries a picture (video_present and video_length non-zero), of device time
    // `video_tick`.
    bool has_picture = false;
    std::uint32_t video_tick = 0;
};

struct ParsedReadBlock {
    bool parsed = false;  // false: a short read, nothing in it is used
    std::uint32_t preview_flags = 0;
    // The records found in order; the walk ends early at a record that does not fit.
    std::array<BlockRecord, ZKV_READ_BLOCK_RECORDS> records{};
    std::size_t record_count = 0;
    // Per board channel: the byte offset in the common buffer of the preview picture the flags
    // name, or nothing (field 0, or a field of 6 or 7 that names no slot).
    std::array<std::optional<std::size_t>, ZKV_DSP_CHANNELS> preview_offsets{};
};

ParsedReadBlock ParseReadBlock(std::span<const BYTE> bytes);

}  // namespace boardkit
