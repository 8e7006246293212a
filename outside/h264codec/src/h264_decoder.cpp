// The libavcodec H.264 decoder behind zkv::h264::Decoder.
#include "h264codec/h264_decoder.h"

#include <cstring>
#include <vector>

#include "log_route.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace zkv::h264 {

// Owns the libavcodec objects, and the destructor frees each one; the free calls accept members
// that are still null, so Open can give up part way and let the unique_ptr clean up.
struct Decoder::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;    // scratch for receiving
    AVFrame* picture = nullptr;  // the last complete 4:2:0 picture
    // The current access unit followed by AV_INPUT_BUFFER_PADDING_SIZE zero bytes; it is reused
    // across calls, so its capacity grows to the largest unit seen.
    std::vector<std::uint8_t> input;
    bool draining = false;  // the end was sent; pictures are being handed out
    ~Impl() {
        av_frame_free(&picture);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

// Every failure returns nullptr, and the partly built Impl is then freed by its destructor.
std::unique_ptr<Decoder> Decoder::Open() {
    RouteLibavLog();  // a damaged stream's messages go to the debugger output, not stderr
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->context = avcodec_alloc_context3(codec);
    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    impl->picture = av_frame_alloc();
    if (!impl->context || !impl->packet || !impl->frame || !impl->picture) return nullptr;
    // One picture out for each access unit in: no frame threading, no output delay.
    impl->context->thread_count = 1;
    impl->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(impl->context, codec, nullptr) < 0) return nullptr;
    return std::unique_ptr<Decoder>(new Decoder(std::move(impl)));
}

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::~Decoder() = default;

Decoder::Result Decoder::Decode(const std::uint8_t* data, std::size_t size) {
    // 8u << 20 is 8388608 bytes, so any size that passes fits the int cast of packet->size below.
    if (!data || size == 0 || size > kMaxAccessUnit) return Result::kError;
    if (impl_->draining) {
        // A unit in the middle of a drain starts the next stream.
        avcodec_flush_buffers(impl_->context);
        impl_->draining = false;
    }
    impl_->input.assign(data, data + size);
    impl_->input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The packet points at input without a buffer reference; its fields are reset after sending so
    // that it never keeps a pointer into input.
    av_packet_unref(impl_->packet);
    impl_->packet->data = impl_->input.data();
    impl_->packet->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(impl_->context, impl_->packet);
    impl_->packet->data = nullptr;
    impl_->packet->size = 0;
    // EAGAIN means output is waiting, which the loop below collects, so it is not treated as an
    // error.
    if (sent < 0 && sent != AVERROR(EAGAIN)) return Result::kError;

    Result result = Result::kNoPicture;
    while (ReceivePicture() == Result::kPicture) result = Result::kPicture;
    return result;
}

// Skips and discards frames that are not planar 4:2:0 or have no size; a failed receive returns
// kNoPicture and leaves picture and the size fields unchanged.
Decoder::Result Decoder::ReceivePicture() {
    for (;;) {
        const int received = avcodec_receive_frame(impl_->context, impl_->frame);
        if (received < 0) return Result::kNoPicture;  // EAGAIN: needs more input; EOF: drained
        const auto format = static_cast<AVPixelFormat>(impl_->frame->format);
        const bool planar420 = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
        if (planar420 && impl_->frame->width > 0 && impl_->frame->height > 0) {
            av_frame_unref(impl_->picture);
            // move_ref leaves frame empty for the next receive, while picture keeps its own
            // reference, so its planes stay valid until a later picture replaces them.
            av_frame_move_ref(impl_->picture, impl_->frame);
            width_ = impl_->picture->width;
            height_ = impl_->picture->height;
            return Result::kPicture;
        }
        av_frame_unref(impl_->frame);  // a format the stand-ins do not deliver
    }
}

// The first call sends the end of the stream and sets draining; that call and each later one hands
// out at most one picture.
Decoder::Result Decoder::Drain() {
    if (!impl_->draining) {
        avcodec_send_packet(impl_->context, nullptr);  // the end of the stream
        impl_->draining = true;
    }
    if (ReceivePicture() == Result::kPicture) return Result::kPicture;
    // Everything is out: ready for the next stream.
    avcodec_flush_buffers(impl_->context);
    impl_->draining = false;
    return Result::kNoPicture;
}

// The chroma planes round up, so 175 x 143 gives 25025 + 2 * 88 * 72 = 37697 bytes; the result is
// 0 before any picture.
std::size_t Decoder::I420Size() const {
    if (width_ <= 0 || height_ <= 0) return 0;
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::size_t h = static_cast<std::size_t>(height_);
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    return w * h + 2 * cw * ch;
}

// Copies row by row because linesize can be wider than the picture; the output is packed with no
// row padding and takes exactly I420Size() bytes.
bool Decoder::CopyI420(std::uint8_t* out, std::size_t size) const {
    const std::size_t needed = I420Size();
    if (!out || needed == 0 || size < needed) return false;
    const AVFrame* picture = impl_->picture;
    const int cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
    const int widths[3] = {width_, cw, cw};
    const int heights[3] = {height_, ch, ch};
    std::uint8_t* cursor = out;
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < heights[plane]; ++y) {
            std::memcpy(
                cursor,
                picture->data[plane] + static_cast<std::ptrdiff_t>(y) * picture->linesize[plane],
                static_cast<std::size_t>(widths[plane]));
            cursor += widths[plane];
        }
    }
    return true;
}

}  // namespace zkv::h264
