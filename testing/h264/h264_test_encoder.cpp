// The libavcodec encoder behind the tests' H.264 streams.
#include "testing/h264/h264_test_encoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace zkv::h264::testing {

// Impl owns the encoder's three libavcodec objects. When OpenWith returns nullptr partway, the
// unique_ptr destroys Impl, and these free calls release whatever was already allocated.
struct Encoder::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

std::unique_ptr<Encoder> Encoder::Open(int width, int height, int key_interval) {
    return OpenWith(width, height, key_interval, false);
}

std::unique_ptr<Encoder> Encoder::OpenLossless(int width, int height, int key_interval) {
    return OpenWith(width, height, key_interval, true);
}

// A lossless request needs libx264 specifically, because qp 0 is set through its private options.
// A normal request falls back to any registered H.264 encoder.
std::unique_ptr<Encoder> Encoder::OpenWith(int width, int height, int key_interval, bool lossless) {
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are noise in test logs
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec && lossless) return nullptr;
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return nullptr;
    std::unique_ptr<Encoder> encoder(new Encoder);
    encoder->impl_ = std::make_unique<Impl>();
    Impl& impl = *encoder->impl_;
    impl.context = avcodec_alloc_context3(codec);
    impl.frame = av_frame_alloc();
    impl.packet = av_packet_alloc();
    // The early return drops the Encoder, and Impl's destructor releases the objects that were
    // allocated.
    if (!impl.context || !impl.frame || !impl.packet) return nullptr;
    impl.context->width = width;
    impl.context->height = height;
    impl.context->pix_fmt = AV_PIX_FMT_YUV420P;
    // This time base is paired with Encode's pts_ that rises by one per call, so each picture
    // lasts one 25 fps frame.
    impl.context->time_base = AVRational{1, 25};
    impl.context->framerate = AVRational{25, 1};
    // gop_size sets the key-frame spacing from key_interval. For example, 10 asks for a key frame
    // at most every 10 pictures.
    impl.context->gop_size = key_interval;
    // Without B-frames there is no reordering, so each sent picture can come back as its own
    // access unit.
    impl.context->max_b_frames = 0;
    // The lossless case sets bit rate 0 so that qp 0, not a rate target, decides quality.
    impl.context->bit_rate = lossless ? 0 : 800000;
    impl.context->thread_count = 1;
    // preset, tune and qp are libx264 private options, so they are only set when that encoder was
    // found.
    if (std::strcmp(codec->name, "libx264") == 0) {
        av_opt_set(impl.context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(impl.context->priv_data, "tune", "zerolatency", 0);
        if (lossless) av_opt_set_int(impl.context->priv_data, "qp", 0, 0);
    }
    if (avcodec_open2(impl.context, codec, nullptr) < 0) return nullptr;
    impl.frame->format = AV_PIX_FMT_YUV420P;
    impl.frame->width = width;
    impl.frame->height = height;
    // The frame's buffers are allocated once here and reused by every Encode call.
    if (av_frame_get_buffer(impl.frame, 0) < 0) return nullptr;
    encoder->name_ = codec->name;
    encoder->width_ = width;
    encoder->height_ = height;
    return encoder;
}

Encoder::~Encoder() = default;

std::vector<std::uint8_t> Encoder::Encode(const std::vector<std::uint8_t>& i420, bool* key) {
    std::vector<std::uint8_t> out;
    const int cw = width_ / 2, ch = height_ / 2;
    // The input must be exactly one I420 picture with halved, truncated chroma. For 64x48 that is
    // 3072 luma bytes plus 2*32*24 = 1536 chroma bytes, 4608 in total. Any other size returns
    // empty.
    if (i420.size() != static_cast<std::size_t>(width_) * height_ + 2u * cw * ch) return out;
    AVFrame* frame = impl_->frame;
    // The encoder may still reference the previous picture's buffer, so it is made writable before
    // being overwritten.
    if (av_frame_make_writable(frame) < 0) return out;
    const std::uint8_t* cursor = i420.data();
    const int widths[3] = {width_, cw, cw}, heights[3] = {height_, ch, ch};
    // Rows are copied one by one because linesize can be wider than the plane width, while the
    // input rows are packed.
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < heights[plane]; ++y, cursor += widths[plane])
            std::memcpy(frame->data[plane] + y * frame->linesize[plane], cursor, widths[plane]);
    frame->pts = pts_++;
    if (avcodec_send_frame(impl_->context, frame) < 0) return out;
    // All available packets are drained and concatenated. key ends up reflecting the last packet
    // received.
    while (avcodec_receive_packet(impl_->context, impl_->packet) == 0) {
        out.insert(out.end(), impl_->packet->data, impl_->packet->data + impl_->packet->size);
        if (key) *key = (impl_->packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(impl_->packet);
    }
    return out;
}

