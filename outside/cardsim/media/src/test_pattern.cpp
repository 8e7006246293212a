// The test pattern: background built once with the picture settings applied, box and overlays
// drawn per picture.
#include "test_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "font5x7.h"

namespace cardsim::media {
namespace {

struct Yuv {
    int y;
    int u;
    int v;
};

// 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Yuv kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
// Full white: brighter than any bar or the ramp, so the box stands out.
constexpr Yuv kBox = {235, 128, 128};
// The label colours pass through the Adjuster in the constructor, so the picture settings change
// them, while kOsdInk and kMask are filled unadjusted in RenderI420.
constexpr Yuv kLabelBack = {128, 128, 128};
constexpr Yuv kLabelInk = {16, 128, 128};
constexpr Yuv kOsdInk = {235, 128, 128};
constexpr Yuv kMask = {16, 128, 128};

int Clamp(int v, int lo, int hi) {
    return std::min(std::max(v, lo), hi);
}
// Clears the low bit, so negative values round toward minus infinity: -3 gives -4, 7 gives 6.
int EvenDown(int v) {
    return v & ~1;
}

// Turns picture settings into a per-colour mapping: brightness and hue are centred on 128, and 64
// is unity gain for contrast and saturation, so the settings {128, 64, 64, 128} leave a colour
// unchanged apart from clamping.
class Adjuster {
  public:
    explicit Adjuster(const PictureAdjust& p)
        : brightness_(Clamp(p.brightness, 0, 255) - 128),
          contrast_(Clamp(p.contrast, 0, 127)),
          saturation_(Clamp(p.saturation, 0, 127)) {
        // Hue 0..255 maps to an angle from -pi up to just under pi: hue 128 gives 0, and hue 192
        // gives pi/2. The cosine and sine are kept as fixed point scaled by 1024, so hue 128 gives
        // cos_ 1024 and sin_ 0.
        double angle = (Clamp(p.hue, 0, 255) - 128) * std::numbers::pi / 128.0;
        cos_ = static_cast<int>(std::lround(std::cos(angle) * 1024));
        sin_ = static_cast<int>(std::lround(std::sin(angle) * 1024));
    }
    Yuv operator()(Yuv c) const {
        // Contrast scales luma about 128 before brightness shifts it: y 180, contrast 64,
        // brightness 128 gives 52 * 64 / 64 + 128 + 0 = 180.
        int y = (c.y - 128) * contrast_ / 64 + 128 + brightness_;
        int u = c.u - 128;
        int v = c.v - 128;
        // Rotates (u, v) by the hue angle, drops the 1024 scale, then applies saturation. Yellow
        // (44, 142) at hue 128 gives u -84 and v 14 unchanged, so ru + 128 is 44 again.
        int ru = (u * cos_ - v * sin_) / 1024 * saturation_ / 64;
        int rv = (u * sin_ + v * cos_) / 1024 * saturation_ / 64;
        // Results are forced into the studio range: 16..235 for luma and 16..240 for chroma.
        return {Clamp(y, 16, 235), Clamp(ru + 128, 16, 240), Clamp(rv + 128, 16, 240)};
    }

