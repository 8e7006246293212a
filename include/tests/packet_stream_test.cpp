// The packet stream records byte for byte, and the common reader over heads and packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "zkv/packet_reader.h"

// C-side sizes of the three packet stream records, compared below with the byte counts the C++
// side produces, so that both languages must pack them the same way.
extern "C" int zkv_c_sizeof_file_header(void);
extern "C" int zkv_c_sizeof_frame_header(void);
extern "C" int zkv_c_sizeof_capture_record(void);

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixed stream information whose stored bytes must equal the golden table in the first test;
// FindStreamHead results are checked against its width of 704.
ZKV_STREAM_INFO BoardInfo() {
    ZKV_STREAM_INFO info{};
    info.width = 704;
    info.height = 576;
    info.bit_count = 12;
    info.compression = ZKV_FOURCC_H264;
    info.bit_rate = 0;
    info.avg_bytes_per_sec = 3000;
    info.samples_per_sec = 1500;
    info.channels = 1;
    info.bits_per_sample = 16;
    return info;
}

// Copies the record's memory as it is, so the result is the packed in-memory layout on a
// little-endian host, which the tests compare byte for byte.
template <typename R>
Bytes ToBytes(const R& record) {
    Bytes out(sizeof(R));
    zkv::StoreRecord(out.data(), record);
    return out;
}

TEST(PacketStreamRecords, StreamInfoAndFileHeaderGoldenBytes) {
    const Bytes info = {0xC0, 0x02, 0x00, 0x00, 0x40, 0x02, 0x00, 0x00, 0x0C, 0x00,
                        0x48, 0x32, 0x36, 0x34, 0x00, 0x00, 0x00, 0x00, 0xB8, 0x0B,
                        0x00, 0x00, 0xDC, 0x05, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00};
    EXPECT_EQ(ToBytes(BoardInfo()), info);

    // A 78-byte header built by hand: the 16-byte head at offset 0, the 30 info bytes at 16 to 45,
    // and bytes 46 to 77 left zero.
    Bytes header(78, 0);
    const std::uint8_t head[16] = {'V',  'E',  'X',  'A',  0x8B, 0x03, 0x00, 0x00,
                                   0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), header.begin());
    std::copy(info.begin(), info.end(), header.begin() + 16);
    EXPECT_EQ(ToBytes(zkv::MakeFileHeader(true, false, BoardInfo())), header);
    // Each C-side size matches a record size the C++ code relies on here: 78 for the file header,
    // 48 for a frame header.
    EXPECT_EQ(zkv_c_sizeof_file_header(), 78);
    EXPECT_EQ(zkv_c_sizeof_frame_header(), 48);
    EXPECT_EQ(zkv_c_sizeof_capture_record(), 160);
}

TEST(PacketStreamRecords, FrameHeaderAndMotionGoldenBytes) {
    ZKV_FRAME_HEADER h{};
    h.magic = ZKV_FRAME_MAGIC;
    h.key_offset = 1048;
    h.frame_type = ZKV_FRAME_TYPE_P;
    h.timestamp = 0x0102030405060708ull;
    h.record_number = 100;
    h.sequence = 7;
    h.payload_length = 0x1234;
    h.width = 352;
    h.height = 240;
    const Bytes expected = {
        0x20, 0x47, 0x00, 0x00,                          // magic
        0x18, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // key_offset at 4 (unaligned)
        0x02, 0x00, 0x00, 0x00,                          // frame_type
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // timestamp
        0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // record_number
        0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // sequence
        0x34, 0x12, 0x00, 0x00,                          // payload_length
        0x60, 0x01, 0xF0, 0x00};                         // width, height
    EXPECT_EQ(ToBytes(h), expected);
    // Read into a plain value first, so EXPECT_EQ, which takes its arguments by reference, does
    // not bind to an unaligned member of a packed record.
    const std::uint64_t key_offset = zkv::LoadRecord<ZKV_FRAME_HEADER>(expected.data()).key_offset;
    EXPECT_EQ(key_offset, 1048u);

    ZKV_MOTION_BITMAP m{};
    // Bit 21 of row 0 lands in byte 2 as 0x20; each row takes 4 bytes, so row 17 starts at byte
    // 68, and 18 rows make 72 bytes.
    m.rows[0] = 1u << 21;
    m.rows[17] = 1;
    const Bytes motion = ToBytes(m);
    ASSERT_EQ(motion.size(), 72u);
    EXPECT_EQ(motion[2], 0x20);
    EXPECT_EQ(motion[68], 0x01);
}

Bytes Packet(std::uint32_t type, std::size_t payload, std::uint8_t fill) {
    ZKV_FRAME_HEADER h{};
    h.magic = ZKV_FRAME_MAGIC;
    h.frame_type = type;
    h.payload_length = static_cast<std::uint32_t>(payload);
    // Made at its whole size at once (growing it behind the header makes GCC 12 at -O3 warn
    // falsely of a copy out of bounds).
    Bytes out(sizeof h + payload, fill);
    // The header overwrites the first 48 bytes; the payload behind it keeps the fill byte.
    zkv::StoreRecord(out.data(), h);
    return out;
}