struct ReferenceDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<std::uint8_t> input;
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

std::unique_ptr<ReferenceDecoder> ReferenceDecoder::Open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return nullptr;
    std::unique_ptr<ReferenceDecoder> decoder(new ReferenceDecoder);
    decoder->impl_ = std::make_unique<Impl>();
    Impl& impl = *decoder->impl_;
    impl.context = avcodec_alloc_context3(codec);
    impl.packet = av_packet_alloc();
    impl.frame = av_frame_alloc();
    if (!impl.context || !impl.packet || !impl.frame) return nullptr;
    impl.context->thread_count = 1;
    // Low delay lets the picture a unit completes come out on the same call, as DecodeOnly
    // expects.
    impl.context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(impl.context, codec, nullptr) < 0) return nullptr;
    return decoder;
}

ReferenceDecoder::~ReferenceDecoder() = default;

bool ReferenceDecoder::DecodeOnly(const std::uint8_t* data, std::size_t size) {
    impl_->input.assign(data, data + size);
    // The zeroed padding after the data gives the decoder room to read past the end of the unit.
    impl_->input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    impl_->packet->data = impl_->input.data();
    impl_->packet->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(impl_->context, impl_->packet);
    // The packet borrowed input's storage only for the send, so it is reset before input can be
    // reassigned.
    impl_->packet->data = nullptr;
    impl_->packet->size = 0;
    if (sent < 0) return false;
    // Without frame threading or delay a unit completes at most one picture; a later receive
    // would clear the frame this one filled.
    return avcodec_receive_frame(impl_->context, impl_->frame) == 0;
}

bool ReferenceDecoder::Decode(const std::vector<std::uint8_t>& unit) {
    if (!DecodeOnly(unit.data(), unit.size())) return false;
    const AVFrame* f = impl_->frame;
    // Chroma sizes round up here, so a 33x17 picture gives 17x9 chroma planes.
    const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    picture_.resize(static_cast<std::size_t>(w) * h + 2u * cw * ch);
    std::uint8_t* cursor = picture_.data();
    const int widths[3] = {w, cw, cw}, heights[3] = {h, ch, ch};
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < heights[plane]; ++y, cursor += widths[plane])
            std::memcpy(cursor, f->data[plane] + y * f->linesize[plane], widths[plane]);
    return true;
}

// Pattern draws a 32-pixel checkerboard that moves 3 pixels per frame, with gradients inside the
// squares and chroma that also shifts with n.
std::vector<std::uint8_t> Pattern(int width, int height, int n) {
    const int cw = width / 2, ch = height / 2;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height + 2u * cw * ch);
    std::uint8_t* luma = picture.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For example, n = 0, x = 40, y = 0 gives (1 + 0) % 2 = 1, which is not a square, so
            // luma is 180 - 0 = 180.
            const bool square = ((x + 3 * n) / 32 + y / 32) % 2 == 0;
            luma[y * width + x] = static_cast<std::uint8_t>(square ? 60 + x % 64 : 180 - y % 64);
        }
    std::uint8_t* u = luma + width * height;
    std::uint8_t* v = u + cw * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            u[y * cw + x] = static_cast<std::uint8_t>(90 + (x + n) % 80);
            v[y * cw + x] = static_cast<std::uint8_t>(160 - y % 60);
        }
    return picture;
}

}  // namespace zkv::h264::testing
