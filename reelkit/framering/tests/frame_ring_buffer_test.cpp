// The frame ring buffer: space and fill, the start point, packets across the end of the block,
// resynchronisation, the refusals, a model-based random test on a small ring and a two-thread
// stress test.
#include "framering/frame_ring_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "testing/debug_capture.h"
#include "testing/packet_builder.h"
#include "zkv/packet_reader.h"

namespace {

using testing_support::DebugCapture;
using testing_support::Garbage;
using testing_support::MakeFilledPacket;
using Bytes = std::vector<std::uint8_t>;

// Only the capacity and the start mode are set; every other option keeps the default of Options,
// so resync and its debugger line stay on unless a test turns them off.
CFrameRingBuffer::Options Small(std::uint32_t capacity, int start_mode = ZKV_RING_START_NEVER) {
    CFrameRingBuffer::Options options;
    options.capacity = capacity;
    options.start_mode = start_mode;
    return options;
}

// Reads the packet at the read offset the way a reader does: HasFrame, the length, the bytes.
bool TakePacket(CFrameRingBuffer& ring, Bytes& out) {
    // HasFrame may step over bad bytes and still answer false, so a false here means either that
    // no whole packet is buffered yet or that garbage was just skipped.
    if (!ring.HasFrame()) return false;
    std::uint32_t length = 0;
    // With a null buffer ReadFrame only reports the length and consumes nothing, so the next call
    // reads the same packet again.
    if (!ring.ReadFrame(nullptr, 0, &length)) return false;
    out.assign(length, 0);
    // This call copies the bytes and advances the read offset; the length passed as the buffer's
    // capacity is exactly what the first call reported.
    return ring.ReadFrame(out.data(), length, &length);
}

void Append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The default constructor allocates nothing: until Resize succeeds, storage is null and every
// write reports full rather than refused.
TEST(FrameRingBuffer, ConstructedWithoutStorage) {
    CFrameRingBuffer ring;
    EXPECT_EQ(ring.Capacity(), ZKV_RING_DEFAULT_CAPACITY);
    EXPECT_FALSE(ring.HasStorage());
    const Bytes packet = MakeFilledPacket(ZKV_FRAME_TYPE_P, 10, 1);
    EXPECT_EQ(ring.Write(packet.data(), packet.size()), ZKV_RING_WRITE_FULL);
    EXPECT_EQ(ring.GetDataSize(), 0u);
    EXPECT_FALSE(ring.HasFrame());
    std::uint32_t length = 0;
    EXPECT_FALSE(ring.ReadFrame(nullptr, 0, &length));
}

// A ring that fills exactly to its capacity must accept the last byte, and one more byte must be
// refused without changing the count.
TEST(FrameRingBuffer, ExactFillThenFull) {
    CFrameRingBuffer ring(Small(ZKV_RING_DEFAULT_CAPACITY));
    // Resize keeps the larger of the current capacity and the request, so Resize(0) allocates at
    // the capacity given in the options.
    ASSERT_TRUE(ring.Resize(0));
    const Bytes block(ZKV_RING_DEFAULT_CAPACITY, 0x11);
    // Starting at offset 0 on the same lap, 0 + capacity is not more than the capacity, so the
    // write fits; the write offset lands on the capacity itself, still on lap 0.
    EXPECT_EQ(ring.Write(block.data(), block.size()), ZKV_RING_WRITE_OK);
    EXPECT_EQ(ring.GetDataSize(), ZKV_RING_DEFAULT_CAPACITY);
    const std::uint8_t one = 0;
    // The buffered count is already the capacity, so adding one byte exceeds it; WouldOverflow
    // answers before any byte is copied.
    EXPECT_EQ(ring.Write(&one, 1), ZKV_RING_WRITE_FULL);
    EXPECT_EQ(ring.GetDataSize(), ZKV_RING_DEFAULT_CAPACITY);
}

TEST(FrameRingBuffer, RefusesNullDataWithALength) {
    CFrameRingBuffer ring(Small(1024));
    ASSERT_TRUE(ring.Resize(0));
    // A non-zero length with null data is refused before the storage or space checks run.
    EXPECT_EQ(ring.Write(nullptr, 16), ZKV_RING_WRITE_REFUSED);
    EXPECT_EQ(ring.GetDataSize(), 0u);
    // A zero length with null data passes both checks and copies nothing, so it is accepted.
    EXPECT_EQ(ring.Write(nullptr, 0), ZKV_RING_WRITE_OK);
    // A length beyond any capacity is refused whole, without wrapping arithmetic.
    const std::uint8_t byte = 0;
    // With nothing buffered the 64-bit sum is 0 plus the largest 64-bit value, which exceeds any
    // capacity, so the write is reported full.
    EXPECT_EQ(ring.Write(&byte, ~std::uint64_t{0}), ZKV_RING_WRITE_FULL);
    EXPECT_EQ(ring.Buffered(), 0);
}

TEST(FrameRingBuffer, ResizeGrowsOnlyAndIsCapped) {
    CFrameRingBuffer ring(Small(4096));
    // 100 is less than 4096, so the capacity stays 4096.
    ASSERT_TRUE(ring.Resize(100));
    EXPECT_EQ(ring.Capacity(), 4096u);
    // 2^40 is first clamped to ZKV_RING_MAX_CAPACITY, which is then larger than 4096 and becomes
    // the capacity.
    ASSERT_TRUE(ring.Resize(std::uint64_t{1} << 40));
    EXPECT_EQ(ring.Capacity(), ZKV_RING_MAX_CAPACITY);
}

TEST(FrameRingBuffer, FailedResizeLeavesNoStorage) {
    CFrameRingBuffer ring(Small(4096));
    // The flag is global to all rings, so it is cleared right after the one call, before any
    // assertion could stop the test with the flag still set.
    CFrameRingBuffer::FailAllocationsForTesting(true);
    const bool resized = ring.Resize(8192);
    CFrameRingBuffer::FailAllocationsForTesting(false);
    // Resize frees the old block before looking at the flag, so a failure leaves no storage at
    // all, and later writes report full.
    EXPECT_FALSE(resized);
    EXPECT_FALSE(ring.HasStorage());
    const std::uint8_t byte = 0;
    EXPECT_EQ(ring.Write(&byte, 1), ZKV_RING_WRITE_FULL);
}

// The start point: which write of a sequence answers 3.
struct StartCase {
    const char* name;
    int mode;
    std::uint32_t capacity;
    std::vector<std::uint32_t> writes;  // sizes
    // Codes as the table uses them: 1 for a write taken, 2 for a write refused as full, 3 for the
    // write that reaches the start point.
    std::vector<int> answers;
};

TEST(FrameRingBuffer, StartPointTable) {
    // In count mode the fifteenth write starts with the default count; a mode that matches neither
    // start mode never starts, so every write answers 1.
    const std::uint32_t c = ZKV_RING_DEFAULT_CAPACITY;
    // 20% of 512 KiB is 104,857.6 bytes: the write that brings the count to 104,858 starts.
    const std::vector<StartCase> cases = {
        {"count: write 15 of 16",
         ZKV_RING_START_AT_COUNT,
         c,
         std::vector<std::uint32_t>(16, 100),
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1}},
        {"fill: one byte short, then reached",
         ZKV_RING_START_AT_FILL,
         c,
         {104857, 1, 1},
         {1, 3, 1}},
        {"fill: reached at once", ZKV_RING_START_AT_FILL, c, {104858, 1}, {3, 1}},
        {"no start point", 7, c, {c / 2, 1000}, {1, 1}},
        {"a refused write does not count",
         ZKV_RING_START_AT_COUNT,
         1000,
         {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 1000, 10, 10},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 1}},
    };
    // Each case gets a fresh ring, so the counted writes and the started flag never carry over
    // from one case to the next.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CFrameRingBuffer ring(Small(test.capacity, test.mode));
        ASSERT_TRUE(ring.Resize(0));
        for (std::size_t i = 0; i < test.writes.size(); ++i) {
            const Bytes bytes(test.writes[i], 0x55);
            // Once started, Write returns before any start check, so every later write answers 1.
            EXPECT_EQ(ring.Write(bytes.data(), bytes.size()), test.answers[i]) << "write " << i;
        }
    }
}

