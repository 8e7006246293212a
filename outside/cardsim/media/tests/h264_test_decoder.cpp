// libavcodec's H.264 decoder, one access unit per packet.
#include "h264_test_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace cardsim::media::testing {

// The context, a reused output frame and a reused input packet; the constructor makes all three
// and the destructor frees them in reverse order.
struct H264TestDecoder::Impl {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

H264TestDecoder::H264TestDecoder() : impl_(new Impl) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    impl_->ctx = avcodec_alloc_context3(codec);
    // With one thread there is no frame-threading delay, so a picture can come out during the
    // Decode call whose unit completes it, unless reordering holds it back until Flush.
    impl_->ctx->thread_count = 1;
    // Strict error recognition makes damaged units fail in avcodec_send_packet or come out
    // flagged, rather than being concealed without notice.
    impl_->ctx->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    avcodec_open2(impl_->ctx, codec, nullptr);
    impl_->frame = av_frame_alloc();
    impl_->packet = av_packet_alloc();
}

H264TestDecoder::~H264TestDecoder() {
    av_packet_free(&impl_->packet);
    av_frame_free(&impl_->frame);
    avcodec_free_context(&impl_->ctx);
    delete impl_;
}

// Drains every frame the decoder has ready and keeps only the luma plane.
void H264TestDecoder::Receive() {
    while (avcodec_receive_frame(impl_->ctx, impl_->frame) >= 0) {
        DecodedPicture p;
        p.width = impl_->frame->width;
        p.height = impl_->frame->height;
        p.error = impl_->frame->decode_error_flags != 0 ||
                  (impl_->frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
        // Rows are copied one at a time because linesize[0] can exceed the width; at 176 x 144,
        // 176 bytes come out of each padded row.
        p.luma.resize(static_cast<size_t>(p.width) * p.height);
        for (int y = 0; y < p.height; ++y) {
            std::memcpy(&p.luma[static_cast<size_t>(y) * p.width],
                        impl_->frame->data[0] + y * impl_->frame->linesize[0], p.width);
        }
        pictures_.push_back(std::move(p));
        // Unreferencing frees the frame's buffers so the same frame can receive the next picture.
        av_frame_unref(impl_->frame);
    }
}

bool H264TestDecoder::Decode(std::span<const uint8_t> unit) {
    // av_new_packet allocates the size plus libavcodec's input padding; when it fails, nothing is
    // sent.
    if (av_new_packet(impl_->packet, static_cast<int>(unit.size())) < 0) return false;
    std::memcpy(impl_->packet->data, unit.data(), unit.size());
    const int r = avcodec_send_packet(impl_->ctx, impl_->packet);
    av_packet_unref(impl_->packet);
    // Drained even when the send failed, so earlier pictures still reach Pictures().
    Receive();
    return r >= 0;
}

void H264TestDecoder::Flush() {
    // A null packet starts draining and releases pictures held back for reordering; after it the
    // context accepts no more packets.
    avcodec_send_packet(impl_->ctx, nullptr);
    Receive();
}

}  // namespace cardsim::media::testing
