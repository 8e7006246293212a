// Reading a packet stream: find the stream head (the header at offset 0, or behind a 40-byte
// prefix at offset 40), then walk the packets. The walker checks every magic and length and
// never reads past the bytes it was given; what a reader does with a bad magic or a short tail
// (resynchronise, wait for more bytes) is its own choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "zkv/bytes.h"
#include "zkv/packet_stream.h"

namespace zkv {

// The sync word every packet starts with: ZKV_FRAME_MAGIC as its bytes lie in the stream.
inline constexpr std::uint8_t kFrameMagicBytes[4] = {
    ZKV_FRAME_MAGIC & 0xFF, (ZKV_FRAME_MAGIC >> 8) & 0xFF, (ZKV_FRAME_MAGIC >> 16) & 0xFF,
    ZKV_FRAME_MAGIC >> 24};

// The stream description of a card's channel: H.264 pictures of the capture size, 12 bits a
// pixel, no stated bit rate, and the card's audio, which CardAudioInfo fills in alone.
inline void CardAudioInfo(ZKV_STREAM_INFO& info) {
    info.avg_bytes_per_sec = 3000;
    info.samples_per_sec = 1500;
    info.channels = 1;
    info.bits_per_sample = 16;
}
inline ZKV_STREAM_INFO CardStreamInfo(std::uint32_t width, std::uint32_t height) {
    ZKV_STREAM_INFO info{};
    info.width = width;
    info.height = height;
    info.bit_count = 12;
    info.compression = ZKV_FOURCC_H264;
    info.bit_rate = 0;
    CardAudioInfo(info);
    return info;
}

// A stream header block as the capture engine writes it.
inline ZKV_FILE_HEADER MakeFileHeader(bool has_video, bool has_audio, const ZKV_STREAM_INFO& info) {
    ZKV_FILE_HEADER header{};
    std::memcpy(header.magic, ZKV_FILE_MAGIC, ZKV_FILE_MAGIC_SIZE);
    header.version = ZKV_FILE_VERSION;
    header.has_video = has_video ? 1 : 0;
    header.has_audio = has_audio ? 1 : 0;
    header.info = info;
    return header;
}

struct StreamHead {
    std::size_t size;        // 78, or 118 with the prefix: the first packet starts here
    ZKV_FILE_HEADER header;  // the header found
};

// Finds the stream head at the start of `data`; nullopt when the magic stands neither at
// offset 0 nor at offset 40 (or the bytes end before the header does).
inline std::optional<StreamHead> FindStreamHead(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at : {std::size_t{0}, std::size_t{ZKV_FILE_PREFIX_SIZE}}) {
        if (size < at + ZKV_FILE_HEADER_SIZE) continue;
        if (std::memcmp(data + at, ZKV_FILE_MAGIC, ZKV_FILE_MAGIC_SIZE) != 0) continue;
        return StreamHead{at + ZKV_FILE_HEADER_SIZE, LoadRecord<ZKV_FILE_HEADER>(data + at)};
    }
    return std::nullopt;
}

struct Packet {
    ZKV_FRAME_HEADER header;
    const std::uint8_t* payload;  // header.payload_length bytes, inside the walked buffer
    std::size_t offset;           // where the packet's frame header starts
    std::size_t size() const { return ZKV_FRAME_HEADER_SIZE + header.payload_length; }
};

// Walks the packets of a buffer from a start offset.
class FrameWalker {
  public:
    enum class Status {
        kPacket,     // a whole packet was read and the walker moved past it
        kEnd,        // no bytes are left
        kTruncated,  // the bytes end inside a frame header or its payload; nothing was consumed
        kBadMagic,   // a frame header is due but its magic is wrong; nothing was consumed
    };

    FrameWalker(const std::uint8_t* data, std::size_t size, std::size_t start = 0)
        : data_(data), size_(size), offset_(start <= size ? start : size) {}

    Status Next(Packet& packet) {
        const std::size_t left = size_ - offset_;
        if (left == 0) return Status::kEnd;
        if (left < ZKV_FRAME_HEADER_SIZE) return Status::kTruncated;
        const auto header = LoadRecord<ZKV_FRAME_HEADER>(data_ + offset_);
        if (header.magic != ZKV_FRAME_MAGIC) return Status::kBadMagic;
        if (header.payload_length > left - ZKV_FRAME_HEADER_SIZE) return Status::kTruncated;
        packet.header = header;
        packet.payload = data_ + offset_ + ZKV_FRAME_HEADER_SIZE;
        packet.offset = offset_;
        offset_ += packet.size();
        return Status::kPacket;
    }

    std::size_t offset() const { return offset_; }
    // Moves to another offset (for a reader's resynchronisation); clamped to the buffer.
    void Seek(std::size_t offset) { offset_ = offset <= size_ ? offset : size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_;
};

// Where a frame type goes in a reader: 1, 2 and 4 are video, 8 audio; the rest is skipped.
inline bool IsVideoFrameType(std::uint32_t type) {
    return type == ZKV_FRAME_TYPE_I || type == ZKV_FRAME_TYPE_P || type == ZKV_FRAME_TYPE_B;
}
inline bool IsAudioFrameType(std::uint32_t type) {
    return type == ZKV_FRAME_TYPE_AUDIO;
}

}  // namespace zkv