  private:
    int brightness_;
    int contrast_;
    int saturation_;
    int cos_;
    int sin_;
};

// Triangle wave 0 -> 1 -> 0 over one period, p in [0, 1).
double Triangle(double p) {
    // p 0 gives 0, p 0.5 gives 1, and p 0.75 gives 0.5.
    return 1.0 - std::abs(2.0 * p - 1.0);
}

// Adds the glyphs of text as dots of dot x dot pixels at (x, y) to out.
void LayoutText(const std::string& text, int x, int y, int dot, std::vector<PixelRect>& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t* cols = GlyphColumns(text[i]);
        int gx = x + static_cast<int>(i) * kGlyphAdvance * dot;
        for (int c = 0; c < kGlyphWidth; ++c) {
            for (int r = 0; r < kGlyphHeight; ++r) {
                // Bit r of glyph column c marks row r counted from the glyph's top. Each inked bit
                // becomes one dot-by-dot rectangle, and glyph i starts i advances of dot pixels to
                // the right of x.
                if (cols[c] & (1u << r)) {
                    out.push_back(
                        {gx + c * dot, y + r * dot, gx + (c + 1) * dot, y + (r + 1) * dot});
                }
            }
        }
    }
}

// The channel badge: "CH n" in dots of `dot` pixels on a grey field one dot from the top and
// right edges. The top left stays clear for the OSD lines, which applications put there.
struct Badge {
    std::string text;
    int dot = 2;
    int x = 0;  // the first glyph's top left corner
    int y = 0;
    PixelRect back;  // the grey field
};

// The dot grows with the width and stays even, at least 2: width 176 gives 2, 352 gives 4 and 704
// gives 8. Pattern 0 gets the text "CH1".
Badge BadgeOf(int pattern_id, int width) {
    Badge b;
    b.dot = std::max(2, EvenDown(width / 88));
    b.text = "CH" + std::to_string(pattern_id + 1);
    // Each glyph's advance holds a dot of spacing: the field ends one dot past the last glyph.
    const int text_width = static_cast<int>(b.text.size()) * kGlyphAdvance * b.dot;
    // Places the text so that the grey field's right edge, x + text_width, lands at width - dot,
    // one dot in from the right.
    b.x = width - b.dot - text_width;
    // The field starts at y - dot, one dot below the top, so the first glyph row sits one dot
    // further down.
    b.y = 2 * b.dot;
    b.back = {b.x - b.dot, b.y - b.dot, b.x + text_width, b.y + kGlyphLineHeight * b.dot};
    return b;
}

// Sizes below 2 become 2 and odd sizes lose one: 353 gives 352, and 0 or -5 give 2.
int PictureDimension(int v) {
    return EvenDown(std::max(v, 2));
}

// Clamps to the picture and makes every edge even so each rectangle covers whole 2 x 2 chroma
// blocks. One is added to the right and bottom before rounding down, so 9 becomes 10 while 8 stays
// 8.
PixelRect ClipEven(PixelRect r, int width, int height) {
    r.x0 = EvenDown(Clamp(r.x0, 0, width));
    r.y0 = EvenDown(Clamp(r.y0, 0, height));
    r.x1 = EvenDown(Clamp(r.x1 + 1, 0, width));
    r.y1 = EvenDown(Clamp(r.y1 + 1, 0, height));
    return r;
}

// Expects even edges inside the picture, as ClipEven and BoxAt give; the chroma rows y0/2..y1/2
// then match the luma rows exactly. An empty rectangle writes nothing.
void FillI420(const PixelRect& r, const Yuv& c, uint8_t* y, int y_stride, uint8_t* u, uint8_t* v,
              int uv_stride) {
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
    for (int row = r.y0; row < r.y1; ++row) {
        std::memset(y + row * y_stride + r.x0, c.y, r.x1 - r.x0);
    }
    for (int row = r.y0 / 2; row < r.y1 / 2; ++row) {
        std::memset(u + row * uv_stride + r.x0 / 2, c.u, (r.x1 - r.x0) / 2);
        std::memset(v + row * uv_stride + r.x0 / 2, c.v, (r.x1 - r.x0) / 2);
    }
}

}  // namespace

// Uses the same size rules and BadgeOf as the constructor, so it matches the field that is drawn.
// The clamp keeps it inside narrow pictures, where x0 could fall below 0.
PictureRect ChannelBadgeRect(int pattern_id, int width, int height) {
    const int w = PictureDimension(width), h = PictureDimension(height);
    const PixelRect r = BadgeOf(pattern_id, w).back;
    return {Clamp(r.x0, 0, w), Clamp(r.y0, 0, h), Clamp(r.x1, 0, w), Clamp(r.y1, 0, h)};
}

