#include "capture_record.h"

#include <algorithm>
#include <cstring>

#include "zkv/bytes.h"

namespace capture {

namespace {

// True when [offset, offset + length) lies inside [0, extent).
bool Fits(std::uint64_t offset, std::uint64_t length, std::uint64_t extent) {
    return offset <= extent && length <= extent - offset;
}

}  // namespace

bool ReadCaptureRecord(const std::uint8_t* data, std::size_t available, CaptureRecordView& view) {
    if (data == nullptr || available < ZKV_CAPTURE_RECORD_SIZE) return false;
    std::memcpy(&view.fixed, data, sizeof(view.fixed));
    view.extent = std::min<std::size_t>(view.fixed.record_length, available);
    const std::uint32_t video_length = view.fixed.video_length;
    const std::uint32_t audio_length = view.fixed.audio_length;
    const std::uint32_t audio_offset = view.fixed.audio_offset;
    view.video = Fits(ZKV_CAPTURE_RECORD_SIZE, video_length, view.extent)
                     ? data + ZKV_CAPTURE_RECORD_SIZE
                     : nullptr;
    view.audio = Fits(audio_offset, audio_length, view.extent) ? data + audio_offset : nullptr;
    return true;
}

std::size_t TrustedRecordLength(const ZKV_CAPTURE_RECORD* record) {
    const std::uint32_t length = zkv::LoadU32(reinterpret_cast<const std::uint8_t*>(record) +
                                              offsetof(ZKV_CAPTURE_RECORD, record_length));
    if (length < ZKV_CAPTURE_RECORD_SIZE || length > ZKV_CAPTURE_RECORD_MAX_LENGTH)
        return ZKV_CAPTURE_RECORD_SIZE;
    return length;
}

}  // namespace capture
