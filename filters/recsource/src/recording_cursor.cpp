// The recording reader's file cursor.
#include "recording_cursor.h"

#include <algorithm>
#include <cstring>

#include "win32/fileapi.h"
#include "win32/kernel.h"
#include "zkv/packet_reader.h"

namespace zkv::recsource {

namespace {

// The bytes a scan matches in raw file data before a candidate is decoded and checked by
// IsValidPacket.
constexpr const std::uint8_t (&kSync)[4] = kFrameMagicBytes;

// Reads four bytes at `p`; callers test only offsets that have a whole header in their block.
bool IsSyncAt(const std::uint8_t* p) {
    return std::memcmp(p, kSync, sizeof kSync) == 0;
}

}  // namespace

bool AnyFrameType(std::uint32_t) {
    return true;
}
bool VideoFrameType(std::uint32_t type) {
    return IsVideoFrameType(type);
}
bool AudioFrameType(std::uint32_t type) {
    return IsAudioFrameType(type);
}
bool KeyFrameType(std::uint32_t type) {
    return type == ZKV_FRAME_TYPE_I;
}

bool IsValidPacket(const ZKV_FRAME_HEADER& header, std::int64_t pos, std::int64_t size) {
    if (header.magic != ZKV_FRAME_MAGIC || pos < 0) return false;
    // Types 16 and 128 are blocks without a frame header: they never stand in a file.
    if (header.frame_type != ZKV_FRAME_TYPE_UNKNOWN && !IsVideoFrameType(header.frame_type) &&
        !IsAudioFrameType(header.frame_type))
        return false;
    // The bounds are written as subtractions so that pos + 48 + payload cannot overflow. With a
    // size of 1000, a header at 900 passes only with a payload of at most 52 bytes.
    return pos <= size - ZKV_FRAME_HEADER_SIZE &&
           static_cast<std::int64_t>(header.payload_length) <= size - ZKV_FRAME_HEADER_SIZE - pos;
}

RecordingCursor::RecordingCursor() = default;

RecordingCursor::~RecordingCursor() {
    Close();
}

bool RecordingCursor::Open(const char* name) {
    Close();
    // The share modes let another process keep writing or deleting the file. The size is read once
    // below, and every read is bounded by it.
    platform::OwnedHandle file(CreateFileA(name, GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return false;
    file_ = std::move(file);
    size_ = size.QuadPart;
    // Scans use their own buffer, so a scan never evicts the bytes that small reads are served
    // from.
    cache_.resize(kBlockSize);
    scan_.resize(kBlockSize);
    return true;
}

void RecordingCursor::Close() {
    // The buffers stay allocated; the cache range is cleared so no bytes of a previous file are
    // served.
    file_.reset();
    size_ = 0;
    cache_pos_ = 0;
    cache_length_ = 0;
}

std::size_t RecordingCursor::ReadSome(std::int64_t pos, void* out, std::size_t length) {
    auto* target = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < length) {
        // Each ReadFile takes at most 1 GiB, so the count fits a DWORD. The offset travels in the
        // OVERLAPPED, so reads are positional and share no file pointer.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        const auto at = static_cast<std::uint64_t>(pos) + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD read = 0;
        if (!ReadFile(file_.get(), target + done, chunk, &read, &where)) break;
        done += read;
        if (read < chunk) break;  // the file is shorter now than when it was opened
    }
    // Fewer bytes than asked on a failed or short read; the caller compares.
    return done;
}

bool RecordingCursor::Fill(std::int64_t pos, std::size_t wanted) {
    // A file that shrank since Open gives a shorter block: what it still holds is cached.
    const std::int64_t cache_end = cache_pos_ + static_cast<std::int64_t>(cache_length_);
    // A position inside the cached block, or at most a small block past its end, counts as a
    // forward sequential read and gets a full block; any other position gets a small block,
    // enlarged to `wanted`.
    const bool dense = cache_length_ > 0 && pos >= cache_pos_ &&
                       pos <= cache_end + static_cast<std::int64_t>(kSmallBlockSize);
    const std::size_t block = dense ? kBlockSize : std::max(kSmallBlockSize, wanted);
    // The cache is emptied first, so a failed read leaves nothing stale in it.
    cache_length_ = 0;
    const auto length = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(block), size_ - pos));
    const std::size_t read = length ? ReadSome(pos, cache_.data(), length) : 0;
    if (read == 0) return false;
    cache_pos_ = pos;
    cache_length_ = read;
    return true;
}

bool RecordingCursor::Read(std::int64_t pos, void* out, std::size_t length) {
    // The length is compared with size_ - pos to avoid overflow; a zero-length read at the end
    // succeeds.
    if (!file_.get() || pos < 0 || pos > size_ || length > static_cast<std::uint64_t>(size_ - pos))
        return false;
    if (length == 0) return true;
    // What the cache holds from `pos` on.
    const auto cached = [&]() -> std::size_t {
        if (pos < cache_pos_ || pos - cache_pos_ >= static_cast<std::int64_t>(cache_length_))
            return 0;
        return cache_length_ - static_cast<std::size_t>(pos - cache_pos_);
    };
    std::size_t have = std::min(cached(), length);
    // A read over half a block bypasses the cache, so a large payload is not copied twice; the
    // cache keeps its old range.
    if (have < length && length > kBlockSize / 2) {
        // A payload: the part cached is copied, the rest read once, straight into its sample.
        auto* target = static_cast<std::uint8_t*>(out);
        if (have > 0) std::memcpy(target, cache_.data() + (pos - cache_pos_), have);
        const auto rest = static_cast<std::int64_t>(have);
        return ReadSome(pos + rest, target + have, length - have) == length - have;
    }
    if (have < length) {
        // Fill starts the block at `pos`, so the whole request fits unless the file has shrunk.
        if (!Fill(pos, length)) return false;
        have = std::min(cached(), length);
        if (have < length) return false;
    }
    std::memcpy(out, cache_.data() + (pos - cache_pos_), length);
    return true;
}