// Box size is a sixth of the width and a fifth of the height, even and at least 2: 352 x 288 gives
// 58 x 56.
TestPattern::TestPattern(const PatternParams& params)
    : width_(PictureDimension(params.width)),
      height_(PictureDimension(params.height)),
      loop_frames_(std::max(params.loop_frames, 1)),
      box_width_(std::max(2, EvenDown(width_ / 6))),
      box_height_(std::max(2, EvenDown(height_ / 5))) {
    // The box colour is adjusted once here and stored as bytes; each rendered picture reuses it.
    const Adjuster adjust(params.picture);
    const Yuv box = adjust(kBox);
    box_y_ = static_cast<uint8_t>(box.y);
    box_u_ = static_cast<uint8_t>(box.u);
    box_v_ = static_cast<uint8_t>(box.v);

    const int cw = width_ / 2;
    const int ch = height_ / 2;
    bg_y_.resize(static_cast<size_t>(width_) * height_);
    bg_u_.resize(static_cast<size_t>(cw) * ch);
    bg_v_.resize(bg_u_.size());

    // Bars over the top three quarters, a ramp below; the bar order turns with the pattern.
    const int bars_end = EvenDown(height_ * 3 / 4);
    // Makes the rotation non-negative for any id: -1 gives 7 and 9 gives 1.
    const int rotate = ((params.pattern_id % 8) + 8) % 8;
    auto colour_at = [&](int x, int y) -> Yuv {
        // x * 8 / width_ splits the width into eight bars: at width 352, column 44 is bar 1 before
        // rotation.
        if (y < bars_end) return kBars[(x * 8 / width_ + rotate) % 8];
        // The ramp runs from 16 at x 0 to 200 at the last column: at width 352, x 351 gives 16 +
        // 351 * 184 / 351 = 200.
        int g = 16 + x * (200 - 16) / std::max(width_ - 1, 1);
        return {g, 128, 128};
    };
    const Badge badge = BadgeOf(params.pattern_id, width_);
    std::vector<PixelRect> label;
    LayoutText(badge.text, badge.x, badge.y, badge.dot, label);
    const PixelRect& label_back = badge.back;
    auto inside = [](const PixelRect& r, int x, int y) {
        return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
    };
    // Outside the label a colour depends on the column and the band (bars or ramp) alone: each
    // band's rows are made once and copied down. Chroma comes from each 2 x 2 block's top left.
    for (int band = 0; band < 2; ++band) {
        const int y0 = band == 0 ? 0 : bars_end;
        const int y1 = band == 0 ? bars_end : height_;
        // With height 2, bars_end is EvenDown(1) = 0, so the bars band is empty and only the ramp
        // is built.
        if (y0 >= y1) continue;
        std::vector<uint8_t> luma(static_cast<size_t>(width_));
        std::vector<uint8_t> row_u(static_cast<size_t>(cw));
        std::vector<uint8_t> row_v(static_cast<size_t>(cw));
        for (int x = 0; x < width_; ++x) luma[x] = static_cast<uint8_t>(adjust(colour_at(x, y0)).y);
        for (int x = 0; x < width_; x += 2) {
            const Yuv c = adjust(colour_at(x, y0));
            row_u[x / 2] = static_cast<uint8_t>(c.u);
            row_v[x / 2] = static_cast<uint8_t>(c.v);
        }
        for (int y = y0; y < y1; ++y)
            std::memcpy(&bg_y_[static_cast<size_t>(y) * width_], luma.data(), luma.size());
        // bars_end is even, so the band boundary falls exactly between two chroma rows.
        for (int y = y0 / 2; y < y1 / 2; ++y) {
            std::memcpy(&bg_u_[static_cast<size_t>(y) * cw], row_u.data(), row_u.size());
            std::memcpy(&bg_v_[static_cast<size_t>(y) * cw], row_v.data(), row_v.size());
        }
    }
    // The label's blocks: its background and ink, the block's colour for the label's pixels.
    for (int y = std::max(label_back.y0, 0); y < std::min(label_back.y1, height_); y += 2) {
        for (int x = std::max(label_back.x0, 0); x < std::min(label_back.x1, width_); x += 2) {
            Yuv c = kLabelBack;
            for (const auto& d : label) {
                // The glyph dots are dot pixels wide with an even dot, so a dot covers whole
                // blocks and testing one pixel per block is enough.
                if (inside(d, x, y)) c = kLabelInk;
            }
            c = adjust(c);
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // Pixels of a block outside the field keep the pattern's luma.
                    Yuv p =
                        inside(label_back, x + dx, y + dy) ? c : adjust(colour_at(x + dx, y + dy));
                    bg_y_[static_cast<size_t>(y + dy) * width_ + x + dx] =
                        static_cast<uint8_t>(p.y);
                }
            }
            bg_u_[static_cast<size_t>(y / 2) * cw + x / 2] = static_cast<uint8_t>(c.u);
            bg_v_[static_cast<size_t>(y / 2) * cw + x / 2] = static_cast<uint8_t>(c.v);
        }
    }

    // The preview background: each row's chroma from the I420 chroma row above it.
    bg_uyvy_.resize(static_cast<size_t>(width_) * height_ * 2);
    // UYVY packs each pixel pair as U Y0 V Y1. Rows 2k and 2k+1 both use chroma row k, matching
    // the I420 planes.
    for (int y = 0; y < height_; ++y) {
        uint8_t* out = &bg_uyvy_[static_cast<size_t>(y) * width_ * 2];
        for (int x = 0; x < width_; x += 2) {
            out[x * 2 + 0] = bg_u_[static_cast<size_t>(y / 2) * cw + x / 2];
            out[x * 2 + 1] = bg_y_[static_cast<size_t>(y) * width_ + x];
            out[x * 2 + 2] = bg_v_[static_cast<size_t>(y / 2) * cw + x / 2];
            out[x * 2 + 3] = bg_y_[static_cast<size_t>(y) * width_ + x + 1];
        }
    }

    // Overlays are given in the DSP's 704-wide coordinates.
    const int full_height = params.pal ? 576 : 480;
    // Scales from 704-wide coordinates in 64 bits so the product cannot overflow: width 352 turns
    // 100 into 50. sy does the same against 576 lines (PAL) or 480.
    auto sx = [&](int v) { return static_cast<int>(static_cast<int64_t>(v) * width_ / 704); };
    auto sy = [&](int v) {
        return static_cast<int>(static_cast<int64_t>(v) * height_ / full_height);
    };
    // Masks are clipped, even-aligned, and dropped when empty, so RenderI420 fills them without
    // further checks.
    for (const auto& m : params.masks) {
        PixelRect r = ClipEven({sx(m.left), sy(m.top), sx(m.right), sy(m.bottom)}, width_, height_);
        if (r.x1 > r.x0 && r.y1 > r.y0) masks_.push_back(r);
    }
    if (params.osd_text_on && !params.osd_text.empty()) {
        // The OSD dot is half the badge's scale: width 352 gives 2 and 704 gives 4.
        const int osd_dot = std::max(2, EvenDown(width_ / 176));
        std::vector<PixelRect> dots;
        // The origin is rounded even so the OSD dots align with chroma blocks.
        LayoutText(params.osd_text, EvenDown(sx(params.osd_x)), EvenDown(sy(params.osd_y)), osd_dot,
                   dots);
        for (const auto& d : dots) {
            // One is taken off the exclusive edges because ClipEven adds it back, so even dot
            // edges stay as they are: 6 becomes 5, then 6 again.
            PixelRect r = ClipEven({d.x0, d.y0, d.x1 - 1, d.y1 - 1}, width_, height_);
            if (r.x1 > r.x0 && r.y1 > r.y0) osd_dots_.push_back(r);
        }
    }
}

