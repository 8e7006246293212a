// Builders of packet-stream bytes for tests.
#include "testing/packet_builder.h"

#include <algorithm>
#include <cstring>

#include "zkv/packet_reader.h"

namespace testing_support {

// Forwards to the reader library's description of a channel, so tests and the code under test
// share one definition.
ZKV_STREAM_INFO CardStreamInfo(std::uint32_t width, std::uint32_t height) {
    return zkv::CardStreamInfo(width, height);
}

std::vector<std::uint8_t> MakeStreamHead(const ZKV_STREAM_INFO& info, bool has_video,
                                         bool has_audio, bool prefix, std::uint8_t prefix_fill) {
    // The prefix bytes come first and are all prefix_fill. The header then goes at offset at,
    // which is 0 or the prefix size (40, making 118 bytes in all).
    std::vector<std::uint8_t> head(prefix ? ZKV_FILE_PREFIX_SIZE : 0, prefix_fill);
    const std::size_t at = head.size();
    head.resize(at + ZKV_FILE_HEADER_SIZE);
    zkv::StoreRecord(head.data() + at, zkv::MakeFileHeader(has_video, has_audio, info));
    return head;
}

std::vector<std::uint8_t> MakePacket(const PacketFields& fields,
                                     std::span<const std::uint8_t> payload) {
    ZKV_FRAME_HEADER header{};
    header.magic = ZKV_FRAME_MAGIC;
    header.key_offset = fields.key_offset;
    header.frame_type = fields.frame_type;
    header.timestamp = fields.timestamp;
    header.record_number = fields.record_number;
    header.sequence = fields.sequence;
    // The length is cut to 32 bits; every other field comes straight from fields.
    header.payload_length = static_cast<std::uint32_t>(payload.size());
    header.width = fields.width;
    header.height = fields.height;
    std::vector<std::uint8_t> packet(ZKV_FRAME_HEADER_SIZE + payload.size());
    zkv::StoreRecord(packet.data(), header);
    // The copy is skipped for an empty payload, whose data pointer may be null.
    if (!payload.empty())
        std::memcpy(packet.data() + ZKV_FRAME_HEADER_SIZE, payload.data(), payload.size());
    return packet;
}

std::vector<std::uint8_t> PayloadBytes(std::uint32_t length, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(length);
    // Spreads the seed with a multiplier so that nearby seeds start the generator far apart.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        // A linear congruential step; each byte is taken from the top eight bits of the state.
        x = x * 1664525u + 1013904223u;
        // Never 0x20, so no sync word (20 47 00 00) can start inside.
        b = static_cast<std::uint8_t>(x >> 24);
        // Moving 0x20 to 0x21 keeps the byte that starts a sync word out of the payload entirely.
        if (b == 0x20) b = 0x21;
    }
    return bytes;
}

std::vector<std::uint8_t> MakeFilledPacket(std::uint32_t frame_type, std::uint32_t payload_length,
                                           std::uint32_t seed) {
    PacketFields fields;
    fields.frame_type = frame_type;
    // The sequence field takes the seed, so packets made from different seeds can be told apart.
    // The timestamp, width and height stay 0.
    fields.sequence = seed;
    return MakePacket(fields, PayloadBytes(payload_length, seed));
}

std::vector<std::uint8_t> Garbage(std::size_t length, std::uint32_t seed) {
    // XORing the seed makes garbage for seed s differ from payload bytes for seed s. The length is
    // cut to 32 bits.
    return PayloadBytes(static_cast<std::uint32_t>(length), seed ^ 0x9E3779B9u);
}

PacketStreamBuilder& PacketStreamBuilder::Head(const ZKV_STREAM_INFO& info, bool has_video,
                                               bool has_audio, bool prefix) {
    // Goes through Raw, so the head is not recorded in packet_offsets.
    return Raw(MakeStreamHead(info, has_video, has_audio, prefix));
}

PacketStreamBuilder& PacketStreamBuilder::Packet(const PacketFields& fields,
                                                 std::span<const std::uint8_t> payload) {
    // The offset is recorded before appending, so it points at the packet's frame header.
    packet_offsets_.push_back(bytes_.size());
    const auto packet = MakePacket(fields, payload);
    bytes_.insert(bytes_.end(), packet.begin(), packet.end());
    return *this;
}

PacketStreamBuilder& PacketStreamBuilder::Video(std::uint32_t frame_type,
                                                std::span<const std::uint8_t> unit,
                                                std::uint64_t timestamp, std::uint16_t width,
                                                std::uint16_t height) {
    PacketFields fields;
    fields.frame_type = frame_type;
    fields.timestamp = timestamp;
    // Video and Audio share sequence_, counting 0, 1, 2 across both kinds. Packet with explicit
    // fields does not advance it.
    fields.sequence = sequence_++;
    fields.width = width;
    fields.height = height;
    return Packet(fields, unit);
}

PacketStreamBuilder& PacketStreamBuilder::Audio(std::span<const std::uint8_t> adpcm,
                                                std::uint64_t timestamp) {
    PacketFields fields;
    fields.frame_type = ZKV_FRAME_TYPE_AUDIO;
    fields.timestamp = timestamp;
    fields.sequence = sequence_++;
    return Packet(fields, adpcm);
}

PacketStreamBuilder& PacketStreamBuilder::Motion(const ZKV_MOTION_BITMAP& bitmap) {
    // A bitmap record is appended bare, with no frame header and no packet offset recorded.
    std::uint8_t bytes[ZKV_MOTION_BITMAP_SIZE];
    zkv::StoreRecord(bytes, bitmap);
    return Raw(bytes);
}

PacketStreamBuilder& PacketStreamBuilder::Raw(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<std::size_t> FixedChunks(std::size_t total, std::size_t size) {
    std::vector<std::size_t> chunks;
    // Cuts total into chunks of size and clips the last one: total 10 with size 4 gives 4, 4, 2. A
    // total of 0 gives no chunks.
    for (std::size_t at = 0; at < total; at += size) chunks.push_back(std::min(size, total - at));
    return chunks;
}

std::vector<std::size_t> RandomChunks(std::size_t total, std::size_t max_size, std::mt19937& rng) {
    std::vector<std::size_t> chunks;
    // A max_size of 0 is treated as 1, so every chunk has at least one byte.
    std::uniform_int_distribution<std::size_t> size(1, std::max<std::size_t>(1, max_size));
    for (std::size_t at = 0; at < total;) {
        // The last chunk is clipped to what is left, so the sizes add up exactly to total.
        const std::size_t n = std::min(size(rng), total - at);
        chunks.push_back(n);
        at += n;
    }
    return chunks;
}

}  // namespace testing_support