TEST(FrameRingBuffer, ResetWithDataKeepsItAndCountsAgain) {
    CFrameRingBuffer ring(Small(2000, ZKV_RING_START_AT_COUNT));
    ASSERT_TRUE(ring.Resize(0));
    const Bytes packet = MakeFilledPacket(ZKV_FRAME_TYPE_P, 52, 3);  // 100 bytes
    // Each 100-byte packet counts as one write; the fifteenth write starts the ring.
    for (int i = 0; i < 15; ++i) ring.Write(packet.data(), packet.size());
    EXPECT_TRUE(ring.Started());
    // Reset clears only the write count and the started flag; the read and write offsets stay put,
    // so the 1500 buffered bytes remain.
    ring.Reset(ZKV_RING_START_AT_COUNT);
    EXPECT_FALSE(ring.Started());
    EXPECT_EQ(ring.GetDataSize(), 1500u);
    EXPECT_EQ(ring.Buffered(), 1500);
    // Counting begins again from zero: the first fourteen single-byte writes answer OK and the
    // fifteenth starts, all still on lap 0.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(ring.Write(packet.data(), 1), ZKV_RING_WRITE_OK);
    EXPECT_EQ(ring.Write(packet.data(), 1), ZKV_RING_WRITE_STARTED);
    Bytes out;
    // The fifteen single-byte writes sit behind the last packet and give it more than a header's
    // worth of trailing data, so all fifteen packets come out.
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(TakePacket(ring, out));
        EXPECT_EQ(out, packet);
    }
}

