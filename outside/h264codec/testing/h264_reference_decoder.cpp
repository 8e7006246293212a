// libavcodec's own H.264 decoding, for the tests and benchmarks of the decoder stand-ins.
#include "h264_reference_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace zkv::h264::testing {

// Holds the same objects as Decoder::Impl but keeps no picture; padded holds the unit followed by
// zeroed padding for libavcodec to read.
struct ReferenceDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<std::uint8_t> padded;
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

// Uses the settings of Decoder::Open (one thread, low delay), so each unit gives its picture at
// once and the two can be compared picture for picture.
ReferenceDecoder::ReferenceDecoder() : impl_(std::make_unique<Impl>()) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    impl_->context = avcodec_alloc_context3(codec);
    impl_->context->thread_count = 1;
    impl_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(impl_->context, codec, nullptr);
    impl_->packet = av_packet_alloc();
    impl_->frame = av_frame_alloc();
}

ReferenceDecoder::~ReferenceDecoder() = default;

bool ReferenceDecoder::Decode(const std::uint8_t* data, std::size_t size,
                              std::vector<std::uint8_t>* picture) {
    impl_->padded.assign(data, data + size);
    impl_->padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    impl_->packet->data = impl_->padded.data();
    impl_->packet->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(impl_->context, impl_->packet);
    impl_->packet->data = nullptr;
    impl_->packet->size = 0;
    // Only one frame is received per unit; a failed send, or no frame ready yet, returns false.
    if (sent < 0 || avcodec_receive_frame(impl_->context, impl_->frame) < 0) return false;
    if (picture) {
        const AVFrame* f = impl_->frame;
        picture->clear();
        for (int plane = 0; plane < 3; ++plane) {
            // The chroma planes round up as in Decoder::CopyI420, so the two packed layouts match
            // byte for byte.
            const int w = plane ? (f->width + 1) / 2 : f->width;
            const int h = plane ? (f->height + 1) / 2 : f->height;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = f->data[plane] + y * f->linesize[plane];
                picture->insert(picture->end(), row, row + w);
            }
        }
    }
    // Releases the frame's buffers so that the next receive can fill it.
    av_frame_unref(impl_->frame);
    return true;
}

}  // namespace zkv::h264::testing
