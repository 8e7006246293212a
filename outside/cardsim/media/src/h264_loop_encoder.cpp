// The loop encoder: warm-up GOPs settle the rate control and are dropped (closed GOPs make that
// safe), the loop's GOPs are kept, the encoder's own SEI messages are stripped.
#include "h264_loop_encoder.h"

#include <cmath>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace cardsim::media {
namespace {

// Deleters for the unique_ptrs below, so each early return in EncodeVideoLoop frees the libav
// objects made so far.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// A NAL unit as a byte range within the span given to SplitAnnexB; end is exclusive and stops
// before the next unit's start code.
struct NalUnit {
    size_t begin = 0;  // first byte after the start code
    size_t end = 0;
};

// Finds each 00 00 01 start code and makes a unit from the byte after it up to the next start code
// or the end of the data; bytes before the first start code belong to no unit. Example: 00 00 00
// 01 67 AA 00 00 01 68 BB gives the units [4,6) and [9,11).
std::vector<NalUnit> SplitAnnexB(std::span<const uint8_t> data) {
    std::vector<NalUnit> nals;
    size_t i = 0;
    auto start_code_at = [&](size_t p) {
        return p + 3 <= data.size() && data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1;
    };
    while (i + 3 <= data.size() && !start_code_at(i)) ++i;
    while (i + 3 <= data.size()) {
        const size_t begin = i + 3;
        size_t j = begin;
        while (j + 3 <= data.size() && !start_code_at(j)) ++j;
        // With no start code left, the unit runs to the end of the data, taking in the last one or
        // two bytes that the scan could not test.
        size_t end = j + 3 <= data.size() ? j : data.size();
        // A four-byte start code leaves a zero behind the previous unit.
        while (end > begin && j + 3 <= data.size() && data[end - 1] == 0) --end;
        // Empty units, such as two start codes in a row, are kept; callers skip units whose end is
        // not past begin.
        nals.push_back({begin, end});
        i = j;
    }
    return nals;
}

// Exp-Golomb reader over a slice header prefix with emulation prevention removed.
class BitReader {
  public:
    explicit BitReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Reads bits most significant first; past the last byte it returns false and leaves out
    // unchanged.
    bool Bit(uint32_t& out) {
        if (pos_ >= bytes_.size() * 8) return false;
        out = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return true;
    }
    // Unsigned Exp-Golomb: counts the leading zero bits, reads as many bits after the 1, and adds
    // 2^zeros - 1. Example: 00111 has two zeros and the suffix 11 = 3, giving 3 + 3 = 6. More than
    // 31 zeros fails, so 1u << zeros never overflows.
    bool Ue(uint32_t& out) {
        int zeros = 0;
        uint32_t b = 0;
        while (true) {
            if (!Bit(b)) return false;
            if (b) break;
            if (++zeros > 31) return false;
        }
        uint32_t value = 0;
        for (int k = 0; k < zeros; ++k) {
            if (!Bit(b)) return false;
            value = (value << 1) | b;
        }
        out = (1u << zeros) - 1 + value;
        return true;
    }