Bytes Stream(std::size_t prefix, std::uint32_t version, std::vector<Bytes> packets) {
    Bytes out(prefix, 0xEE);
    auto header = zkv::MakeFileHeader(true, true, BoardInfo());
    // The version is overridden so the tests can show that the head is found whatever version it
    // carries.
    header.version = version;
    Bytes head = ToBytes(header);
    out.insert(out.end(), head.begin(), head.end());
    for (auto& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(PacketStreamReader, FindsTheHeadAtZeroOrForty) {
    struct Case {
        const char* name;
        Bytes stream;
        std::optional<std::size_t> head;
    };
    // A 20-byte prefix puts the magic at 20, which is neither of the two places searched, so no
    // head is expected.
    Bytes neither = Stream(20, 907, {});
    const Case cases[] = {
        {"plain", Stream(0, 907, {Packet(1, 4, 0)}), 78},
        {"prefixed", Stream(40, 907, {Packet(1, 4, 0)}), 118},
        {"other version", Stream(0, 1234, {}), 78},
        {"magic at 20", neither, std::nullopt},
        {"too short", Bytes{'V', 'E', 'X', 'A'}, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto head = zkv::FindStreamHead(c.stream.data(), c.stream.size());
        ASSERT_EQ(head.has_value(), c.head.has_value()) << c.name;
        if (head) {
            // The size is where packets begin: 78 for an unprefixed head, and 40 + 78 = 118 behind
            // a 40-byte prefix.
            EXPECT_EQ(head->size, *c.head) << c.name;
            EXPECT_EQ(std::uint32_t{head->header.info.width}, 704u) << c.name;
        }
    }
}

TEST(PacketStreamReader, WalksPacketsIncludingEmptyPayloads) {
    const Bytes s = Stream(0, 907, {Packet(1, 10, 0xA1), Packet(8, 0, 0), Packet(2, 3, 0xB2)});
    auto head = zkv::FindStreamHead(s.data(), s.size());
    ASSERT_TRUE(head);
    zkv::FrameWalker walker(s.data(), s.size(), head->size);
    zkv::Packet p;
    ASSERT_EQ(walker.Next(p), zkv::FrameWalker::Status::kPacket);
    EXPECT_EQ(p.offset, 78u);
    EXPECT_EQ(std::uint32_t{p.header.frame_type}, 1u);
    // Index 9 is the last byte of the first packet's 10-byte payload.
    EXPECT_EQ(p.payload[9], 0xA1);
    ASSERT_EQ(walker.Next(p), zkv::FrameWalker::Status::kPacket);
    // The first packet is 48 + 10 = 58 bytes, so the second starts at 136.
    EXPECT_EQ(p.offset, 78u + 58u);  // a zero-length packet is 48 bytes long
    EXPECT_EQ(p.size(), 48u);
    ASSERT_EQ(walker.Next(p), zkv::FrameWalker::Status::kPacket);
    EXPECT_EQ(p.offset, 78u + 58u + 48u);
    EXPECT_EQ(walker.Next(p), zkv::FrameWalker::Status::kEnd);
}

TEST(PacketStreamReader, StopsAtTruncationAndBadMagicWithoutConsuming) {
    Bytes s = Stream(0, 907, {Packet(1, 10, 1), Packet(2, 100, 2)});
    struct Case {
        const char* name;
        // The second packet is 48 + 100 = 148 bytes: dropping 1 leaves 99 payload bytes, and
        // dropping 110 leaves 38 bytes, fewer than its 48-byte header.
        std::size_t cut;  // bytes dropped from the end
        zkv::FrameWalker::Status second;
    };
    const Case cases[] = {
        {"whole", 0, zkv::FrameWalker::Status::kPacket},
        {"payload cut", 1, zkv::FrameWalker::Status::kTruncated},
        {"header cut", 100 + 10, zkv::FrameWalker::Status::kTruncated},
    };
    for (const Case& c : cases) {
        Bytes cut(s.begin(), s.end() - static_cast<long>(c.cut));
        // Walking starts at 78 directly, past the file header, without calling FindStreamHead.
        zkv::FrameWalker walker(cut.data(), cut.size(), 78);
        zkv::Packet p;
        ASSERT_EQ(walker.Next(p), zkv::FrameWalker::Status::kPacket) << c.name;
        const std::size_t before = walker.offset();
        EXPECT_EQ(walker.Next(p), c.second) << c.name;
        if (c.second != zkv::FrameWalker::Status::kPacket) {
            // A failed step leaves the offset where it was, so the next Next tries the same packet
            // again.
            EXPECT_EQ(walker.offset(), before) << c.name;
        }
    }
    // Offset 136 is the first byte of the second packet's magic; XOR with 0xFF changes it.
    s[78 + 58] ^= 0xFF;  // break the second magic
    zkv::FrameWalker walker(s.data(), s.size(), 78);
    zkv::Packet p;
    ASSERT_EQ(walker.Next(p), zkv::FrameWalker::Status::kPacket);
    EXPECT_EQ(walker.Next(p), zkv::FrameWalker::Status::kBadMagic);
    EXPECT_EQ(walker.offset(), 78u + 58u);
}

TEST(PacketStreamReader, HugePayloadLengthIsTruncatedNotOverread) {
    Bytes s = Packet(1, 4, 0);
    // Offset 40 is payload_length in the frame header; a length far past the 52-byte buffer must
    // report truncation rather than reading past its end.
    zkv::StoreU32(s.data() + 40, 0xFFFFFFFFu);
    zkv::FrameWalker walker(s.data(), s.size());
    zkv::Packet p;
    EXPECT_EQ(walker.Next(p), zkv::FrameWalker::Status::kTruncated);
}

}  // namespace