TEST(FrameRingBuffer, AfterTheWriterWrapsOnlyClearCountsAgain) {
    CFrameRingBuffer ring(Small(1000, ZKV_RING_START_AT_COUNT));
    ASSERT_TRUE(ring.Resize(0));
    const Bytes big(900, 0x33);
    // This counts as write one of fifteen, since the writer is still on lap 0.
    ring.Write(big.data(), big.size());
    std::uint32_t skipped = 0;
    while (ring.GetDataSize() > 3) ring.HasFrame(&skipped);  // no packets: stepped over
    // Offsets are read 897 and write 900; 3 + 900 fits in 1000, and since only 100 bytes remain
    // before the end, the copy splits and the write offset becomes 800 on lap 1.
    ASSERT_EQ(ring.Write(big.data(), big.size()), ZKV_RING_WRITE_OK);
    ASSERT_EQ(ring.WriteLaps(), 1u);
    // Reset zeroes the count, but Write counts only while the writer is on lap 0, so none of the
    // next twenty writes can start the ring.
    ring.Reset(ZKV_RING_START_AT_COUNT);
    const std::uint8_t byte = 0;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ring.Write(&byte, 1), ZKV_RING_WRITE_OK);
    // Clear puts both positions back to offset 0 on lap 0 and drops the buffered bytes, so
    // counting works again and the fifteenth write starts.
    ring.Clear();
    EXPECT_EQ(ring.GetDataSize(), 0u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(ring.Write(&byte, 1), ZKV_RING_WRITE_OK);
    EXPECT_EQ(ring.Write(&byte, 1), ZKV_RING_WRITE_STARTED);
}

