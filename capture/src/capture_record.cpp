/*
 * Reads a driver capture record into a view: the fixed part is copied out, and the video and audio
 * parts are located only when they lie wholly inside the record's extent. Static asserts pin each
 * listed field of ZKV_CAPTURE_RECORD to its driver-interface offset, so a layout mismatch fails
 * the build. TrustedRecordLength bounds a record passed by pointer alone before it reaches
 * ReadCaptureRecord.
 */
#include "capture_record.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "zkv/bytes.h"
#include "zkv/driver_interface.h"

namespace capture {

namespace {

// The record the engine reads is the one the board writes: every field where the driver
// interface puts it.
static_assert(offsetof(ZKV_CAPTURE_RECORD, record_length) == ZKV_RECORD_LENGTH_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, reserved8) == ZKV_RECORD_FRAME_NUMBER_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, video_kind) == ZKV_RECORD_VIDEO_KIND_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, video_tick) == ZKV_RECORD_VIDEO_TICK_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, video_length) == ZKV_RECORD_VIDEO_LENGTH_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, audio_length) == ZKV_RECORD_AUDIO_LENGTH_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, video_offset) == ZKV_RECORD_VIDEO_OFFSET_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, audio_offset) == ZKV_RECORD_AUDIO_OFFSET_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, board_channel) == ZKV_RECORD_BOARD_CHANNEL_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, signal_valid) == ZKV_RECORD_SIGNAL_VALID_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, motion_present) == ZKV_RECORD_MOTION_PRESENT_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, video_present) == ZKV_RECORD_VIDEO_PRESENT_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, audio_present) == ZKV_RECORD_AUDIO_PRESENT_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, signal) == ZKV_RECORD_SIGNAL_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, audio_tick) == ZKV_RECORD_AUDIO_TICK_OFFSET);
static_assert(offsetof(ZKV_CAPTURE_RECORD, motion) == ZKV_RECORD_MOTION_OFFSET);
static_assert(sizeof(ZKV_MOTION_BITMAP) == ZKV_RECORD_MOTION_SIZE);
static_assert(sizeof(ZKV_CAPTURE_RECORD) == ZKV_RECORD_FIXED_SIZE);

// True when [offset, offset + length) lies inside [0, extent).
bool Fits(std::uint64_t offset, std::uint64_t length, std::uint64_t extent) {
    // Written as a subtraction so offset + length cannot wrap: with offset 160, length 100 and
    // extent 200, the test 100 <= 40 fails and the part counts as absent.
    return offset <= extent && length <= extent - offset;
}

}  // namespace

bool ReadCaptureRecord(const std::uint8_t* data, std::size_t available, CaptureRecordView& view) {
    if (data == nullptr || available < ZKV_CAPTURE_RECORD_SIZE) return false;
    // The fixed part is copied rather than cast, so later reads of its fields need no alignment
    // from `data`.
    std::memcpy(&view.fixed, data, sizeof(view.fixed));
    // A record_length larger than `available` is cut down to it; a smaller one narrows what the
    // parts may cover.
    view.extent = std::min<std::size_t>(view.fixed.record_length, available);
    const std::uint32_t video_length = view.fixed.video_length;
    const std::uint32_t audio_length = view.fixed.audio_length;
    const std::uint32_t audio_offset = view.fixed.audio_offset;
    // Video is always taken to follow the fixed part directly; video_offset is not consulted.
    view.video = Fits(ZKV_CAPTURE_RECORD_SIZE, video_length, view.extent)
                     ? data + ZKV_CAPTURE_RECORD_SIZE
                     : nullptr;
    view.audio = Fits(audio_offset, audio_length, view.extent) ? data + audio_offset : nullptr;
    return true;
}

std::size_t TrustedRecordLength(const ZKV_CAPTURE_RECORD* record) {
    const std::uint32_t length = zkv::LoadU32(reinterpret_cast<const std::uint8_t*>(record) +
                                              offsetof(ZKV_CAPTURE_RECORD, record_length));
    // An out-of-range length falls back to the fixed part alone, so a bad record_length never
    // widens the read.
    if (length < ZKV_CAPTURE_RECORD_SIZE || length > ZKV_CAPTURE_RECORD_MAX_LENGTH)
        return ZKV_CAPTURE_RECORD_SIZE;
    return length;
}

}  // namespace capture
