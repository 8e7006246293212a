// Describes one delivered packet.
#include "frame_info.h"

#include <cstring>

#include "zkv/bytes.h"
#include "zkv/packet_stream.h"

namespace boardkit {

// A null info returns at once. Otherwise every return below leaves the fields cleared by the
// zeroing unless a branch filled them, so a rejected packet reports kind and type 0 with no size.
void GetFrameInfo(const std::uint8_t* packet, std::uint32_t length, ZKV_FRAME_INFO* info) {
    if (!info) return;
    *info = ZKV_FRAME_INFO{};
    if (!packet || length == 0) return;
    // The file header is recognised only by its exact length and its magic bytes, before any
    // frame-header parsing. Its width and height come from the raw bytes at offsets 16 and 20, not
    // from a frame header record.
    if (length == ZKV_FILE_HEADER_SIZE &&
        std::memcmp(packet, ZKV_FILE_MAGIC, ZKV_FILE_MAGIC_SIZE) == 0) {
        info->kind = ZKV_FRAME_KIND_HEADER;
        info->type = ZKV_FRAME_TYPE_FILE_HEADER;
        info->width = zkv::LoadU32(packet + 16);
        info->height = zkv::LoadU32(packet + 20);
        return;
    }
    if (length < ZKV_FRAME_HEADER_SIZE) return;
    const auto header = zkv::LoadRecord<ZKV_FRAME_HEADER>(packet);
    // Widened to 64 bits so that a payload_length near 4294967295 cannot wrap the sum around to
    // the packet length.
    if (static_cast<std::uint64_t>(header.payload_length) + ZKV_FRAME_HEADER_SIZE != length) return;
    // Integer division, for example 12345678 becomes 1234. Audio, motion and unrecognised types
    // keep this value.
    info->timestamp_ms = header.timestamp / 10000u;
    switch (header.frame_type) {
        case ZKV_FRAME_TYPE_FILE_HEADER:
            info->kind = ZKV_FRAME_KIND_HEADER;
            info->type = ZKV_FRAME_TYPE_FILE_HEADER;
            info->width = header.width;
            info->height = header.height;
            info->timestamp_ms = 0;
            break;
        case ZKV_FRAME_TYPE_I:
        case ZKV_FRAME_TYPE_P:
        case ZKV_FRAME_TYPE_B:
            info->kind = ZKV_FRAME_KIND_VIDEO;
            info->type = header.frame_type;
            info->width = header.width;
            info->height = header.height;
            break;
        case ZKV_FRAME_TYPE_AUDIO:
            info->kind = ZKV_FRAME_KIND_AUDIO;
            info->type = ZKV_FRAME_TYPE_AUDIO;
            break;
        case ZKV_FRAME_TYPE_MOTION:
            info->kind = ZKV_FRAME_KIND_MOTION;
            info->type = ZKV_FRAME_TYPE_MOTION;
            break;
        default:
            break;
    }
}

}  // namespace boardkit