// Negative indexes wrap: -1 with a 50-picture loop gives 49. x sweeps out and back once per loop
// while y, driven by the fractional part of 2p, does so twice. With a 50-picture loop, index 25
// puts the box at the far right and at the top.
PixelRect TestPattern::BoxAt(int64_t index) const {
    int64_t i = index % loop_frames_;
    if (i < 0) i += loop_frames_;
    const double p = static_cast<double>(i) / loop_frames_;
    const double q = 2.0 * p - std::floor(2.0 * p);
    // Rounding down to even keeps the box on chroma block edges for FillI420.
    const int x = EvenDown(static_cast<int>(Triangle(p) * (width_ - box_width_)));
    const int y = EvenDown(static_cast<int>(Triangle(q) * (height_ - box_height_)));
    return {x, y, x + box_width_, y + box_height_};
}

// Bit n of row m is set when the box overlaps grid cell (m, n). The cell edges come from integer
// division, so neighbouring cells share an edge and together cover the picture without gaps.
std::array<uint32_t, kMotionRows> TestPattern::MotionAt(int64_t index) const {
    const PixelRect box = BoxAt(index);
    std::array<uint32_t, kMotionRows> rows{};
    for (int m = 0; m < kMotionRows; ++m) {
        const int cy0 = m * height_ / kMotionRows;
        const int cy1 = (m + 1) * height_ / kMotionRows;
        if (box.y1 <= cy0 || box.y0 >= cy1) continue;
        for (int n = 0; n < kMotionColumns; ++n) {
            const int cx0 = n * width_ / kMotionColumns;
            const int cx1 = (n + 1) * width_ / kMotionColumns;
            if (box.x1 <= cx0 || box.x0 >= cx1) continue;
            rows[m] |= 1u << n;
        }
    }
    return rows;
}

