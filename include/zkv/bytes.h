// Little-endian byte helpers for the records that cross a boundary as bytes (the packet stream,
// recording files, driver requests and read blocks, capture records, DSP payloads, BMP files):
// unaligned loads and stores of 16-, 32- and 64-bit values, and whole packed records copied in
// and out. Header only, pure, any thread; it needs nothing of the C++ library beyond <cstdint>
// and <cstring>, so that every layer (the platform's stand-ins, the simulated card, the kit) can
// use it.
#pragma once

#include <cstdint>
#include <cstring>

namespace zkv {

inline std::uint16_t LoadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t LoadU64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(LoadU32(p)) |
           (static_cast<std::uint64_t>(LoadU32(p + 4)) << 32);
}
inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreU64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A packed record copied out of (or into) a byte buffer. The host is little-endian, like the
// records.
template <typename Record>
Record LoadRecord(const std::uint8_t* p) {
    Record record;
    std::memcpy(&record, p, sizeof(Record));
    return record;
}
template <typename Record>
void StoreRecord(std::uint8_t* p, const Record& record) {
    std::memcpy(p, &record, sizeof(Record));
}

}  // namespace zkv
