// Recording files for tests: the builder and the oracle.
#include "testing/recording_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "testing/packet_builder.h"

namespace testing_support {

// Position and key position both start at the head size, so under the store rule the first
// packet's key_offset is 0.
RecordingLayout::RecordingLayout(KeyOffsetRule rule, std::size_t head_size,
                                 std::uint64_t first_sequence, const ZKV_STREAM_INFO& info)
    : rule_(rule),
      info_(info),
      sequence_(first_sequence),
      position_(static_cast<std::int64_t>(head_size)),
      key_position_(static_cast<std::int64_t>(head_size)) {}

ZKV_FRAME_HEADER RecordingLayout::Next(std::uint32_t frame_type, std::uint64_t timestamp,
                                       std::uint32_t payload_size) {
    // A packet's size counts its frame header as well as its payload.
    const std::uint64_t size = ZKV_FRAME_HEADER_SIZE + std::uint64_t{payload_size};
    ZKV_FRAME_HEADER header{};
    header.magic = ZKV_FRAME_MAGIC;
    header.frame_type = frame_type;
    header.timestamp = timestamp;
    header.record_number = index_++;
    header.sequence = sequence_++;
    header.payload_length = payload_size;
    // Packets of unknown type count as video here, so they get the stream's width and height.
    // Audio packets keep 0.
    const bool video = zkv::IsVideoFrameType(frame_type) || frame_type == ZKV_FRAME_TYPE_UNKNOWN;
    if (video) {
        header.width = static_cast<std::uint16_t>(info_.width);
        header.height = static_cast<std::uint16_t>(info_.height);
    }
    switch (rule_) {
        case KeyOffsetRule::kCaptureEngine:
            // Under this rule an unknown-type packet neither gets a key_offset nor adds to the
            // count.
            if (frame_type == ZKV_FRAME_TYPE_UNKNOWN) break;
            header.key_offset = count_;
            count_ = frame_type == ZKV_FRAME_TYPE_I ? size : count_ + size;
            break;
        case KeyOffsetRule::kRecordingStore:
            // A video packet starts a new sample: the previous key frame's sample is done.
            if (video && pending_key_) {
                key_position_ = *pending_key_;
                pending_key_.reset();
            }
            header.key_offset = static_cast<std::uint64_t>(position_ - key_position_);
            if (frame_type == ZKV_FRAME_TYPE_I) pending_key_ = position_;
            break;
        case KeyOffsetRule::kZero:
            break;
    }
    // Runs for every rule, including kZero, so Skip and position() stay correct whatever the rule.
    position_ += static_cast<std::int64_t>(size);
    return header;
}

void SteadyPackets(int frames, int key_interval, std::size_t video_size, std::size_t audio_size,
                   std::uint64_t start,
                   const std::function<void(std::uint32_t, std::uint64_t, std::size_t)>& packet) {
    for (int f = 0; f < frames; ++f) {
        const std::uint64_t time = start + static_cast<std::uint64_t>(f) * kFrameTime;
        // A key_interval of 0 or less gives no key frames at all. Otherwise frame 0 is always a
        // key frame.
        const bool key = key_interval > 0 && f % key_interval == 0;
        packet(key ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P, time, video_size);
        // The audio packet follows its video frame with the same timestamp.
        if (audio_size > 0) packet(ZKV_FRAME_TYPE_AUDIO, time, audio_size);
    }
}

void WriteSteadyRecording(const std::filesystem::path& path, const ZKV_STREAM_INFO& info,
                          int frames, int key_interval, std::size_t video_size,
                          std::size_t audio_size) {
    // Writes packet by packet, so the whole file never sits in memory. Write errors are not
    // checked.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<std::uint8_t> head = MakeStreamHead(info);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    // The head has no prefix, so ZKV_FILE_HEADER_SIZE matches it. Sequences start at 1, as in the
    // builder's defaults.
    RecordingLayout layout(KeyOffsetRule::kRecordingStore, ZKV_FILE_HEADER_SIZE, 1, info);
    std::size_t index = 0;
    SteadyPackets(
        frames, key_interval, video_size, audio_size, 0,
        [&](std::uint32_t type, std::uint64_t time, std::size_t size) {
            std::uint8_t header[ZKV_FRAME_HEADER_SIZE];
            zkv::StoreRecord(header, layout.Next(type, time, static_cast<std::uint32_t>(size)));
            out.write(reinterpret_cast<const char*>(header), sizeof header);
            // index counts every packet, audio included, matching the builder's
            // Payload(packets_.size(), size). The two paths therefore give identical files for the
            // same arguments.
            const std::vector<std::uint8_t> payload = RecordingBuilder::Payload(index++, size);
            out.write(reinterpret_cast<const char*>(payload.data()),
                      static_cast<std::streamsize>(payload.size()));
        });
}

ZKV_STREAM_INFO RecordingBuilder::DefaultInfo() {
    return CardStreamInfo(352, 288);
}

std::vector<std::uint8_t> RecordingBuilder::Payload(std::size_t index, std::size_t size) {
    std::vector<std::uint8_t> payload(size);
    std::uint8_t number[4];
    // The first four bytes hold the index, cut short in payloads under four bytes.
    zkv::StoreU32(number, static_cast<std::uint32_t>(index));
    for (std::size_t i = 0; i < size; ++i) {
        // Steps of 13 modulo 251 never give two zero bytes in a row: no sync word.
        payload[i] = i < 4 ? number[i] : static_cast<std::uint8_t>((index * 7 + i * 13) % 251 + 1);
    }
    return payload;
}

RecordingBuilder::RecordingBuilder(ZKV_STREAM_INFO info) : info_(info) {}

RecordingBuilder& RecordingBuilder::WithPrefix(bool prefix) {
    prefix_ = prefix;
    return *this;
}

RecordingBuilder& RecordingBuilder::Rule(KeyOffsetRule rule) {
    rule_ = rule;
    return *this;
}

RecordingBuilder& RecordingBuilder::FirstSequence(std::uint64_t sequence) {
    first_sequence_ = sequence;
    return *this;
}

RecordingBuilder& RecordingBuilder::Flags(bool has_video, bool has_audio) {
    has_video_ = has_video;
    has_audio_ = has_audio;
    return *this;
}

RecordingBuilder& RecordingBuilder::Packet(std::uint32_t frame_type, std::uint64_t timestamp,
                                           std::size_t size) {
    // packets_.size() before the push is the new packet's own index.
    return Packet(frame_type, timestamp, Payload(packets_.size(), size));
}

RecordingBuilder& RecordingBuilder::Packet(std::uint32_t frame_type, std::uint64_t timestamp,
                                           std::vector<std::uint8_t> payload) {
    packets_.push_back({frame_type, timestamp, std::move(payload)});
    return *this;
}

RecordingBuilder& RecordingBuilder::Frames(int frames, int key_interval, std::size_t video_size,
                                           std::size_t audio_size, std::uint64_t start) {
    SteadyPackets(frames, key_interval, video_size, audio_size, start,
                  [this](std::uint32_t type, std::uint64_t time, std::size_t size) {
                      Packet(type, time, size);
                  });
    return *this;
}

RecordingBuilder& RecordingBuilder::Behind(std::size_t index, std::vector<std::uint8_t> bytes) {
    // Several blocks behind the same packet are joined in the order given. Blocks behind an index
    // with no packet are never emitted.
    behind_.emplace_back(index, std::move(bytes));
    return *this;
}

std::vector<std::uint8_t> RecordingBuilder::MotionBitmap(std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(ZKV_MOTION_BITMAP_SIZE);
    // Uses the same generator as PayloadBytes. Each row is one 32-bit word masked to its low
    // ZKV_MOTION_COLUMNS bits, four bytes per row.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t row = 0; row < ZKV_MOTION_ROWS; ++row) {
        state = state * 1664525u + 1013904223u;
        zkv::StoreU32(bytes.data() + 4 * row, state & ((1u << ZKV_MOTION_COLUMNS) - 1));
    }
    return bytes;
}