// A packet whose header starts `before_end` bytes before the end of the block.
TEST(FrameRingBuffer, HeadersStraddlingTheEndAtEveryOffset) {
    constexpr std::uint32_t kCapacity = 1024;
    for (std::uint32_t before_end = 0; before_end <= 64; ++before_end) {
        SCOPED_TRACE(before_end);
        CFrameRingBuffer ring(Small(kCapacity));
        ASSERT_TRUE(ring.Resize(0));
        // A filler packet moves both offsets to kCapacity - before_end.
        const Bytes filler =
            MakeFilledPacket(ZKV_FRAME_TYPE_P, kCapacity - before_end - ZKV_FRAME_HEADER_SIZE, 1);
        // The filler is kCapacity - before_end bytes long, so reading it leaves both offsets at
        // kCapacity - before_end on lap 0; at before_end 0 they sit exactly on the capacity.
        ASSERT_EQ(ring.Write(filler.data(), filler.size()), ZKV_RING_WRITE_OK);
        Bytes out;
        ASSERT_TRUE(TakePacket(ring, out));
        ASSERT_EQ(out, filler);
        const Bytes packet = MakeFilledPacket(ZKV_FRAME_TYPE_I, 200, 2);
        // The packet is 248 bytes, more than the largest before_end of 64, so it always crosses
        // the end. Below 48 bytes before the end the header itself straddles and is read through
        // the scratch copy.
        ASSERT_EQ(ring.Write(packet.data(), packet.size()), ZKV_RING_WRITE_OK);
        EXPECT_EQ(ring.WriteLaps(), 1u);
        ASSERT_TRUE(TakePacket(ring, out));
        EXPECT_EQ(out, packet);
        EXPECT_EQ(ring.GetDataSize(), 0u);
        EXPECT_EQ(ring.Buffered(), 0);
        // Advance sees the writer one lap ahead, wraps the read offset past the end and moves it
        // to lap 1. At before_end 0 the offset goes from 1024 to 1024 + 248 - 1024 = 248.
        EXPECT_EQ(ring.ReadLaps(), 1u);
    }
}

TEST(FrameRingBuffer, PacketSplitTwentyBeforeTheEndAndTwentyEightAfter) {
    constexpr std::uint32_t kCapacity = 4096;
    CFrameRingBuffer ring(Small(kCapacity));
    ASSERT_TRUE(ring.Resize(0));
    const Bytes filler =
        MakeFilledPacket(ZKV_FRAME_TYPE_P, kCapacity - 20 - ZKV_FRAME_HEADER_SIZE, 1);
    ring.Write(filler.data(), filler.size());
    Bytes out;
    ASSERT_TRUE(TakePacket(ring, out));
    const Bytes packet = MakeFilledPacket(ZKV_FRAME_TYPE_I, 300, 2);
    // The first 30 bytes fill the 20 bytes before the end and the first 10 after it.
    ring.Write(packet.data(), 30);
    // With 30 bytes buffered, no more than the 48-byte header is present, so HasFrame answers
    // false before it reads any sync word and nothing is skipped.
    EXPECT_FALSE(ring.HasFrame());  // 30 bytes of a header across the end: not yet
    ring.Write(packet.data() + 30, packet.size() - 30);
    ASSERT_TRUE(TakePacket(ring, out));
    EXPECT_EQ(out, packet);
    EXPECT_EQ(ring.ReadLaps(), 1u);
}

TEST(FrameRingBuffer, HeaderOnlyPacketWaitsForTheNextByte) {
    CFrameRingBuffer ring(Small(1024));
    ASSERT_TRUE(ring.Resize(0));
    const Bytes empty = MakeFilledPacket(ZKV_FRAME_TYPE_P, 0, 1);
    ring.Write(empty.data(), empty.size());
    // A 48-byte packet with no payload leaves exactly a header buffered, and HasFrame asks for
    // more than that.
    EXPECT_FALSE(ring.HasFrame());
    std::uint32_t length = 0;
    // ReadFrame only needs the header and a total no larger than what is buffered, so it reports
    // 48 here.
    EXPECT_TRUE(ring.ReadFrame(nullptr, 0, &length));  // the reader may still take it
    EXPECT_EQ(length, 48u);
    const Bytes next = MakeFilledPacket(ZKV_FRAME_TYPE_P, 4, 2);
    ring.Write(next.data(), next.size());
    Bytes out;
    ASSERT_TRUE(TakePacket(ring, out));
    EXPECT_EQ(out, empty);
}

TEST(FrameRingBuffer, ReadFrameWithoutBufferOnlyReports) {
    CFrameRingBuffer ring(Small(1024));
    ASSERT_TRUE(ring.Resize(0));
    const Bytes packet = MakeFilledPacket(ZKV_FRAME_TYPE_I, 100, 1);
    ring.Write(packet.data(), packet.size());
    // The trailing byte stays in the ring after the packet is read, which lets the last check
    // expect exactly 1.
    ring.Write(packet.data(), 1);
    ASSERT_TRUE(ring.HasFrame());
    std::uint32_t length = 0;
    ASSERT_TRUE(ring.ReadFrame(nullptr, 0, &length));
    EXPECT_EQ(length, packet.size());
    EXPECT_EQ(ring.GetDataSize(), packet.size() + 1);  // unchanged
    // A buffer one byte short is refused and nothing is consumed.
    Bytes out(length - 1);
    // The capacity check comes after the length is stored and before any copy or advance, so a
    // short buffer leaves the ring as it was.
    EXPECT_FALSE(ring.ReadFrame(out.data(), length - 1, &length));
    EXPECT_EQ(ring.GetDataSize(), packet.size() + 1);
    out.resize(length);
    ASSERT_TRUE(ring.ReadFrame(out.data(), length, &length));
    EXPECT_EQ(out, packet);
    EXPECT_EQ(ring.GetDataSize(), 1u);
}

