// Builders of packet-stream bytes for tests: stream heads (78 bytes, or 118 behind a prefix),
// packets (a ZKV_FRAME_HEADER and its payload), whole streams, and ways to cut bytes into the
// chunks a writer might push. Packet-level only: they know nothing of files or graphs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "zkv/packet_stream.h"

namespace testing_support {

// The stream description the board SDK gives a channel of width x height.
ZKV_STREAM_INFO CardStreamInfo(std::uint32_t width, std::uint32_t height);

// A stream head: the 78-byte header, or with `prefix` the 118-byte form whose first 40 bytes are
// `prefix_fill` (a prefix's content is not defined; readers skip it).
std::vector<std::uint8_t> MakeStreamHead(const ZKV_STREAM_INFO& info, bool has_video = true,
                                         bool has_audio = true, bool prefix = false,
                                         std::uint8_t prefix_fill = 0xA5);

struct PacketFields {
    std::uint32_t frame_type = ZKV_FRAME_TYPE_P;
    std::uint64_t timestamp = 0;
    std::uint64_t key_offset = 0;
    std::uint64_t record_number = 0;
    std::uint64_t sequence = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// A frame header followed by the payload; payload_length is the payload's size.
std::vector<std::uint8_t> MakePacket(const PacketFields& fields,
                                     std::span<const std::uint8_t> payload);
// A packet whose payload is `payload_length` bytes derived from `seed` (see PayloadBytes).
std::vector<std::uint8_t> MakeFilledPacket(std::uint32_t frame_type, std::uint32_t payload_length,
                                           std::uint32_t seed);
// Deterministic payload bytes that never contain the frame sync word.
std::vector<std::uint8_t> PayloadBytes(std::uint32_t length, std::uint32_t seed);
// Bytes that contain no frame sync word (and so no packet start): garbage for resync tests.
std::vector<std::uint8_t> Garbage(std::size_t length, std::uint32_t seed);

// A stream put together block by block, remembering where each packet starts.
class PacketStreamBuilder {
  public:
    PacketStreamBuilder& Head(const ZKV_STREAM_INFO& info, bool has_video = true,
                              bool has_audio = true, bool prefix = false);
    PacketStreamBuilder& Packet(const PacketFields& fields, std::span<const std::uint8_t> payload);
    PacketStreamBuilder& Video(std::uint32_t frame_type, std::span<const std::uint8_t> unit,
                               std::uint64_t timestamp, std::uint16_t width, std::uint16_t height);
    PacketStreamBuilder& Audio(std::span<const std::uint8_t> adpcm, std::uint64_t timestamp);
    PacketStreamBuilder& Motion(const ZKV_MOTION_BITMAP& bitmap);
    PacketStreamBuilder& Raw(std::span<const std::uint8_t> bytes);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // Offsets of the packets (frame headers) added with Packet, Video and Audio.
    const std::vector<std::size_t>& packet_offsets() const { return packet_offsets_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> packet_offsets_;
    std::uint64_t sequence_ = 0;
};

// Chunk sizes that cover `total` bytes: all `size` long (the last one shorter).
std::vector<std::size_t> FixedChunks(std::size_t total, std::size_t size);
// Chunk sizes from 1 to `max_size`, chosen by `rng`.
std::vector<std::size_t> RandomChunks(std::size_t total, std::size_t max_size, std::mt19937& rng);

}  // namespace testing_support