std::vector<std::uint8_t> RecordingBuilder::BytesBehind(std::size_t index) const {
    std::vector<std::uint8_t> bytes;
    // Scans the whole list on every call; Offsets, Headers and Bytes each call this once per
    // packet.
    for (const auto& [at, block] : behind_)
        if (at == index) bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

RecordingBuilder& RecordingBuilder::Rewrite(std::size_t index,
                                            std::function<void(ZKV_FRAME_HEADER&)> change) {
    // Rewrites run after layout, in the order given, so a changed payload_length does not move any
    // bytes. Indexes past the last packet are ignored.
    rewrites_.emplace_back(index, std::move(change));
    return *this;
}

RecordingBuilder& RecordingBuilder::BadMagicAt(std::size_t index) {
    return Rewrite(index, [](ZKV_FRAME_HEADER& header) { header.magic = 0x0BADF00Du; });
}

RecordingBuilder& RecordingBuilder::CutTail(std::size_t bytes) {
    // Only the latest call counts.
    cut_ = bytes;
    return *this;
}

std::size_t RecordingBuilder::HeadSize() const {
    return prefix_ ? ZKV_FILE_HEAD_WITH_PREFIX_SIZE : ZKV_FILE_HEADER_SIZE;
}

std::vector<std::int64_t> RecordingBuilder::Offsets() const {
    std::vector<std::int64_t> offsets;
    std::int64_t at = static_cast<std::int64_t>(HeadSize());
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        offsets.push_back(at);
        // The next offset adds the frame header, the payload and the bytes laid behind the packet.
        // Example: head 78, payload 100 and 18 bytes behind give 78 + ZKV_FRAME_HEADER_SIZE + 118.
        at += ZKV_FRAME_HEADER_SIZE + static_cast<std::int64_t>(packets_[i].payload.size()) +
              static_cast<std::int64_t>(BytesBehind(i).size());
    }
    return offsets;
}