// Garbage ahead of a packet is stepped over byte by byte, with one debugger line, and the packet
// behind it is found by the next HasFrame, whatever the garbage's length.
TEST(FrameRingBuffer, ResynchronisesAfterGarbage) {
    const ZKV_STREAM_INFO info = testing_support::CardStreamInfo(352, 288);
    struct Case {
        const char* name;
        Bytes garbage;
    };
    const std::vector<Case> cases = {
        {"4 bytes", Garbage(4, 1)},
        {"a 78-byte stream header", testing_support::MakeStreamHead(info)},
        {"81 bytes", Garbage(81, 2)},
        {"a 72-byte motion block", Bytes(ZKV_MOTION_BITMAP_SIZE, 0)},
        {"a header whose packet exceeds the ring", testing_support::MakePacket({}, Bytes(3000, 1))},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        DebugCapture debug;
        CFrameRingBuffer ring(Small(2048));
        ASSERT_TRUE(ring.Resize(0));
        // A packet longer than the ring is written as far as it fits; it can never be whole.
        const std::size_t garbage = std::min<std::size_t>(test.garbage.size(), 1000);
        const Bytes first = MakeFilledPacket(ZKV_FRAME_TYPE_I, 100, 7);
        const Bytes second = MakeFilledPacket(ZKV_FRAME_TYPE_P, 50, 8);
        // Only the first 1000 garbage bytes are written; in the last case those bytes begin with a
        // header whose declared packet is longer than the 2048-byte ring.
        ring.Write(test.garbage.data(), garbage);
        ring.Write(first.data(), first.size());
        ring.Write(second.data(), second.size());
        std::uint32_t skipped = 0;
        // One call scans from byte 1 of the bad data to the next sync word and advances past all
        // of it at once, so the skip equals the garbage length and the debugger line is written
        // once.
        EXPECT_FALSE(ring.HasFrame(&skipped));
        EXPECT_EQ(skipped, garbage);
        EXPECT_EQ(debug.Count("error frame\n"), 1);
        // After the skip, the count the ring tracks separately must still match the distance
        // between the published read and write positions.
        EXPECT_EQ(ring.Buffered(), static_cast<std::int64_t>(ring.GetDataSize()));
        Bytes out;
        ASSERT_TRUE(TakePacket(ring, out));
        EXPECT_EQ(out, first);
        ASSERT_TRUE(TakePacket(ring, out));
        EXPECT_EQ(out, second);
        // The later reads find sync at the read offset and skip nothing, so no second line
        // appears.
        EXPECT_EQ(debug.Count("error frame\n"), 1);
    }
}

TEST(FrameRingBuffer, GarbageWithoutSyncKeepsOnlyThreeBytes) {
    CFrameRingBuffer ring(Small(1024));
    ASSERT_TRUE(ring.Resize(0));
    // Garbage, then the first three bytes of a packet's sync word.
    const Bytes garbage = Garbage(497, 3);
    const Bytes packet = MakeFilledPacket(ZKV_FRAME_TYPE_I, 60, 4);
    ring.Write(garbage.data(), garbage.size());
    // The three bytes sit at offsets 497 to 499; a four-byte match at 497 would need a 501st byte,
    // so the scan cannot reach them.
    ring.Write(packet.data(), 3);
    std::uint32_t skipped = 0;
    EXPECT_FALSE(ring.HasFrame(&skipped));
    // With no sync found in 500 bytes, ScanForSync returns 500 - 3 = 497, which keeps the possible
    // start of a sync word buffered.
    EXPECT_EQ(skipped, 497u);
    EXPECT_EQ(ring.GetDataSize(), 3u);
    ring.Write(packet.data() + 3, packet.size() - 3);
    Bytes out;
    ASSERT_TRUE(TakePacket(ring, out));
    EXPECT_EQ(out, packet);
}

