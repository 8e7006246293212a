/*
 * Turns one capture sample into the relay's output. ReadCaptureHead reads the fixed-size head from
 * the start of the input bytes. WriteFramePackets first checks the head's offsets and lengths
 * against the input size and the packet total against the output room. It then writes a video
 * header and payload, followed by an audio header and payload. The two headers differ only in
 * frame type and payload length, and a failed check returns 0 with a reason instead of writing.
 */
#include "frame_packets.h"

#include <cstring>

#include "zkv/packet_reader.h"

namespace streamrelay {

std::optional<ZKV_CAPTURE_SAMPLE> ReadCaptureHead(const BYTE* data, LONG length) {
    if (!data || length < static_cast<LONG>(sizeof(ZKV_CAPTURE_SAMPLE))) return std::nullopt;
    return zkv::LoadRecord<ZKV_CAPTURE_SAMPLE>(data);
}

std::uint32_t FrameTypeOfKind(std::uint8_t kind) {
    switch (kind) {
        case ZKV_CAPTURE_KIND_I:
            return ZKV_FRAME_TYPE_I;
        case ZKV_CAPTURE_KIND_P:
            return ZKV_FRAME_TYPE_P;
        case ZKV_CAPTURE_KIND_B:
            return ZKV_FRAME_TYPE_B;
        default:
            return ZKV_FRAME_TYPE_UNKNOWN;
    }
}

std::uint64_t WriteFramePackets(const ZKV_CAPTURE_SAMPLE& head, const BYTE* source,
                                std::uint64_t size, BYTE* target, std::int64_t room,
                                std::int32_t record_number, std::string* why) {
    // 64-bit sums: a 32-bit offset plus a 32-bit length cannot wrap.
    const std::uint64_t v = head.video_length, a = head.audio_length;
    // Example: video_offset 0xFFFFFFF0 with length 0x20 sums here to 0x100000010 and is refused;
    // in 32 bits it would wrap to 0x10 and pass.
    if (head.video_offset + v > size || head.audio_offset + a > size) {
        *why = "video " + std::to_string(v) + " at " + std::to_string(head.video_offset) +
               " or audio " + std::to_string(a) + " at " + std::to_string(head.audio_offset) +
               " outside the " + std::to_string(size) + " bytes";
        return 0;
    }
    // Each header is 52 bytes, so 1000 video bytes and 120 audio bytes give 104 + 1120 = 1224.
    const std::uint64_t total = 2 * ZKV_CHANNEL_FRAME_HEADER_SIZE + v + a;
    // A negative room is refused before the cast, where it would turn into a huge unsigned value
    // and pass.
    if (room < 0 || total > static_cast<std::uint64_t>(room)) {
        *why = std::to_string(total) + " bytes of packets do not fit the output's " +
               std::to_string(room);
        return 0;
    }

    // Value-initialised, so the fields not set below (key_offset, sequence, width, height) go out
    // as zero.
    ZKV_CHANNEL_FRAME_HEADER header{};
    header.frame.magic = ZKV_FRAME_MAGIC;
    header.frame.frame_type = FrameTypeOfKind(head.kind);
    header.frame.timestamp = head.time;
    // Sign-extended through int64, so -1 becomes all 64 bits set rather than 0xFFFFFFFF.
    header.frame.record_number =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(record_number));
    header.frame.payload_length = head.video_length;
    header.channel = head.channel;
    zkv::StoreRecord(target, header);
    if (v) std::memcpy(target + ZKV_CHANNEL_FRAME_HEADER_SIZE, source + head.video_offset, v);

    // The audio header reuses the video header's magic, timestamp, record number and channel; only
    // the frame type and the payload length change.
    BYTE* audio = target + ZKV_CHANNEL_FRAME_HEADER_SIZE + v;
    header.frame.frame_type = ZKV_FRAME_TYPE_AUDIO;
    header.frame.payload_length = head.audio_length;
    zkv::StoreRecord(audio, header);
    if (a) std::memcpy(audio + ZKV_CHANNEL_FRAME_HEADER_SIZE, source + head.audio_offset, a);
    return total;
}

}  // namespace streamrelay