// Draws in this order: background, box, noise, OSD, masks. Because the OSD and masks come after
// the noise, they stay flat and the masks cover the OSD.
void TestPattern::RenderI420(int64_t index, uint8_t* y, int y_stride, uint8_t* u, uint8_t* v,
                             int uv_stride) const {
    const int cw = width_ / 2;
    for (int row = 0; row < height_; ++row) {
        std::memcpy(y + row * y_stride, &bg_y_[static_cast<size_t>(row) * width_], width_);
    }
    for (int row = 0; row < height_ / 2; ++row) {
        std::memcpy(u + row * uv_stride, &bg_u_[static_cast<size_t>(row) * cw], cw);
        std::memcpy(v + row * uv_stride, &bg_v_[static_cast<size_t>(row) * cw], cw);
    }
    FillI420(BoxAt(index), {box_y_, box_u_, box_v_}, y, y_stride, u, v, uv_stride);
    // Sensor-like noise that changes every picture, repeating with the loop: it gives the rate
    // control detail to spend bits on, as a camera picture would.
    const uint32_t frame =
        static_cast<uint32_t>(((index % loop_frames_) + loop_frames_) % loop_frames_);
    for (int row = 0; row < height_; ++row) {
        uint8_t* line = y + row * y_stride;
        // Each row seeds its own xorshift sequence from the frame and the row, and every pixel
        // advances it one step.
        uint32_t h = (frame * 0x9E3779B1u) ^ (static_cast<uint32_t>(row) * 0x85EBCA77u);
        for (int x = 0; x < width_; ++x) {
            h ^= h << 13;
            h ^= h >> 17;
            h ^= h << 5;
            // h % 9 - 4 gives an offset from -4 to +4, and the result is kept within 16..235.
            const int v = line[x] + static_cast<int>(h % 9) - 4;
            line[x] = static_cast<uint8_t>(Clamp(v, 16, 235));
        }
    }
    for (const auto& d : osd_dots_) FillI420(d, kOsdInk, y, y_stride, u, v, uv_stride);
    for (const auto& m : masks_) FillI420(m, kMask, y, y_stride, u, v, uv_stride);
}

// Copies the prebuilt background and draws the box over it, with no noise. With two_fields, row r
// goes to (r % 2) * first_field_rows + r / 2: at height 288, row 1 lands at 144 and row 2 at 1. At
// height 5, row 4 lands at 2.
void TestPattern::RenderUyvy(int64_t index, uint8_t* dst, bool two_fields) const {
    const PixelRect box = BoxAt(index);
    const size_t row_bytes = static_cast<size_t>(width_) * 2;
    const int first_field_rows = (height_ + 1) / 2;
    for (int row = 0; row < height_; ++row) {
        const int out_row = two_fields ? (row % 2) * first_field_rows + row / 2 : row;
        uint8_t* out = dst + static_cast<size_t>(out_row) * row_bytes;
        std::memcpy(out, &bg_uyvy_[static_cast<size_t>(row) * row_bytes], row_bytes);
        if (row < box.y0 || row >= box.y1) continue;
        // box.x0 is even, so each step writes one whole U Y V Y pair.
        for (int x = box.x0; x < box.x1; x += 2) {
            out[x * 2 + 0] = box_u_;
            out[x * 2 + 1] = box_y_;
            out[x * 2 + 2] = box_v_;
            out[x * 2 + 3] = box_y_;
        }
    }
}

}  // namespace cardsim::media