std::optional<PacketAt> RecordingCursor::PacketAtPos(std::int64_t pos) {
    std::uint8_t bytes[ZKV_FRAME_HEADER_SIZE];
    if (!Read(pos, bytes, sizeof bytes)) return std::nullopt;
    // The header is read through the cache, and validity is judged against the size taken at Open.
    PacketAt packet{LoadRecord<ZKV_FRAME_HEADER>(bytes), pos};
    if (!IsValidPacket(packet.header, pos, size_)) return std::nullopt;
    return packet;
}

std::size_t RecordingCursor::ReadScanBlock(std::int64_t pos, std::size_t length) {
    return length > 0 ? ReadSome(pos, scan_.data(), length) : 0;
}

std::optional<PacketAt> RecordingCursor::Candidate(std::int64_t pos, const std::uint8_t* bytes,
                                                   FrameTypeFilter filter) const {
    // Decodes from bytes already in memory, so a scan reads no more of the file per candidate.
    PacketAt packet{LoadRecord<ZKV_FRAME_HEADER>(bytes), pos};
    if (!IsValidPacket(packet.header, pos, size_) || !filter(packet.type())) return std::nullopt;
    return packet;
}

std::optional<PacketAt> RecordingCursor::ScanForward(std::int64_t from, std::int64_t limit,
                                                     FrameTypeFilter filter) {
    if (!file_.get()) return std::nullopt;
    from = std::max<std::int64_t>(from, 0);
    // A header needs 48 bytes: no packet starts later than that before the end.
    limit = std::min<std::int64_t>(limit, size_ - ZKV_FRAME_HEADER_SIZE + 1);
    constexpr std::int64_t kTail = ZKV_FRAME_HEADER_SIZE - 1;
    while (from < limit) {
        // Each block holds its candidate offsets with their whole headers; the next block starts
        // at the first offset this one did not test.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(
            {static_cast<std::int64_t>(kBlockSize), limit - from + kTail, size_ - from}));
        const std::size_t length = ReadScanBlock(from, wanted);
        // A block shorter than one header holds no candidate.
        if (length <= static_cast<std::size_t>(kTail)) return std::nullopt;
        // Each block of n bytes tests its first n - 47 offsets. The next block starts at the first
        // offset left untested, rereading those 47 bytes, so every offset is tested exactly once.
        const std::size_t candidates = length - kTail;
        const std::uint8_t* const block = scan_.data();
        for (std::size_t i = 0; i < candidates; ++i) {
            // memchr skips to the next first sync byte; the loop's ++i then moves past a hit that
            // fails.
            const auto* hit =
                static_cast<const std::uint8_t*>(std::memchr(block + i, kSync[0], candidates - i));
            if (!hit) break;
            i = static_cast<std::size_t>(hit - block);
            if (!IsSyncAt(hit)) continue;
            if (auto packet = Candidate(from + static_cast<std::int64_t>(i), hit, filter))
                return packet;
        }
        // A short block means the file ended or a read failed; every offset it held has been
        // tested.
        if (length < wanted) return std::nullopt;  // the file ends inside this block
        from += static_cast<std::int64_t>(candidates);
    }
    return std::nullopt;
}

std::optional<PacketAt> RecordingCursor::ScanBackward(std::int64_t from, std::int64_t lower,
                                                      FrameTypeFilter filter) {
    if (!file_.get()) return std::nullopt;
    lower = std::max<std::int64_t>(lower, 0);
    // Candidates are tested from the highest offset down, so the last valid packet in [lower,
    // from] that `filter` takes is found first.
    from = std::min<std::int64_t>(from, size_ - ZKV_FRAME_HEADER_SIZE);
    // Candidates are the offsets [lower, from]; each block holds its candidates' whole headers.
    constexpr std::int64_t kHeader = ZKV_FRAME_HEADER_SIZE;
    std::int64_t top = from;
    while (top >= lower) {
        // The block reaches from `bottom` to 47 bytes past `top`, so it never exceeds kBlockSize
        // and includes the header at `top`.
        const std::int64_t bottom =
            std::max<std::int64_t>(lower, top - static_cast<std::int64_t>(kBlockSize) + kHeader);
        const auto wanted = static_cast<std::size_t>(top - bottom + kHeader);
        // Unlike ScanForward, any short read ends the scan with nothing found.
        if (ReadScanBlock(bottom, wanted) != wanted) return std::nullopt;
        for (std::int64_t at = top; at >= bottom; --at) {
            const std::uint8_t* p = scan_.data() + (at - bottom);
            if (*p != kSync[0] || !IsSyncAt(p)) continue;
            if (auto packet = Candidate(at, p, filter)) return packet;
        }
        // The next block's highest candidate is the offset just below this block's lowest.
        top = bottom - 1;
    }
    return std::nullopt;
}

}  // namespace zkv::recsource
