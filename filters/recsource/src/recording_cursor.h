// RecordingCursor: one recording file opened for reading (writers and deleters may share it, as a
// file still being recorded is), and the reads a reader pin makes in it. Every position is a
// 64-bit offset checked against the file's size taken at Open; reads are exact (a short read is
// a failure, never stale bytes). Reads of up to half a block (packet headers, most payloads) go
// through a block cache: a reader that goes on where the last block ended reads large blocks,
// one that skips large payloads (the audio pin passing video packets) reads small ones, so what
// it skips is not read. Larger reads go straight into the caller's buffer. Scans for packet
// headers read large blocks of their own. A packet
// header counts only when it is valid: the sync word, a frame type a file can hold, and the whole
// packet inside the file. Not thread-safe: each pin owns one and guards it with its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/owned_handle.h"
#include "win32/types.h"
#include "zkv/packet_stream.h"

namespace zkv::recsource {

// A packet header and the offset it stands at.
struct PacketAt {
    ZKV_FRAME_HEADER header{};
    std::int64_t pos = -1;

    std::uint32_t type() const { return header.frame_type; }
    std::uint64_t timestamp() const { return header.timestamp; }
    // Where the packet behind this one starts.
    std::int64_t end() const {
        return pos + ZKV_FRAME_HEADER_SIZE + static_cast<std::int64_t>(header.payload_length);
    }
};

// Frame types, as the reader's walks select packets.
using FrameTypeFilter = bool (*)(std::uint32_t type);
bool AnyFrameType(std::uint32_t type);
bool VideoFrameType(std::uint32_t type);  // 1, 2, 4
bool AudioFrameType(std::uint32_t type);  // 8
bool KeyFrameType(std::uint32_t type);    // 1

// The header is a packet header standing at `pos` of a file of `size` bytes.
bool IsValidPacket(const ZKV_FRAME_HEADER& header, std::int64_t pos, std::int64_t size);

class RecordingCursor {
  public:
    // Bytes read per block by the scans and by the cache; a cache block after a larger skip.
    static constexpr std::size_t kBlockSize = 64 * 1024;
    static constexpr std::size_t kSmallBlockSize = 4 * 1024;

    RecordingCursor();
    ~RecordingCursor();
    RecordingCursor(const RecordingCursor&) = delete;
    RecordingCursor& operator=(const RecordingCursor&) = delete;

    // Opens `name` (ANSI code page) for reading, closing a file open before; false when it cannot
    // be opened or its size read.
    bool Open(const char* name);
    void Close();
    bool is_open() const { return file_.get() != nullptr; }
    std::int64_t size() const { return size_; }

    // Exactly `length` bytes at `pos` into `out`; false when the file holds fewer or the read
    // fails. A read of more than half a block goes straight into `out` (taking what the cache
    // holds of its start).
    bool Read(std::int64_t pos, void* out, std::size_t length);

    // The valid packet header at `pos`, or nothing.
    std::optional<PacketAt> PacketAtPos(std::int64_t pos);

    // The first valid packet header at an offset in [from, limit) whose frame type `filter`
    // takes, reading forward block by block.
    std::optional<PacketAt> ScanForward(std::int64_t from, std::int64_t limit,
                                        FrameTypeFilter filter);
    // The last valid packet header at an offset in [lower, from] whose frame type `filter` takes,
    // reading backward block by block.
    std::optional<PacketAt> ScanBackward(std::int64_t from, std::int64_t lower,
                                         FrameTypeFilter filter);

  private:
    // Up to `length` bytes at `pos`, straight from the file; the count read.
    std::size_t ReadSome(std::int64_t pos, void* out, std::size_t length);
    // Loads the cache with the block that starts at `pos`: kBlockSize bytes when `pos` lies in
    // the cached block or at most a small block behind it, else kSmallBlockSize or the `wanted`
    // bytes (at most kBlockSize) when more (shorter where the file ends).
    bool Fill(std::int64_t pos, std::size_t wanted);
    // Up to `length` bytes at `pos` into the scan buffer; the count read.
    std::size_t ReadScanBlock(std::int64_t pos, std::size_t length);
    // The header in `bytes` (48 of them), taken from `pos`, when it is valid and `filter` takes it.
    std::optional<PacketAt> Candidate(std::int64_t pos, const std::uint8_t* bytes,
                                      FrameTypeFilter filter) const;

    platform::OwnedHandle file_;
    std::int64_t size_ = 0;
    std::vector<std::uint8_t> cache_;
    std::int64_t cache_pos_ = 0;
    std::size_t cache_length_ = 0;
    std::vector<std::uint8_t> scan_;  // a scan's block; the cache stays for the packet reads
};

}  // namespace zkv::recsource
