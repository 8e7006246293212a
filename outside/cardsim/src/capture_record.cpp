// The capture record as the board's driver lays it out.
#include "capture_record.h"

#include <cstring>

#include "zkv/bytes.h"

namespace cardsim::detail {

// Lays out the fixed part first, then the video bytes, then the audio bytes, and pads the whole to
// record::kAlignment. Video or audio counts as present only when its flag is set and it has bytes,
// so a flagged but empty part gets length 0, offset 0 and a present byte of 0. Both tick fields
// carry the one stamp tick.
void BuildCaptureRecord(const media::MediaFrame& frame, const RecordStamp& stamp,
                        std::vector<std::uint8_t>* out) {
    const bool video = frame.has_video && !frame.video.empty();
    const bool audio = frame.has_audio && !frame.audio.empty();
    const auto video_length = static_cast<std::uint32_t>(video ? frame.video.size() : 0);
    const auto audio_length = static_cast<std::uint32_t>(audio ? frame.audio.size() : 0);
    std::uint32_t length = record::kFixedSize + video_length + audio_length;
    // Rounds up to a multiple of kAlignment: a 160-byte fixed part with 5 video bytes and no audio
    // is 165 bytes, which pads to 168.
    length = (length + record::kAlignment - 1) / record::kAlignment * record::kAlignment;

    // assign zero-fills, so the padding and every field not written below read as 0.
    out->assign(length, 0);
    std::uint8_t* p = out->data();
    zkv::StoreU32(p + record::kRecordLength, length);
    zkv::StoreU32(p + record::kFrameNumber, stamp.frame_number);
    p[record::kVideoKind] = video ? frame.video_kind : 0;
    zkv::StoreU32(p + record::kVideoTick, stamp.tick);
    zkv::StoreU32(p + record::kVideoLength, video_length);
    zkv::StoreU32(p + record::kAudioLength, audio_length);
    zkv::StoreU32(p + record::kVideoOffset, video ? record::kFixedSize : 0);
    zkv::StoreU32(p + record::kAudioOffset, audio ? record::kFixedSize + video_length : 0);
    zkv::StoreU32(p + record::kBoardChannel, stamp.board_channel);
    // The signal-valid byte is 1 whatever stamp.signal holds; the signal word goes in its own
    // field.
    p[record::kSignalValid] = 1;
    p[record::kMotionPresent] = frame.motion_present ? 1 : 0;
    p[record::kVideoPresent] = video ? 1 : 0;
    p[record::kAudioPresent] = audio ? 1 : 0;
    zkv::StoreU32(p + record::kSignal, stamp.signal);
    zkv::StoreU32(p + record::kAudioTick, stamp.tick);
    if (frame.motion_present) {
        static_assert(sizeof frame.motion == record::kMotionBytes);
        std::memcpy(p + record::kMotion, frame.motion.data(), record::kMotionBytes);
    }
    if (video) std::memcpy(p + record::kFixedSize, frame.video.data(), video_length);
    if (audio) std::memcpy(p + record::kFixedSize + video_length, frame.audio.data(), audio_length);
}

// Fills exactly record::kFixedSize bytes at out, which must hold that many: all zero except the
// length, which is the fixed size, and the channel, which is kSkipChannel.
void WriteSkipRecord(std::uint8_t* out) {
    std::memset(out, 0, record::kFixedSize);
    zkv::StoreU32(out + record::kRecordLength, record::kFixedSize);
    zkv::StoreU32(out + record::kBoardChannel, record::kSkipChannel);
}

}  // namespace cardsim::detail