  private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

}  // namespace

// Each mask ends in ';' and the OSD text follows its length, so field boundaries stay unambiguous
// whatever the text holds. Only the rate-control fields of the chosen mode go in, since the
// encoder reads only those.
std::string VideoLoopParams::Key() const {
    std::ostringstream k;
    const PatternParams& p = pattern;
    k << p.pattern_id << '/' << p.width << 'x' << p.height << '/' << p.pal << '/' << p.loop_frames
      << '/' << p.picture.brightness << ',' << p.picture.contrast << ',' << p.picture.saturation
      << ',' << p.picture.hue << "/m";
    for (const auto& m : p.masks)
        k << m.left << ',' << m.top << ',' << m.right << ',' << m.bottom << ';';
    k << "/o" << p.osd_text_on << ',' << p.osd_x << ',' << p.osd_y << ',' << p.osd_text.size()
      << ':' << p.osd_text << "/f" << fps << "/r" << static_cast<int>(mode);
    if (mode == BitrateMode::kByRate) {
        k << ',' << bitrate_kbps << ',' << peak_kbps;
    } else {
        k << ',' << quant_i << ',' << quant_p << ',' << quant_b;
    }
    k << "/g" << gop << ',' << b_frames;
    return k.str();
}

// Looks at the NAL units in order and decides on the first coded slice (type 1 or 5); other units,
// such as parameter sets, are skipped.
uint8_t AccessUnitKind(std::span<const uint8_t> unit) {
    for (const NalUnit& nal : SplitAnnexB(unit)) {
        if (nal.end <= nal.begin) continue;
        const int type = unit[nal.begin] & 0x1F;
        if (type != 1 && type != 5) continue;
        // At most 16 RBSP bytes: the two ue(v) fields read here take at most 63 bits each, 126 in
        // all, so the cut never shortens them.
        std::vector<uint8_t> rbsp;
        int zeros = 0;
        // Starts after the one-byte NAL header.
        for (size_t i = nal.begin + 1; i < nal.end && rbsp.size() < 16; ++i) {
            // 00 00 03 is emulation prevention: the 03 is dropped and the zero run starts over.
            if (zeros >= 2 && unit[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = unit[i] == 0 ? zeros + 1 : 0;
            rbsp.push_back(unit[i]);
        }
        BitReader reader(std::move(rbsp));
        uint32_t first_mb = 0;
        uint32_t slice_type = 0;
        // An unreadable first slice gives 0xFF at once; later slices are not tried.
        if (!reader.Ue(first_mb) || !reader.Ue(slice_type)) return 0xFF;
        // slice_type 5 to 9 mean the same kinds as 0 to 4; SP (3) counts as P, while I (2) and SI
        // (4) fall to the default.
        switch (slice_type % 5) {
            case 0:
            case 3:
                return kVideoKindP;
            case 1:
                return kVideoKindB;
            default:
                return kVideoKindI;
        }
    }
    return 0xFF;
}

std::shared_ptr<const VideoLoop> EncodeVideoLoop(const VideoLoopParams& params, std::string& error,
                                                 const std::atomic<bool>* cancel) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        error = "the libx264 encoder is not available in libavcodec";
        return nullptr;
    }
    const TestPattern pattern(params.pattern);
    // A gop below 1 is treated as 1, making every picture a key frame.
    const int gop = std::max(params.gop, 1);
    const int loop_frames = pattern.LoopFrames();
    // The loop must end where a GOP ends, so that its first picture, a key frame, follows its last
    // one.
    if (loop_frames % gop != 0) {
        error = "the loop is not a whole number of GOPs";
        return nullptr;
    }
    // About a second of warm-up lets the rate control settle before the frames that are kept.
    const int warm_gops =
        params.mode == BitrateMode::kByRate ? std::max(1, (params.fps + gop - 1) / gop) : 0;
    // Rounds fps up to whole GOPs, at least one; constant quantisers have no rate control to
    // settle, so they get none. Example: fps 30 and gop 12 give 3 GOPs, 36 dropped frames.
    const int warm_frames = warm_gops * gop;

    std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        error = "out of memory";
        return nullptr;
    }
    ctx->width = pattern.Width();
    ctx->height = pattern.Height();
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, params.fps};
    ctx->framerate = AVRational{params.fps, 1};
    ctx->gop_size = gop;
    ctx->keyint_min = gop;
    // B-frames need a GOP longer than one picture; with gop 1 every picture is I.
    ctx->max_b_frames = gop > 1 ? params.b_frames : 0;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    std::ostringstream x264;
    x264 << "keyint=" << gop << ":min-keyint=" << gop
         << ":scenecut=0:open-gop=0:repeat-headers=1:annexb=1:log=-1";
    if (params.mode == BitrateMode::kByRate) {
        ctx->bit_rate = static_cast<int64_t>(params.bitrate_kbps) * 1000;
        ctx->rc_max_rate = static_cast<int64_t>(params.peak_kbps) * 1000;
        // The VBV buffer holds one second at the peak rate.
        ctx->rc_buffer_size = static_cast<int>(params.peak_kbps * 1000);
    } else {
        // Constant quantisers: P at quant_p, I and B at their distance from it.
        av_opt_set_int(ctx->priv_data, "qp", params.quant_p, 0);
        // Six QP steps double the quantiser step, so a QP distance d becomes the factor 2^(d/6).
        // Example: quant_i 26 and quant_p 28 give 2^(-1/3), about 0.79; quant_b 30 gives 2^(1/3),
        // about 1.26.
        ctx->i_quant_factor =
            static_cast<float>(std::pow(2.0, (params.quant_i - params.quant_p) / 6.0));
        ctx->b_quant_factor =
            static_cast<float>(std::pow(2.0, (params.quant_b - params.quant_p) / 6.0));
    }
    av_opt_set(ctx->priv_data, "x264-params", x264.str().c_str(), 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        error = "the H.264 encoder refused its settings";
        return nullptr;
    }

    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!frame || !packet) {
        error = "out of memory";
        return nullptr;
    }
    // One frame buffer is allocated here and reused for every picture.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = pattern.Width();
    frame->height = pattern.Height();
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        error = "out of memory";
        return nullptr;
    }

    auto loop = std::make_shared<VideoLoop>();
    loop->gop = gop;
    int64_t received = 0;
    bool failed = false;
    // Takes every packet the encoder has ready: EAGAIN means it needs more input and EOF means the
    // flush is complete. Any other error sets failed, which stops the feed loop.
    auto drain = [&]() {
        while (true) {
            const int r = avcodec_receive_packet(ctx.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) {
                failed = true;
                return;
            }
            // The first warm_frames packets are dropped. The warm-up is whole closed GOPs and
            // packets come in decoding order, so the first kept packet starts the loop's first
            // GOP.
            if (received++ >= warm_frames) {
                const std::span<const uint8_t> data(packet->data,
                                                    static_cast<size_t>(packet->size));
                AccessUnit unit;
                // offset is where this unit begins in loop->bytes; each kept NAL gets a four-byte
                // start code, whatever length its original start code had.
                unit.offset = loop->bytes.size();
                for (const NalUnit& nal : SplitAnnexB(data)) {
                    // Type 6 is SEI; those units and empty ones are left out.
                    if (nal.end <= nal.begin || (data[nal.begin] & 0x1F) == 6) continue;
                    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
                    loop->bytes.insert(loop->bytes.end(), kStartCode, kStartCode + 4);
                    loop->bytes.insert(loop->bytes.end(), data.begin() + nal.begin,
                                       data.begin() + nal.end);
                }
                unit.size = loop->bytes.size() - unit.offset;
                unit.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                // The kind is read from the rewritten bytes, the same bytes ParseLoopFile later
                // reads it from.
                unit.kind = AccessUnitKind(
                    std::span<const uint8_t>(loop->bytes.data() + unit.offset, unit.size));
                loop->units.push_back(unit);
            }
            // Unref resets the packet for the next receive, for dropped warm-up packets as well.
            av_packet_unref(packet.get());
        }
    };
    // Pattern frame i is rendered for each warm-up frame and then each loop frame, in that order,
    // with pts i.
    for (int i = 0; i < warm_frames + loop_frames && !failed; ++i) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            error = kEncodeCancelled;
            return nullptr;
        }
        // The encoder may still hold a reference to the buffer; this gives the frame a buffer of
        // its own before it is drawn on.
        if (av_frame_make_writable(frame.get()) < 0) {
            failed = true;
            break;
        }
        pattern.RenderI420(i, frame->data[0], frame->linesize[0], frame->data[1], frame->data[2],
                           frame->linesize[1]);
        frame->pts = i;
        // Every GOP start is requested as I, which forced-idr turns into an IDR; other pictures
        // are left to the encoder.
        frame->pict_type = i % gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0) failed = true;
        drain();
    }
    // A null frame flushes the encoder, so delayed pictures, such as those held back for B-frames,
    // are drained.
    if (!failed && avcodec_send_frame(ctx.get(), nullptr) >= 0) drain();
    if (failed) {
        error = "the H.264 encoder failed";
        return nullptr;
    }
    // A fresh encode is checked as strictly as a loop read from a file.
    if (!CheckLoop(*loop, params, error)) return nullptr;
    return loop;
}

