// The scan of a recording file.
#include "recording_scan.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "zkv/packet_reader.h"

namespace recscan {

namespace {

// The numbers skipped from `last` to `now`: none for the next number, one for a number that
// does not move forward.
std::uint64_t Skipped(std::uint64_t last, std::uint64_t now) {
    // Examples: last 5 and now 6 gives 0; now 9 gives 3 (6, 7 and 8); now 5 or 3 gives 1.
    if (now == last + 1) return 0;
    return now > last ? now - last - 1 : 1;
}

}  // namespace

// Packet numbers are compared across packets of every kind, but record numbers and times only
// between pictures, so audio in between does not affect those two.
void PacketTally::Add(const ZKV_FRAME_HEADER& header, RecordingScan& scan) {
    ++scan.packets;
    // The first packet has nothing before it, so it adds no gap.
    if (any_packet_) scan.sequence_gaps += Skipped(last_sequence_, header.sequence);
    any_packet_ = true;
    last_sequence_ = header.sequence;
    if (zkv::IsVideoFrameType(header.frame_type)) {
        ++scan.pictures;
        if (any_picture_) {
            scan.record_gaps += Skipped(last_record_, header.record_number);
            // A time that stays put or goes back adds nothing, yet last_time_ still takes it
            // below, so the next step is measured from it.
            if (header.timestamp > last_time_) {
                // The slots from the last picture to this one, to the nearest: one when none is
                // empty. A time that does not move forward leaves none empty.
                const std::uint64_t step = header.timestamp - last_time_;
                // Rounds step to whole slots, half rounding up. With frame_time 400000: step
                // 800000 is 2 slots, one gap; 600000 is 1 + 1 = 2 slots, one gap; 599999 is 1
                // slot, none.
                const std::uint64_t slots =
                    step / frame_time_ + (2 * (step % frame_time_) >= frame_time_ ? 1 : 0);
                if (slots > 1) scan.time_gaps += slots - 1;
            }
        }
        any_picture_ = true;
        last_record_ = header.record_number;
        last_time_ = header.timestamp;
    } else if (zkv::IsAudioFrameType(header.frame_type)) {
        ++scan.audio;
    } else {
        ++scan.other;
    }
}

// Reads blocks into buffer and walks packets from the head on. When the walker runs short of
// bytes, it drops the bytes already consumed, appends a block and walks again. It stops at a bad
// sync word or once the stream is exhausted.
std::optional<RecordingScan> ScanRecording(std::istream& in, std::string& error,
                                           std::uint64_t frame_time, std::size_t block_size) {
    // A zero frame_time would divide by zero in Add, and a zero block_size would read nothing on
    // every pass, so both fall back to their defaults.
    if (frame_time == 0) frame_time = kDefaultFrameTime;
    if (block_size == 0) block_size = kDefaultBlockSize;
    std::vector<std::uint8_t> buffer;
    std::uint64_t buffer_at = 0;  // the file offset of buffer[0]
    bool at_end = false;
    // Appends up to n bytes and trims the buffer to what was actually read; at_end is set as soon
    // as a read comes back short.
    const auto read_more = [&](std::size_t n) {
        const std::size_t held = buffer.size();
        buffer.resize(held + n);
        in.read(reinterpret_cast<char*>(buffer.data() + held), static_cast<std::streamsize>(n));
        const auto got = static_cast<std::size_t>(in.gcount());
        buffer.resize(held + got);
        if (got < n) at_end = true;
    };

    // The first read is at least one prefixed head long, so FindStreamHead can find a head at
    // offset 40 even with 1-byte blocks.
    read_more(std::max<std::size_t>(block_size, ZKV_FILE_HEAD_WITH_PREFIX_SIZE));
    const auto head = zkv::FindStreamHead(buffer.data(), buffer.size());
    if (!head) {
        error = "no stream header (\"" ZKV_FILE_MAGIC "\" neither at offset 0 nor at offset 40)";
        return std::nullopt;
    }
    RecordingScan scan;
    scan.head_size = head->size;
    PacketTally tally(frame_time);
    std::size_t at = head->size;
    for (;;) {
        // A new walker is built each pass because the buffer was erased into and grown since the
        // last one.
        zkv::FrameWalker walker(buffer.data(), buffer.size(), at);
        zkv::Packet packet;
        zkv::FrameWalker::Status status;
        while ((status = walker.Next(packet)) == zkv::FrameWalker::Status::kPacket)
            tally.Add(packet.header, scan);
        at = walker.offset();
        // A bad sync word ends the scan at once; any other stop ends it only when no more bytes
        // can come. Otherwise the walker was merely short of bytes and another block follows. At
        // the end, kEnd means the last packet was whole and anything else means it was torn.
        if (status == zkv::FrameWalker::Status::kBadMagic || at_end) {
            scan.end = status == zkv::FrameWalker::Status::kBadMagic
                           ? RecordingScan::End::kNoSyncWord
                       : status == zkv::FrameWalker::Status::kEnd ? RecordingScan::End::kWhole
                                                                  : RecordingScan::End::kTorn;
            // at counts from buffer[0], and buffer_at turns it into a file offset.
            scan.end_offset = buffer_at + at;
            break;
        }
        // Keep only the packet begun (a block at a time, so that a length that claims more than
        // the file holds costs no more than the file).
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
        buffer_at += at;
        at = 0;
        read_more(block_size);
    }
    // After a bad sync word, bytes may remain unread; ignore counts them without holding them.
    scan.file_bytes = buffer_at + buffer.size();
    if (!at_end) {
        in.ignore(std::numeric_limits<std::streamsize>::max());
        scan.file_bytes += static_cast<std::uint64_t>(in.gcount());
    }
    return scan;
}

std::string FormatScan(const std::string& name, const RecordingScan& scan) {
    const auto n = [](std::uint64_t value) { return std::to_string(value); };
    std::string text = name + ": " + n(scan.file_bytes) + " bytes, stream head of " +
                       n(scan.head_size) + " bytes\n";
    text += "packets: " + n(scan.packets) + " (" + n(scan.pictures) + " pictures, " +
            n(scan.audio) + " audio, " + n(scan.other) + " other)\n";
    text += "gaps: " + n(scan.sequence_gaps) + " packet numbers, " + n(scan.record_gaps) +
            " record numbers, " + n(scan.time_gaps) + " pictures by their times\n";
    // The bytes after the stop: 0 when whole; with file_bytes 5000 and end_offset 4990, 10.
    const std::uint64_t rest = scan.file_bytes - scan.end_offset;
    switch (scan.end) {
        case RecordingScan::End::kWhole:
            text += "end: a whole packet\n";
            break;
        case RecordingScan::End::kTorn:
            text += "end: a torn packet of " + n(rest) + " bytes at offset " + n(scan.end_offset) +
                    "\n";
            break;
        case RecordingScan::End::kNoSyncWord:
            text += "end: no sync word at offset " + n(scan.end_offset) + ", " + n(rest) +
                    " bytes not read\n";
            break;
    }
    return text;
}

}  // namespace recscan
