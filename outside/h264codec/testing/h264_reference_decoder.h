// Test helper: libavcodec's H.264 decoder used directly (one thread, no output delay), the
// reference that the decoder stand-ins' pictures are compared with, and the yardstick of their
// benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zkv::h264::testing {

class ReferenceDecoder {
  public:
    ReferenceDecoder();
    ~ReferenceDecoder();
    ReferenceDecoder(const ReferenceDecoder&) = delete;
    ReferenceDecoder& operator=(const ReferenceDecoder&) = delete;

    // Decodes one access unit; true when a picture came out, which is copied into `picture` (as
    // I420, rows packed) when one is given.
    bool Decode(const std::uint8_t* data, std::size_t size,
                std::vector<std::uint8_t>* picture = nullptr);
    bool Decode(const std::vector<std::uint8_t>& unit, std::vector<std::uint8_t>* picture) {
        return Decode(unit.data(), unit.size(), picture);
    }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zkv::h264::testing