TEST(FrameRingBuffer, PacketOfExactlyTheCapacityIsReadAndOneByteMoreIsSkipped) {
    constexpr std::uint32_t kCapacity = 1024;
    CFrameRingBuffer ring(Small(kCapacity));
    ASSERT_TRUE(ring.Resize(0));
    const Bytes whole = MakeFilledPacket(ZKV_FRAME_TYPE_I, kCapacity - 48, 1);
    ASSERT_EQ(ring.Write(whole.data(), whole.size()), ZKV_RING_WRITE_OK);
    Bytes out;
    ASSERT_TRUE(TakePacket(ring, out));
    EXPECT_EQ(out, whole);

    // The header declares 1024 + 1 bytes, one more than the ring can ever hold.
    const Bytes too_long = MakeFilledPacket(ZKV_FRAME_TYPE_I, kCapacity - 47, 2);
    // The offsets are at 1024 on lap 0, so this write wraps to offset 100 on lap 1 and the header
    // is read through the scratch copy.
    ASSERT_EQ(ring.Write(too_long.data(), 100), ZKV_RING_WRITE_OK);
    std::uint32_t skipped = 0;
    EXPECT_FALSE(ring.HasFrame(&skipped));
    // The sync word is valid but the length exceeds the capacity, so it is treated as bad: the
    // scan over 100 readable bytes finds nothing and skips 100 - 3 = 97.
    EXPECT_EQ(skipped, 97u);  // never a wait for bytes that could not fit
}

TEST(FrameRingBuffer, WithoutResyncABadHeaderStays) {
    DebugCapture debug;
    CFrameRingBuffer::Options options = Small(1024);
    options.resync = false;
    CFrameRingBuffer ring(options);
    ASSERT_TRUE(ring.Resize(0));
    const Bytes garbage = Garbage(4, 1);
    const Bytes packet = MakeFilledPacket(ZKV_FRAME_TYPE_I, 60, 4);
    ring.Write(garbage.data(), garbage.size());
    ring.Write(packet.data(), packet.size());
    // Seven is set first so the test sees HasFrame reset the count to 0 even when it skips
    // nothing.
    std::uint32_t skipped = 7;
    EXPECT_FALSE(ring.HasFrame(&skipped));
    // Without resync, a bad header is returned as false on every call and the read offset never
    // moves.
    EXPECT_FALSE(ring.HasFrame(&skipped));
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(ring.GetDataSize(), garbage.size() + packet.size());
    std::uint32_t length = 0;
    // ReadFrame checks the sync word too, so the bad bytes block reads as well.
    EXPECT_FALSE(ring.ReadFrame(nullptr, 0, &length));
    EXPECT_EQ(debug.Count("error frame\n"), 0);
}

TEST(FrameRingBuffer, QuietResyncWritesNothing) {
    DebugCapture debug;
    CFrameRingBuffer::Options options = Small(1024);
    options.report_resync = false;
    CFrameRingBuffer ring(options);
    ASSERT_TRUE(ring.Resize(0));
    const Bytes garbage = Garbage(10, 1);
    const Bytes packet = MakeFilledPacket(ZKV_FRAME_TYPE_I, 60, 4);
    ring.Write(garbage.data(), garbage.size());
    ring.Write(packet.data(), packet.size());
    // This call steps over the ten bytes and writes no debugger line, so the TakePacket after it
    // finds the packet at once.
    EXPECT_FALSE(ring.HasFrame());
    Bytes out;
    EXPECT_TRUE(TakePacket(ring, out));
    EXPECT_TRUE(debug.Lines().empty());
}

