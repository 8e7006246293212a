// The walk over one completed stream read.
#include "read_block.h"

#include <cstddef>

#include "zkv/bytes.h"
#include "zkv/capture.h"
#include "zkv/driver_interface.h"

namespace boardkit {

// Records lie back to back from ZKV_READ_BLOCK_RECORDS_OFFSET, each found by adding the size of
// the one before it; the preview flags are decoded separately and do not depend on how far the
// walk got.
ParsedReadBlock ParseReadBlock(std::span<const BYTE> bytes) {
    ParsedReadBlock block;
    // A read shorter than the head and four fixed parts stays unparsed, with zero records and no
    // preview offsets.
    if (bytes.size() < kMinReadBlockBytes) return block;
    block.parsed = true;
    block.preview_flags = zkv::LoadU32(bytes.data() + ZKV_READ_BLOCK_FLAGS_OFFSET);

    std::size_t at = ZKV_READ_BLOCK_RECORDS_OFFSET;
    for (std::size_t i = 0; i < ZKV_READ_BLOCK_RECORDS; ++i) {
        // Cannot wrap: `at` starts within the minimum size and only grows by a size already
        // checked against `left`.
        const std::size_t left = bytes.size() - at;
        if (left < ZKV_RECORD_FIXED_SIZE) break;
        const BYTE* r = bytes.data() + at;
        const bool carries =
            r[ZKV_RECORD_VIDEO_PRESENT_OFFSET] == 1 || r[ZKV_RECORD_AUDIO_PRESENT_OFFSET] == 1;
        const std::uint32_t length = zkv::LoadU32(r + ZKV_RECORD_LENGTH_OFFSET);
        BlockRecord& record = block.records[i];
        record.offset = at;
        record.size = carries ? length : ZKV_RECORD_FIXED_SIZE;
        // A record shorter than its fixed part, or reaching past the read, cannot be taken,
        // and the records behind it cannot be found: the walk ends here.
        if (record.size < ZKV_RECORD_FIXED_SIZE || record.size > left) break;
        record.board_channel = zkv::LoadU32(r + ZKV_RECORD_BOARD_CHANNEL_OFFSET);
        record.signal_valid = r[ZKV_RECORD_SIGNAL_VALID_OFFSET] == 1;
        record.signal = zkv::LoadU32(r + ZKV_RECORD_SIGNAL_OFFSET);
        record.fixed_part_only = !carries && length != ZKV_RECORD_FIXED_SIZE;
        record.has_picture = r[ZKV_RECORD_VIDEO_PRESENT_OFFSET] != 0 &&
                             zkv::LoadU32(r + offsetof(ZKV_CAPTURE_RECORD, video_length)) != 0;
        record.video_tick = zkv::LoadU32(r + offsetof(ZKV_CAPTURE_RECORD, video_tick));
        // Set only after every check passes, so a walk that rejects the third record leaves
        // record_count 2 even though that slot's offset and size were filled in.
        block.record_count = i + 1;
        at += record.size;
    }

    for (std::uint32_t k = 0; k < ZKV_DSP_CHANNELS; ++k) {
        // Channel k owns bits 3k to 3k+2 and the low bit is dropped: field 5 gives slot 2, fields
        // 2 and 3 both give slot 1, field 1 gives slot 0.
        const std::uint32_t field = (block.preview_flags >> (3 * k)) & 7u;
        const std::uint32_t slot = field >> 1;
        if (field == 0 || slot >= ZKV_COMMON_BUFFER_SLOTS_PER_CHANNEL) continue;
        block.preview_offsets[k] =
            static_cast<std::size_t>(k * ZKV_COMMON_BUFFER_SLOTS_PER_CHANNEL + slot) *
            ZKV_COMMON_BUFFER_SLOT_SIZE;
    }
    return block;
}

}  // namespace boardkit
