// Recording files for tests. RecordingBuilder lays out a file as the recording writers do: the
// stream header (optionally behind a 40-byte prefix), then packets back to back, their
// `key_offset` by one of the writers' rules and their `sequence` counted from a start value. A
// payload made here starts with its packet's index (four bytes, little-endian, when it has
// room), so whoever receives it can tell which packet it is; its other bytes follow from the
// index and never form a sync word. Bytes that are no packet (a motion bitmap an application
// appended, any other bytes) can be laid between packets; they move the packets behind them as
// they would in a file. Damage is laid over the finished layout: any header field of packet k
// rewritten (the payload bytes stay where they are), a bad magic at packet k, a tail cut off.
// ParseRecording is the oracle: it walks a file's bytes as the packet format defines them, with
// no resynchronisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "zkv/packet_reader.h"

namespace testing_support {

enum class KeyOffsetRule {
    kCaptureEngine,   // bytes since the latest key frame, counted over types 1, 2, 4 and 8
    kRecordingStore,  // own position minus the key position, which moves after a key frame's
                      // sample (the video packet and the audio packets behind it)
    kZero,            // 0 everywhere, as the stream relay writes it
};

inline constexpr std::uint64_t kFrameTime = 400000;  // 40 ms in 100-ns units

// Lays packets out one behind another as a writer does: each one's position, its key_offset by
// the rule, its sequence number (and record number: its index).
class RecordingLayout {
  public:
    RecordingLayout(KeyOffsetRule rule, std::size_t head_size, std::uint64_t first_sequence,
                    const ZKV_STREAM_INFO& info);
    // The header of the next packet; the layout moves past it.
    ZKV_FRAME_HEADER Next(std::uint32_t frame_type, std::uint64_t timestamp,
                          std::uint32_t payload_size);
    // Bytes that are no packet come next: they move the next packet's position (and count in
    // the store's key_offset, which is reckoned from positions), not the capture engine's count.
    void Skip(std::size_t bytes) { position_ += static_cast<std::int64_t>(bytes); }
    // Where the next packet starts.
    std::int64_t position() const { return position_; }

  private:
    KeyOffsetRule rule_;
    ZKV_STREAM_INFO info_;
    std::uint64_t sequence_;
    std::uint64_t index_ = 0;
    std::int64_t position_;
    std::uint64_t count_ = 0;  // the capture engine's running byte count
    std::int64_t key_position_;
    std::optional<std::int64_t> pending_key_;  // the store's key position, once the sample ends
};

// The packets of a steady recording: `frames` video frames kFrameTime apart from `start`, a key
// frame every `key_interval` (the first one included), each followed by one audio packet of
// `audio_size` bytes at the frame's time (none for 0). `packet` is called with each one's type,
// time and payload size.
void SteadyPackets(int frames, int key_interval, std::size_t video_size, std::size_t audio_size,
                   std::uint64_t start,
                   const std::function<void(std::uint32_t, std::uint64_t, std::size_t)>& packet);

// Writes a steady recording (the store's key_offset rule, payloads made as the builder makes
// them) straight to `path`, for files too large to build in memory.
void WriteSteadyRecording(const std::filesystem::path& path, const ZKV_STREAM_INFO& info,
                          int frames, int key_interval, std::size_t video_size,
                          std::size_t audio_size);

class RecordingBuilder {
  public:
    struct PacketEntry {
        std::uint32_t frame_type;
        std::uint64_t timestamp;
        std::vector<std::uint8_t> payload;
    };

    // 352 x 288 x 12 H.264, 3000 audio bytes per second, rate word 1500, mono, 16 bits.
    static ZKV_STREAM_INFO DefaultInfo();
    // The payload of packet `index` with `size` bytes.
    static std::vector<std::uint8_t> Payload(std::size_t index, std::size_t size);

    explicit RecordingBuilder(ZKV_STREAM_INFO info = DefaultInfo());

    RecordingBuilder& WithPrefix(bool prefix = true);
    RecordingBuilder& Rule(KeyOffsetRule rule);
    RecordingBuilder& FirstSequence(std::uint64_t sequence);
    RecordingBuilder& Flags(bool has_video, bool has_audio);

    // Appends one packet (its payload made from its index, or given).
    RecordingBuilder& Packet(std::uint32_t frame_type, std::uint64_t timestamp, std::size_t size);
    RecordingBuilder& Packet(std::uint32_t frame_type, std::uint64_t timestamp,
                             std::vector<std::uint8_t> payload);
    // Appends the packets of SteadyPackets.
    RecordingBuilder& Frames(int frames, int key_interval, std::size_t video_size,
                             std::size_t audio_size, std::uint64_t start = 0);
    // Lays `bytes` that are no packet right behind packet `index` (behind bytes laid there
    // before); the packets behind them move.
    RecordingBuilder& Behind(std::size_t index, std::vector<std::uint8_t> bytes);
    // A motion bitmap as the stream callback delivers it (type 16, no frame header): 18 row masks
    // of 22 cells, the pattern drawn from `seed`.
    static std::vector<std::uint8_t> MotionBitmap(std::uint32_t seed);

    // Damage, laid over the finished layout.
    RecordingBuilder& Rewrite(std::size_t index, std::function<void(ZKV_FRAME_HEADER&)> change);
    RecordingBuilder& BadMagicAt(std::size_t index);
    RecordingBuilder& CutTail(std::size_t bytes);

    std::size_t HeadSize() const;
    const std::vector<PacketEntry>& packets() const { return packets_; }
    // Each packet's offset in the file (before the tail is cut).
    std::vector<std::int64_t> Offsets() const;
    // The headers as laid out (key_offset and sequence set), damage included.
    std::vector<ZKV_FRAME_HEADER> Headers() const;
    std::vector<std::uint8_t> Bytes() const;
    // Writes Bytes() to `path` and returns it.
    std::filesystem::path Write(const std::filesystem::path& path) const;

  private:
    // The bytes laid behind packet `index`, in the order they were given.
    std::vector<std::uint8_t> BytesBehind(std::size_t index) const;

    ZKV_STREAM_INFO info_;
    bool prefix_ = false;
    bool has_video_ = true, has_audio_ = true;
    KeyOffsetRule rule_ = KeyOffsetRule::kRecordingStore;
    std::uint64_t first_sequence_ = 1;
    std::vector<PacketEntry> packets_;
    std::vector<std::pair<std::size_t, std::function<void(ZKV_FRAME_HEADER&)>>> rewrites_;
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> behind_;
    std::size_t cut_ = 0;
};

struct ParsedPacket {
    ZKV_FRAME_HEADER header;
    std::size_t offset;
    std::vector<std::uint8_t> payload;
};

struct ParsedRecording {
    std::size_t head_size;
    ZKV_FILE_HEADER header;
    std::vector<ParsedPacket> packets;  // up to the first place that holds no whole packet
    zkv::FrameWalker::Status stop;      // why the walk ended there
    std::size_t stop_offset;
};

// Nothing when the stream head is missing.
std::optional<ParsedRecording> ParseRecording(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace testing_support
