// ZKV_GetFrameInfo's description of delivered packets: stream headers, the frame-header kinds,
// packets whose length does not match, and the time stamp in milliseconds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame_info.h"
#include "zkv/packet_stream.h"

namespace boardkit_test {
namespace {

// Builds a frame packet: a ZKV_FRAME_HEADER followed by payload bytes of 0xAB, with payload_length
// matching what follows.
std::vector<std::uint8_t> FramePacket(std::uint32_t type, std::uint32_t payload,
                                      std::uint64_t timestamp, std::uint16_t w = 704,
                                      std::uint16_t h = 576) {
    ZKV_FRAME_HEADER header{};
    header.magic = ZKV_FRAME_MAGIC;
    header.frame_type = type;
    header.timestamp = timestamp;
    header.payload_length = payload;
    header.width = w;
    header.height = h;
    std::vector<std::uint8_t> packet(sizeof header + payload, 0xAB);
    std::memcpy(packet.data(), &header, sizeof header);
    return packet;
}

// Builds a bare stream header carrying the file magic, the version and the picture size.
std::vector<std::uint8_t> StreamHeader(std::uint32_t w, std::uint32_t h) {
    ZKV_FILE_HEADER header{};
    std::memcpy(header.magic, ZKV_FILE_MAGIC, 4);
    header.version = ZKV_FILE_VERSION;
    header.info.width = w;
    header.info.height = h;
    std::vector<std::uint8_t> packet(sizeof header);
    std::memcpy(packet.data(), &header, sizeof header);
    return packet;
}

// The values expected from GetFrameInfo: kind, type, width, height and the time in milliseconds.
struct Want {
    std::uint32_t kind, type, width, height;
    std::uint64_t time;
};

// Time stamps are divided by 10000, so 123456789 gives 12345 and 99999 gives 9. Types 1, 2 and 4
// are kind 1, 8 is kind 2, 16 is kind 3 and 128 is kind 4. Only kind 1 and a type-128 header keep
// their sizes; audio and motion report 0 by 0. Type 3 keeps its time but reports kind and type 0.
TEST(FrameInfo, DescribesEachKindOfPacket) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> packet;
        Want want;
    };
    auto motion = std::vector<std::uint8_t>(ZKV_MOTION_BITMAP_SIZE, 0);
    // Dropping the last byte makes the length one less than header plus payload_length, so nothing
    // is described.
    auto truncated = FramePacket(1, 100, 0);
    truncated.pop_back();
    auto no_magic = StreamHeader(352, 288);
    no_magic[0] = 'X';
    const std::vector<Case> cases = {
        {"stream header", StreamHeader(352, 240), {4, 128, 352, 240, 0}},
        {"I picture", FramePacket(1, 100, 123456789), {1, 1, 704, 576, 12345}},
        {"P picture without payload", FramePacket(2, 0, 10000), {1, 2, 704, 576, 1}},
        {"B picture", FramePacket(4, 7, 99999), {1, 4, 704, 576, 9}},
        {"audio", FramePacket(8, 480, 50000000, 0, 0), {2, 8, 0, 0, 5000}},
        {"motion with a frame header", FramePacket(16, 72, 20000), {3, 16, 0, 0, 2}},
        {"stream header inside a frame header",
         FramePacket(128, 30, 70000, 352, 288),
         {4, 128, 352, 288, 0}},
        {"another type keeps its time", FramePacket(3, 10, 30000), {0, 0, 0, 0, 3}},
        {"a bare motion bitmap does not match its length", motion, {0, 0, 0, 0, 0}},
        {"a length that differs from the payload's", truncated, {0, 0, 0, 0, 0}},
        {"78 bytes without the magic", no_magic, {0, 0, 0, 0, 0}},
        {"shorter than a frame header", std::vector<std::uint8_t>(47, 0), {0, 0, 0, 0, 0}},
        {"a time stamp beyond 32 bits",
         FramePacket(1, 1, 0xFFFFFFFFFFFFFFFFull),
         {1, 1, 704, 576, 0xFFFFFFFFFFFFFFFFull / 10000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZKV_FRAME_INFO info;
        // The 0x5A fill shows that GetFrameInfo writes every field, zeros included, rather than
        // leaving old bytes in place.
        std::memset(&info, 0x5A, sizeof info);
        boardkit::GetFrameInfo(c.packet.data(), static_cast<std::uint32_t>(c.packet.size()), &info);
        // The unary plus gives EXPECT_EQ a value to compare rather than a reference to the struct
        // member.
        EXPECT_EQ(+info.kind, c.want.kind);
        EXPECT_EQ(+info.type, c.want.type);
        EXPECT_EQ(+info.width, c.want.width);
        EXPECT_EQ(+info.height, c.want.height);
        EXPECT_EQ(+info.timestamp_ms, c.want.time);
    }
}

// A null packet, or a length of 0, clears the whole record. A null record is ignored.
TEST(FrameInfo, NullOrEmptyPacketsGiveZeros) {
    ZKV_FRAME_INFO info;
    std::memset(&info, 0x5A, sizeof info);
    boardkit::GetFrameInfo(nullptr, 100, &info);
    const ZKV_FRAME_INFO zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    const auto packet = FramePacket(1, 0, 10000);
    std::memset(&info, 0x5A, sizeof info);
    boardkit::GetFrameInfo(packet.data(), 0, &info);
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    boardkit::GetFrameInfo(packet.data(), 48, nullptr);  // no record: nothing happens
}

}  // namespace
}  // namespace boardkit_test
