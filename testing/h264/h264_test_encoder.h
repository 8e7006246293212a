// Test helper: encodes I420 pictures into H.264 access units with libavcodec (libx264 when it
// is there, else another H.264 encoder), one access unit per picture, no B-frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zkv::h264::testing {

class Encoder {
  public:
    // nullptr when no H.264 encoder can be opened.
    static std::unique_ptr<Encoder> Open(int width, int height, int key_interval = 10);
    // A lossless encoder (libx264 at qp 0): its pictures decode back bit for bit. nullptr
    // without libx264.
    static std::unique_ptr<Encoder> OpenLossless(int width, int height, int key_interval = 10);
    ~Encoder();
    // One access unit (Annex-B) for the I420 picture; empty on failure.
    std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& i420, bool* key = nullptr);
    const std::string& name() const { return name_; }

  private:
    static std::unique_ptr<Encoder> OpenWith(int width, int height, int key_interval,
                                             bool lossless);
    struct Impl;
    Encoder() = default;
    std::unique_ptr<Impl> impl_;
    std::string name_;
    int width_ = 0, height_ = 0;
    long pts_ = 0;
};

// libavcodec's own H.264 decoder used directly, as a reference for the decoder stand-ins: one
// access unit in, the picture it completes out as I420 (rows packed), no frame threading.
class ReferenceDecoder {
  public:
    // nullptr when libavcodec has no H.264 decoder.
    static std::unique_ptr<ReferenceDecoder> Open();
    ~ReferenceDecoder();
    // True when the unit completed a picture (then in picture()).
    bool Decode(const std::vector<std::uint8_t>& unit);
    // Decodes without copying the picture out (for benchmarks).
    bool DecodeOnly(const std::uint8_t* data, std::size_t size);
    const std::vector<std::uint8_t>& picture() const { return picture_; }

  private:
    struct Impl;
    ReferenceDecoder() = default;
    std::unique_ptr<Impl> impl_;
    std::vector<std::uint8_t> picture_;
};

// A moving test pattern, frame `n`, as I420 of width x height.
std::vector<std::uint8_t> Pattern(int width, int height, int n);

}  // namespace zkv::h264::testing