// Random packets written in random chunks, reads interleaved, on a ring of a few hundred bytes:
// after every step the ring agrees byte for byte with a plain queue of the bytes it holds.
TEST(FrameRingBuffer, AgreesWithAQueueModelOverManyLaps) {
    for (std::uint32_t capacity : {257u, 300u, 512u}) {
        SCOPED_TRACE(capacity);
        // Seeding with the capacity makes each run repeat the same sequence of operations.
        std::mt19937 rng(capacity);
        CFrameRingBuffer ring(Small(capacity));
        ASSERT_TRUE(ring.Resize(0));
        std::deque<std::uint8_t> model;
        Bytes pending;  // bytes of the stream not yet accepted by the ring
        std::uint32_t seed = 0;
        std::size_t packets_read = 0;
        for (int step = 0; step < 20000; ++step) {
            // Keeping at least two rings' worth of pending bytes means a write of up to a full
            // capacity usually has data to offer.
            if (pending.size() < 2 * capacity) {
                // Each packet is at most the capacity long, so it can always become whole in the
                // ring and resync is never triggered.
                const std::uint32_t payload = std::uniform_int_distribution<std::uint32_t>(
                    0, capacity - ZKV_FRAME_HEADER_SIZE)(rng);
                Append(pending, MakeFilledPacket(ZKV_FRAME_TYPE_P, payload, ++seed));
            }
            if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
                const std::size_t n = std::min<std::size_t>(
                    pending.size(), std::uniform_int_distribution<std::size_t>(0, capacity)(rng));
                // The expected answer: a write fits exactly when the bytes held plus the chunk do
                // not exceed the capacity, and a refused chunk stays pending for a later try.
                const bool fits = model.size() + n <= capacity;
                const int answer = ring.Write(pending.data(), n);
                ASSERT_EQ(answer, fits ? ZKV_RING_WRITE_OK : ZKV_RING_WRITE_FULL) << step;
                if (fits) {
                    model.insert(model.end(), pending.begin(), pending.begin() + n);
                    pending.erase(pending.begin(), pending.begin() + n);
                }
            } else {
                std::uint8_t head[ZKV_FRAME_HEADER_SIZE];
                const bool has_header = model.size() >= ZKV_FRAME_HEADER_SIZE;
                if (has_header) std::copy_n(model.begin(), ZKV_FRAME_HEADER_SIZE, head);
                // The model takes the packet length as the header size plus the 32-bit value at
                // byte 40 of the header.
                const std::size_t length =
                    has_header ? ZKV_FRAME_HEADER_SIZE + zkv::LoadU32(head + 40) : 0;
                // The same rule as HasFrame: more than a header buffered and the whole packet
                // present. The model's front is always a packet start because the stream holds no
                // garbage.
                const bool whole = model.size() > ZKV_FRAME_HEADER_SIZE && length <= model.size();
                ASSERT_EQ(ring.HasFrame(), whole) << step;
                if (whole) {
                    Bytes out;
                    std::uint32_t n = 0;
                    ASSERT_TRUE(ring.ReadFrame(nullptr, 0, &n));
                    ASSERT_EQ(n, length);
                    out.resize(n);
                    ASSERT_TRUE(ring.ReadFrame(out.data(), n, &n));
                    ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin())) << step;
                    model.erase(model.begin(), model.begin() + n);
                    ++packets_read;
                }
            }
            ASSERT_EQ(ring.GetDataSize(), model.size()) << step;
            ASSERT_EQ(ring.Buffered(), static_cast<std::int64_t>(model.size())) << step;
        }
        // Over 20000 steps on rings this small, the reader must have wrapped more than 100 times,
        // so the wrap paths were all exercised.
        EXPECT_GT(ring.ReadLaps(), 100u);
        EXPECT_GT(packets_read, 1000u);
    }
}

