// The scan of a recording file behind the recscan tool: the stream head, then every packet read
// with the kit's packet reader (zkv::FrameWalker), counted by kind and checked for gaps in packet
// numbers (all packets), record numbers and picture times (pictures). The file is read in blocks,
// so a recording of any length takes one block of memory (and one packet, when a packet is
// longer). Where the packets stop before the file does (a torn packet, a place without the sync
// word) the scan ends and says where. Single-threaded; the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "zkv/packet_stream.h"

namespace recscan {

// One picture slot at 25 pictures a second, in the packets' 100-ns units.
inline constexpr std::uint64_t kDefaultFrameTime = 400000;
inline constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 20;

struct RecordingScan {
    enum class End {
        kWhole,       // the file ends with a whole packet
        kTorn,        // the file ends inside a packet
        kNoSyncWord,  // a packet is due where the sync word is not
    };

    std::uint64_t file_bytes = 0;
    std::size_t head_size = 0;  // 78, or 118 behind a prefix
    std::uint64_t packets = 0;
    std::uint64_t pictures = 0;  // frame types 1, 2 and 4
    std::uint64_t audio = 0;     // frame type 8
    std::uint64_t other = 0;     // every other frame type
    // Numbers skipped between consecutive packets (a number that goes back counts as one).
    std::uint64_t sequence_gaps = 0;
    // Record numbers skipped between consecutive pictures (going back counts as one).
    std::uint64_t record_gaps = 0;
    // Picture slots left empty between consecutive pictures, by their times.
    std::uint64_t time_gaps = 0;
    End end = End::kWhole;
    std::uint64_t end_offset = 0;  // where the packets stop: the file's size when whole

    // No gap, and whole packets to the end.
    bool Clean() const {
        return sequence_gaps == 0 && record_gaps == 0 && time_gaps == 0 && end == End::kWhole;
    }
};

// Counts packets and their gaps, one header at a time.
class PacketTally {
  public:
    explicit PacketTally(std::uint64_t frame_time) : frame_time_(frame_time) {}
    void Add(const ZKV_FRAME_HEADER& header, RecordingScan& scan);

  private:
    std::uint64_t frame_time_;
    // The numbers of the last packet and the last picture, once there was one.
    bool any_packet_ = false, any_picture_ = false;
    std::uint64_t last_sequence_ = 0, last_record_ = 0, last_time_ = 0;
};

// Scans the recording that `in` reads. Nothing, with `error` set, when the bytes start with no
// stream head. `frame_time` is one picture slot (100-ns units); `block_size` the bytes read at a
// time.
std::optional<RecordingScan> ScanRecording(std::istream& in, std::string& error,
                                           std::uint64_t frame_time = kDefaultFrameTime,
                                           std::size_t block_size = kDefaultBlockSize);

// The scan as the tool prints it, one line each: the file's size, the packets by kind, the gaps,
// and how the packets end.
std::string FormatScan(const std::string& name, const RecordingScan& scan);

}  // namespace recscan
