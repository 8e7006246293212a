// Shared by the decoder filter's tests: H.264 made with libavcodec at test time (a moving
// pattern), libavcodec's own decode of it as the reference, and the source filters' media type.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dshow/dshow.h"
#include "h264_test_encoder.h"
#include "testing/dshow/filter_harness.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace decoder_test {

struct Stream {
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> units;  // one access unit per picture
    std::vector<bool> keys;
};

inline Stream Encode(int width, int height, int count, int key_interval) {
    Stream stream;
    stream.width = width;
    stream.height = height;
    auto encoder = zkv::h264::testing::Encoder::Open(width, height, key_interval);
    if (!encoder) return stream;
    for (int n = 0; n < count; ++n) {
        bool key = false;
        std::vector<std::uint8_t> unit =
            encoder->Encode(zkv::h264::testing::Pattern(width, height, n), &key);
        if (unit.empty()) return Stream{};
        stream.units.push_back(std::move(unit));
        stream.keys.push_back(key);
    }
    return stream;
}

// libavcodec's H.264 decoder used directly: one access unit in, the picture (I420, rows
// packed) out when there is one.
class ReferenceDecoder {
  public:
    ReferenceDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        context_->thread_count = 1;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(context_, codec, nullptr);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~ReferenceDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    ReferenceDecoder(const ReferenceDecoder&) = delete;
    ReferenceDecoder& operator=(const ReferenceDecoder&) = delete;

    std::optional<std::vector<std::uint8_t>> Decode(const std::vector<std::uint8_t>& unit) {
        std::vector<std::uint8_t> padded(unit);
        padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = padded.data();
        packet_->size = static_cast<int>(unit.size());
        const int sent = avcodec_send_packet(context_, packet_);
        packet_->data = nullptr;
        packet_->size = 0;
        if (sent < 0) return std::nullopt;
        if (avcodec_receive_frame(context_, frame_) < 0) return std::nullopt;
        std::vector<std::uint8_t> picture;
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? (frame_->width + 1) / 2 : frame_->width;
            const int h = plane ? (frame_->height + 1) / 2 : frame_->height;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = frame_->data[plane] + y * frame_->linesize[plane];
                picture.insert(picture.end(), row, row + w);
            }
        }
        av_frame_unref(frame_);
        return picture;
    }

  private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// The video type the source filters announce: 'h264' with an 88-byte VIDEOINFOHEADER.
inline CMediaType H264Type(LONG width, LONG height, REFGUID subtype = MEDIASUBTYPE_h264) {
    CMediaType type = testing_support::dshow::VideoType(subtype, width, height, 12,
                                                        MAKEFOURCC('H', '2', '6', '4'));
    type.SetTemporalCompression(TRUE);
    return type;
}

}  // namespace decoder_test