// Packets and garbage without sync words, in random chunks: every packet comes out whole and in
// order, and no garbage byte is taken for a packet.
TEST(FrameRingBuffer, RandomGarbageBetweenPacketsLosesNoPacket) {
    std::mt19937 rng(42);
    CFrameRingBuffer::Options options = Small(600);
    options.report_resync = false;
    CFrameRingBuffer ring(options);
    ASSERT_TRUE(ring.Resize(0));
    Bytes stream;
    std::vector<Bytes> packets;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        // Every third packet is preceded by 1 to 90 bytes of garbage.
        if (i % 3 == 0)
            Append(stream, Garbage(std::uniform_int_distribution<std::size_t>(1, 90)(rng), i));
        packets.push_back(MakeFilledPacket(
            ZKV_FRAME_TYPE_P, std::uniform_int_distribution<std::uint32_t>(0, 300)(rng), i));
        Append(stream, packets.back());
    }
    // A final packet with no payload is only reported once at least one byte sits behind it.
    Append(stream, Garbage(8, 0));  // lets the last packet be reported
    std::size_t written = 0, next = 0;
    Bytes out;
    while (written < stream.size()) {
        const std::size_t n = std::min<std::size_t>(
            stream.size() - written, std::uniform_int_distribution<std::size_t>(1, 200)(rng));
        // A chunk refused as full is offered again on the next pass, after the reads below have
        // freed space.
        if (ring.Write(stream.data() + written, n) == ZKV_RING_WRITE_OK) written += n;
        // Whole packets are drained, then HasFrame steps over any garbage at the read offset; the
        // loop repeats while something was skipped, since a skip can expose a packet that is
        // already whole.
        for (;;) {
            std::uint32_t skipped = 0;
            while (TakePacket(ring, out)) {
                ASSERT_LT(next, packets.size());
                ASSERT_EQ(out, packets[next]) << next;
                ++next;
            }
            ring.HasFrame(&skipped);
            if (skipped == 0) break;
        }
    }
    EXPECT_EQ(next, packets.size());
}

// One writer and one reader thread on a small ring; every packet carries its number and a
// checksum, and the reader sees each, whole and in order.
TEST(FrameRingBuffer, TwoThreadsPassEveryPacket) {
    constexpr std::uint32_t kPackets = 5000;
    constexpr std::uint32_t kCapacity = 4096;
    CFrameRingBuffer ring(Small(kCapacity));
    ASSERT_TRUE(ring.Resize(0));
    // Both threads stop waiting after this deadline, so a stall fails the test instead of hanging
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::atomic<bool> timed_out{false};

    // Only this thread calls Write and only the main thread reads, matching the ring's one-writer,
    // one-reader design.
    std::thread writer([&] {
        std::mt19937 rng(7);
        Bytes stream;
        for (std::uint32_t i = 0; i < kPackets; ++i) {
            Append(stream,
                   MakeFilledPacket(ZKV_FRAME_TYPE_P,
                                    std::uniform_int_distribution<std::uint32_t>(4, 1500)(rng), i));
        }
        std::size_t at = 0;
        while (at < stream.size()) {
            const std::size_t n = std::min<std::size_t>(
                stream.size() - at, std::uniform_int_distribution<std::size_t>(1, 3000)(rng));
            // A refused chunk is retried with the same bytes after a yield, so no part of the
            // stream is dropped or reordered.
            if (ring.Write(stream.data() + at, n) == ZKV_RING_WRITE_OK) {
                at += n;
            } else if (std::chrono::steady_clock::now() > deadline) {
                timed_out = true;
                return;
            } else {
                std::this_thread::yield();
            }
        }
    });

    std::uint32_t next = 0;
    bool intact = true;
    Bytes out(kCapacity);
    while (next < kPackets && !timed_out) {
        if (!ring.HasFrame()) {
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::yield();
            continue;
        }
        std::uint32_t length = 0;
        // Every packet is at most 1548 bytes, which fits in the 4096-byte buffer, so a false here
        // after HasFrame answered true means the ring gave a wrong packet.
        if (!ring.ReadFrame(out.data(), kCapacity, &length)) {
            intact = false;
            break;
        }
        // The packet is rebuilt from its payload length and the expected sequence number; an equal
        // copy shows it arrived whole, in order, and unchanged.
        const Bytes expected =
            MakeFilledPacket(ZKV_FRAME_TYPE_P, length - ZKV_FRAME_HEADER_SIZE, next);
        if (!std::equal(expected.begin(), expected.end(), out.begin())) {
            intact = false;
            break;
        }
        ++next;
    }
    // Joining before the checks keeps the captured ring and flags alive for as long as the writer
    // thread is running.
    writer.join();
    EXPECT_TRUE(intact) << "packet " << next;
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(next, kPackets);
}

}  // namespace
