// CFrameRingBuffer: a circular byte buffer for the packet stream. A writer appends bytes in any
// chunking; a reader asks whether a whole packet (a 48-byte ZKV_FRAME_HEADER and its payload) is
// waiting at the read offset and takes it out in one piece. It also reports, once, that a start
// point (a fill level or a number of writes) has been reached. One writer thread and one reader
// thread may use a ring at once without a lock; Resize, Reset and Clear run while neither does.
// The ring owns its block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr std::uint32_t ZKV_RING_DEFAULT_CAPACITY = 0x80000;  // 512 KiB
inline constexpr double ZKV_RING_START_FILL = 0.2;  // start mode 0: fraction buffered
inline constexpr int ZKV_RING_START_COUNT = 15;     // start mode 1: number of writes
// The largest capacity a ring takes; larger requests are cut to it.
inline constexpr std::uint32_t ZKV_RING_MAX_CAPACITY = 64u << 20;

// Answers of CFrameRingBuffer::Write.
inline constexpr int ZKV_RING_WRITE_REFUSED = 0;  // NULL data with a length; nothing stored
inline constexpr int ZKV_RING_WRITE_OK = 1;       // stored
inline constexpr int ZKV_RING_WRITE_FULL = 2;     // not enough room (or no storage); nothing stored
inline constexpr int ZKV_RING_WRITE_STARTED = 3;  // stored, and this write reached the start point

// Start modes.
inline constexpr int ZKV_RING_START_AT_FILL = 0;
inline constexpr int ZKV_RING_START_AT_COUNT = 1;
inline constexpr int ZKV_RING_START_NEVER = -1;  // any value other than 0 and 1

class CFrameRingBuffer {
  public:
    // The playback SDK's rings take the defaults; the frame decoder's input has its own.
    struct Options {
        std::uint32_t capacity = ZKV_RING_DEFAULT_CAPACITY;  // after construction, until Resize
        int start_mode = ZKV_RING_START_AT_FILL;
        int start_count = ZKV_RING_START_COUNT;
        // A header without the sync word (or with a length the ring cannot hold) at the read
        // offset is stepped over, byte by byte, to the next sync word. Without it, HasFrame
        // answers false until the ring is cleared.
        bool resync = true;
        // Each resynchronisation writes "error frame\n" to the debugger output.
        bool report_resync = true;
    };

    CFrameRingBuffer();
    explicit CFrameRingBuffer(const Options& options);
    ~CFrameRingBuffer();  // Release: frees the block
    CFrameRingBuffer(const CFrameRingBuffer&) = delete;
    CFrameRingBuffer& operator=(const CFrameRingBuffer&) = delete;

    // The capacity becomes the larger of the capacity and `size` (at most ZKV_RING_MAX_CAPACITY),
    // and a new zeroed block of that size replaces the old one: the content is lost, so resize
    // only while empty. Offsets, laps and counters stay. False when the block cannot be
    // allocated; the ring then has no storage and stores nothing.
    bool Resize(std::uint64_t size);
    // Frees the block: the ring then holds and stores nothing until the next Resize.
    void Release();
    // New start mode; the start logic begins again (a fill level counts what the ring holds).
    // Content, offsets and laps stay.
    void Reset(int mode);
    // Empties the ring and begins the start logic again; the start mode stays.
    void Clear();

    // Bytes the reader can take.
    std::uint32_t GetDataSize() const;
    // The writer's space test: true when `length` more bytes do not fit. Writer thread only.
    bool WouldOverflow(std::uint64_t length);
    // True when the buffered count has reached `fraction` of the capacity.
    bool FillReached(double fraction) const;
    // Appends the bytes whole or not at all: one of the ZKV_RING_WRITE_* answers.
    int Write(const void* data, std::uint64_t length);

    // True when a whole packet starts at the read offset. In the resynchronising form a header
    // without the sync word, or one whose packet could never fit the ring, is stepped over to
    // the next possible sync word, and the answer is false; `skipped`, when given, receives the
    // bytes stepped over (0 when none). Reader thread only.
    bool HasFrame(std::uint32_t* skipped = nullptr);
    // Reports in `*length` the length of the packet at the read offset (header and payload).
    // With a NULL buffer it only reports it; with a buffer of at least that many bytes
    // (`capacity`) it copies the packet out and consumes it. False, nothing consumed, when no
    // whole packet starts there or the buffer is too small. Reader thread only.
    bool ReadFrame(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length);

    std::uint32_t Capacity() const { return capacity_; }
    bool HasStorage() const { return storage_ != nullptr; }
    // Bytes written minus bytes read or stepped over: the fill level of start mode 0.
    std::int64_t Buffered() const { return GetDataSize(); }
    bool Started() const { return started_; }
    int StartMode() const { return start_mode_; }
    std::uint32_t ReadLaps() const;
    std::uint32_t WriteLaps() const;

    // Makes every later Resize fail as an allocation failure would (process-wide), so that the
    // users' failure paths can be tested.
    static void FailAllocationsForTesting(bool fail);

  private:
    // One side's position: offset in the low 32 bits, lap count in the high 32 bits, published
    // together so the other side always sees a consistent pair.
    struct Position {
        std::uint32_t offset;
        std::uint32_t laps;
    };
    static std::uint64_t Pack(Position p) {
        return static_cast<std::uint64_t>(p.laps) << 32 | p.offset;
    }
    static Position Unpack(std::uint64_t v) {
        return {static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
    }
    enum class State { kSameLap, kWriterAhead, kInvalid };
    State StateOf(Position read, Position write) const;
    std::uint32_t Readable(Position read, Position write) const;
    // Copies `n` bytes starting `offset` bytes past the read position `from`, across the end.
    void CopyOut(std::uint32_t from, std::uint32_t offset, std::uint32_t n,
                 std::uint8_t* out) const;
    // The 48 header bytes at the read offset `from`: in place, or assembled in `scratch` when
    // they straddle the end of the block.
    const std::uint8_t* HeaderAt(std::uint32_t from, std::uint8_t* scratch) const;
    // Steps the read position `n` bytes forward, across the end; publishes it.
    void Advance(Position read, std::uint32_t n);
    // Index of the first byte at or after `begin` (counted from the read offset) where the sync
    // word could start, among `readable` bytes; `readable - 3` when none could.
    std::uint32_t ScanForSync(std::uint32_t from, std::uint32_t begin,
                              std::uint32_t readable) const;

    struct Free {
        void operator()(std::uint8_t* block) const;
    };
    std::unique_ptr<std::uint8_t[], Free> storage_;
    std::uint32_t capacity_;
    std::atomic<std::uint64_t> read_{0};   // reader's Position
    std::atomic<std::uint64_t> write_{0};  // writer's Position
    bool same_lap_ = true;                 // set by each space test
    int start_mode_;
    int start_count_;
    int counted_ = 0;
    bool started_ = false;
    const bool resync_;
    const bool report_resync_;
};
