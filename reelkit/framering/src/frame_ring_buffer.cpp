// The frame ring buffer. Each side publishes its (offset, lap) pair with a release store after
// its copy is complete and reads the other side's pair with an acquire load, so a reader never
// sees bytes that are not yet written and a writer never overwrites bytes not yet read. The
// buffered count (bytes written less bytes read or stepped over) is the distance between the two
// published pairs, so it needs no counter of its own. Sizes and sums are unsigned 64-bit; a
// packet longer than the ring counts as a bad sync word.
#include "framering/frame_ring_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "win32/debug.h"
#include "zkv/packet_reader.h"
#include "zkv/packet_stream.h"

namespace {

constexpr std::uint32_t kHeader = ZKV_FRAME_HEADER_SIZE;
constexpr std::uint32_t kPayloadLengthOffset = offsetof(ZKV_FRAME_HEADER, payload_length);
constexpr const std::uint8_t (&kSync)[4] = zkv::kFrameMagicBytes;

std::atomic<bool> g_fail_allocations{false};

}  // namespace

void CFrameRingBuffer::FailAllocationsForTesting(bool fail) {
    g_fail_allocations = fail;
}

void CFrameRingBuffer::Free::operator()(std::uint8_t* block) const {
    std::free(block);
}

CFrameRingBuffer::CFrameRingBuffer() : CFrameRingBuffer(Options{}) {}

CFrameRingBuffer::CFrameRingBuffer(const Options& options)
    : capacity_(std::min(options.capacity, ZKV_RING_MAX_CAPACITY)),
      start_mode_(options.start_mode),
      start_count_(options.start_count),
      resync_(options.resync),
      report_resync_(options.report_resync) {}

CFrameRingBuffer::~CFrameRingBuffer() = default;

bool CFrameRingBuffer::Resize(std::uint64_t size) {
    const std::uint64_t wanted = std::min<std::uint64_t>(size, ZKV_RING_MAX_CAPACITY);
    capacity_ = std::max<std::uint32_t>(capacity_, static_cast<std::uint32_t>(wanted));
    storage_.reset();
    if (g_fail_allocations) return false;
    // Zeroed, so that a ring resized while it held data hands out zeros, never stale memory;
    // calloc gives large blocks as untouched zero pages.
    storage_.reset(
        static_cast<std::uint8_t*>(std::calloc(std::max<std::uint32_t>(capacity_, 1), 1)));
    return storage_ != nullptr;
}

void CFrameRingBuffer::Release() {
    storage_.reset();
}

void CFrameRingBuffer::Reset(int mode) {
    start_mode_ = mode;
    counted_ = 0;
    started_ = false;
}

void CFrameRingBuffer::Clear() {
    read_.store(0, std::memory_order_release);
    write_.store(0, std::memory_order_release);
    counted_ = 0;
    started_ = false;
}

CFrameRingBuffer::State CFrameRingBuffer::StateOf(Position read, Position write) const {
    if (write.laps == read.laps && write.offset >= read.offset) return State::kSameLap;
    if (write.laps == read.laps + 1u && write.offset <= read.offset) return State::kWriterAhead;
    return State::kInvalid;
}

std::uint32_t CFrameRingBuffer::Readable(Position read, Position write) const {
    switch (StateOf(read, write)) {
        case State::kSameLap:
            return write.offset - read.offset;
        case State::kWriterAhead:
            return capacity_ - read.offset + write.offset;
        case State::kInvalid:
            break;
    }
    return 0;
}

std::uint32_t CFrameRingBuffer::GetDataSize() const {
    const Position read = Unpack(read_.load(std::memory_order_acquire));
    const Position write = Unpack(write_.load(std::memory_order_acquire));
    return Readable(read, write);
}

std::uint32_t CFrameRingBuffer::ReadLaps() const {
    return Unpack(read_.load(std::memory_order_acquire)).laps;
}

std::uint32_t CFrameRingBuffer::WriteLaps() const {
    return Unpack(write_.load(std::memory_order_acquire)).laps;
}

bool CFrameRingBuffer::WouldOverflow(std::uint64_t length) {
    const Position read = Unpack(read_.load(std::memory_order_acquire));
    const Position write = Unpack(write_.load(std::memory_order_relaxed));
    switch (StateOf(read, write)) {
        case State::kSameLap:
            same_lap_ = true;
            return std::uint64_t{write.offset - read.offset} + length > capacity_;
        case State::kWriterAhead:
            same_lap_ = false;
            return std::uint64_t{capacity_ - read.offset + write.offset} + length > capacity_;
        case State::kInvalid:
            break;
    }
    return true;
}

bool CFrameRingBuffer::FillReached(double fraction) const {
    return static_cast<double>(Buffered()) >= fraction * static_cast<double>(capacity_);
}