// Serves both fresh encodes and parsed files. Checks the count first, then each unit's bounds, key
// flag and kind by its GOP position.
bool CheckLoop(const VideoLoop& loop, const VideoLoopParams& params, std::string& error) {
    const int gop = std::max(params.gop, 1);
    // The expected count comes from the params rather than from the loop, so a loop with a
    // different number of pictures is rejected.
    const int loop_frames = std::max(params.pattern.loop_frames, 1);
    if (loop.gop != gop || static_cast<int>(loop.units.size()) != loop_frames) {
        error = "the H.264 encoder produced an unexpected number of pictures";
        return false;
    }
    for (size_t i = 0; i < loop.units.size(); ++i) {
        const AccessUnit& unit = loop.units[i];
        // Compares size with the bytes left after offset, so offset + size is never computed and
        // cannot overflow.
        if (unit.offset > loop.bytes.size() || unit.size > loop.bytes.size() - unit.offset) {
            error = "an access unit lies outside the loop's bytes";
            return false;
        }
        const bool gop_start = i % static_cast<size_t>(gop) == 0;
        if (unit.key != gop_start || unit.kind == 0xFF || (gop_start && unit.kind != kVideoKindI)) {
            error = "the H.264 encoder did not keep the GOP structure";
            return false;
        }
    }
    return true;
}

}  // namespace cardsim::media
