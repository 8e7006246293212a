// One H.264 decoder over libavcodec, shared by the decoder stand-ins: it accepts one access unit
// of Annex-B bytes at a time, produces 4:2:0 pictures, and copies them as planar I420 (Y, then
// U, then V, each row packed) into a caller's buffer, never past its size. Single-threaded per
// object; the caller serialises calls on one decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zkv::h264 {

class Decoder {
  public:
    // nullptr when libavcodec has no H.264 decoder or it cannot be opened.
    static std::unique_ptr<Decoder> Open();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    enum class Result { kPicture, kNoPicture, kError };
    // Feeds one access unit (the bytes are copied into a padded buffer first, so the decoder
    // never reads past them). kPicture when a new picture is ready.
    Result Decode(const std::uint8_t* data, std::size_t size);
    // At the end of a stream: hands out the pictures the decoder still holds back (a stream with
    // B-frames), one per call (kPicture), then kNoPicture, after which the decoder takes a new
    // stream as a fresh one would.
    Result Drain();

    // The last picture's size; 0 x 0 before the first one.
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t I420Size() const;
    // Copies the last picture as I420 into out; false (nothing written) when there is no picture
    // or it needs more than `size` bytes.
    bool CopyI420(std::uint8_t* out, std::size_t size) const;

    static constexpr std::size_t kMaxAccessUnit = 8u << 20;

  private:
    // The next picture the decoder has ready (kPicture, then the last picture), else kNoPicture.
    Result ReceivePicture();
    struct Impl;
    explicit Decoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace zkv::h264