std::vector<ZKV_FRAME_HEADER> RecordingBuilder::Headers() const {
    RecordingLayout layout(rule_, HeadSize(), first_sequence_, info_);
    std::vector<ZKV_FRAME_HEADER> headers;
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        const PacketEntry& entry = packets_[i];
        headers.push_back(layout.Next(entry.frame_type, entry.timestamp,
                                      static_cast<std::uint32_t>(entry.payload.size())));
        // Bytes laid behind a packet move the store rule's positions but not the capture engine's
        // count, just as they move the real offsets.
        layout.Skip(BytesBehind(i).size());
    }
    for (const auto& [index, change] : rewrites_)
        if (index < headers.size()) change(headers[index]);
    return headers;
}

std::vector<std::uint8_t> RecordingBuilder::Bytes() const {
    // The head goes first, and the packets follow at the offsets given by Offsets.
    std::vector<std::uint8_t> bytes = MakeStreamHead(info_, has_video_, has_audio_, prefix_);
    const std::vector<ZKV_FRAME_HEADER> headers = Headers();
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        const std::size_t at = bytes.size();
        bytes.resize(at + ZKV_FRAME_HEADER_SIZE);
        zkv::StoreRecord(bytes.data() + at, headers[i]);
        bytes.insert(bytes.end(), packets_[i].payload.begin(), packets_[i].payload.end());
        const std::vector<std::uint8_t> behind = BytesBehind(i);
        bytes.insert(bytes.end(), behind.begin(), behind.end());
    }
    // Cutting as much as the file holds, or more, leaves it empty, head included.
    bytes.resize(cut_ < bytes.size() ? bytes.size() - cut_ : 0);
    return bytes;
}

std::filesystem::path RecordingBuilder::Write(const std::filesystem::path& path) const {
    const std::vector<std::uint8_t> bytes = Bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::optional<ParsedRecording> ParseRecording(const std::vector<std::uint8_t>& bytes) {
    const auto head = zkv::FindStreamHead(bytes.data(), bytes.size());
    // Without a stream head there is nothing to walk.
    if (!head) return std::nullopt;
    ParsedRecording parsed{head->size, head->header, {}, zkv::FrameWalker::Status::kEnd, 0};
    // The walk starts right after the head, whose size already includes any prefix.
    zkv::FrameWalker walker(bytes.data(), bytes.size(), head->size);
    zkv::Packet packet;
    for (;;) {
        const auto status = walker.Next(packet);
        // Any status other than a packet ends the walk; the status and the walker's offset record
        // where and why.
        if (status != zkv::FrameWalker::Status::kPacket) {
            parsed.stop = status;
            parsed.stop_offset = walker.offset();
            return parsed;
        }
        parsed.packets.push_back(
            {packet.header, packet.offset,
             std::vector<std::uint8_t>(packet.payload,
                                       packet.payload + packet.header.payload_length)});
    }
}

// Empty when the file cannot be opened.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

}  // namespace testing_support
