// Test helper: decodes H.264 access units with libavcodec and keeps each picture's size and luma.
#ifndef CARDSIM_MEDIA_TESTS_H264_TEST_DECODER_H
#define CARDSIM_MEDIA_TESTS_H264_TEST_DECODER_H

#include <cstdint>
#include <span>
#include <vector>

namespace cardsim::media::testing {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    bool error = false;
    std::vector<uint8_t> luma;  // width x height
    uint8_t Y(int x, int y) const { return luma[static_cast<size_t>(y) * width + x]; }
};

class H264TestDecoder {
  public:
    H264TestDecoder();
    ~H264TestDecoder();
    H264TestDecoder(const H264TestDecoder&) = delete;
    H264TestDecoder& operator=(const H264TestDecoder&) = delete;

    // False when the decoder refuses the unit.
    bool Decode(std::span<const uint8_t> unit);
    void Flush();
    const std::vector<DecodedPicture>& Pictures() const { return pictures_; }

  private:
    void Receive();
    struct Impl;
    Impl* impl_;
    std::vector<DecodedPicture> pictures_;
};

}  // namespace cardsim::media::testing

#endif