int CFrameRingBuffer::Write(const void* data, std::uint64_t length) {
    if (length > 0 && !data) return ZKV_RING_WRITE_REFUSED;
    if (!storage_ || WouldOverflow(length)) return ZKV_RING_WRITE_FULL;
    const auto n = static_cast<std::uint32_t>(length);  // fits: at most the capacity
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    Position write = Unpack(write_.load(std::memory_order_relaxed));
    if (n > 0) {
        const std::uint32_t to_end = capacity_ - write.offset;
        if (!same_lap_ || to_end >= n) {
            std::memcpy(storage_.get() + write.offset, bytes, n);
            write.offset += n;
        } else {
            std::memcpy(storage_.get() + write.offset, bytes, to_end);
            std::memcpy(storage_.get(), bytes + to_end, n - to_end);
            write.offset = n - to_end;
            ++write.laps;
        }
    }
    write_.store(Pack(write), std::memory_order_release);

    if (started_) return ZKV_RING_WRITE_OK;
    if (start_mode_ == ZKV_RING_START_AT_COUNT) {
        // Writes after the writer's first wrap do not count.
        if (counted_ < start_count_ && write.laps == 0) {
            if (++counted_ >= start_count_) {
                started_ = true;
                return ZKV_RING_WRITE_STARTED;
            }
        }
        return ZKV_RING_WRITE_OK;
    }
    if (start_mode_ == ZKV_RING_START_AT_FILL && FillReached(ZKV_RING_START_FILL)) {
        started_ = true;
        return ZKV_RING_WRITE_STARTED;
    }
    return ZKV_RING_WRITE_OK;
}

void CFrameRingBuffer::CopyOut(std::uint32_t from, std::uint32_t offset, std::uint32_t n,
                               std::uint8_t* out) const {
    std::uint64_t start = std::uint64_t{from} + offset;
    if (start >= capacity_) start -= capacity_;
    const auto at = static_cast<std::uint32_t>(start);
    const std::uint32_t first = std::min(n, capacity_ - at);
    std::memcpy(out, storage_.get() + at, first);
    if (n > first) std::memcpy(out + first, storage_.get(), n - first);
}

const std::uint8_t* CFrameRingBuffer::HeaderAt(std::uint32_t from, std::uint8_t* scratch) const {
    // Read in place unless the header straddles the end of the block.
    if (from < capacity_ && capacity_ - from >= kHeader) return storage_.get() + from;
    CopyOut(from, 0, kHeader, scratch);
    return scratch;
}

void CFrameRingBuffer::Advance(Position read, std::uint32_t n) {
    const Position write = Unpack(write_.load(std::memory_order_acquire));
    if (StateOf(read, write) == State::kSameLap) {
        // The writer is on this lap: the read offset stays at or before it (at most the end).
        read.offset += n;
    } else {
        const std::uint64_t next = std::uint64_t{read.offset} + n;
        if (next >= capacity_) {
            read.offset = static_cast<std::uint32_t>(next - capacity_);
            ++read.laps;
        } else {
            read.offset = static_cast<std::uint32_t>(next);
        }
    }
    read_.store(Pack(read), std::memory_order_release);
    // The next packet's header is the reader's next load.
    if (read.offset < capacity_) __builtin_prefetch(storage_.get() + read.offset);
}

std::uint32_t CFrameRingBuffer::ScanForSync(std::uint32_t from, std::uint32_t begin,
                                            std::uint32_t readable) const {
    const std::uint8_t* block = storage_.get();
    auto byte_at = [&](std::uint32_t i) {
        std::uint64_t at = std::uint64_t{from} + i;
        if (at >= capacity_) at -= capacity_;
        return block[at];
    };
    for (std::uint32_t i = begin; i + 4 <= readable; ++i) {
        if (byte_at(i) != kSync[0]) continue;
        if (byte_at(i + 1) == kSync[1] && byte_at(i + 2) == kSync[2] && byte_at(i + 3) == kSync[3])
            return i;
    }
    return readable - 3;  // the last three bytes may begin a sync word still being written
}

bool CFrameRingBuffer::HasFrame(std::uint32_t* skipped) {
    if (skipped) *skipped = 0;
    if (!storage_) return false;
    const Position read = Unpack(read_.load(std::memory_order_relaxed));
    const Position write = Unpack(write_.load(std::memory_order_acquire));
    const std::uint32_t readable = Readable(read, write);
    // More than a header is needed: a header-only packet waits for the byte behind it.
    if (readable <= kHeader) return false;
    std::uint8_t scratch[kHeader];
    const std::uint8_t* header = HeaderAt(read.offset, scratch);
    const std::uint64_t length =
        std::uint64_t{kHeader} + zkv::LoadU32(header + kPayloadLengthOffset);
    const bool sync = zkv::LoadU32(header) == ZKV_FRAME_MAGIC;
    if (sync && length <= capacity_) return length <= readable;
    if (!resync_) return false;
    // A false sync word or a corrupt length: step over it to the next possible sync word.
    const std::uint32_t skip = ScanForSync(read.offset, 1, readable);
    Advance(read, skip);
    if (skipped) *skipped = skip;
    if (report_resync_) OutputDebugStringA("error frame\n");
    return false;
}

bool CFrameRingBuffer::ReadFrame(std::uint8_t* buffer, std::uint32_t capacity,
                                 std::uint32_t* length) {
    if (!storage_) return false;
    const Position read = Unpack(read_.load(std::memory_order_relaxed));
    const Position write = Unpack(write_.load(std::memory_order_acquire));
    const std::uint32_t readable = Readable(read, write);
    if (readable < kHeader) return false;
    std::uint8_t scratch[kHeader];
    const std::uint8_t* header = HeaderAt(read.offset, scratch);
    if (zkv::LoadU32(header) != ZKV_FRAME_MAGIC) return false;
    const std::uint64_t total =
        std::uint64_t{kHeader} + zkv::LoadU32(header + kPayloadLengthOffset);
    if (total > readable) return false;
    const auto n = static_cast<std::uint32_t>(total);
    if (length) *length = n;
    if (!buffer) return true;
    if (capacity < n) return false;
    CopyOut(read.offset, 0, n, buffer);
    Advance(read, n);
    return true;
}
