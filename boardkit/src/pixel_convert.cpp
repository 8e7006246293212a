// Pixel converters. The colour conversion is defined in double precision: with u = U - 128 and
// v = V - 128, blue = Y + 1.772 u, green = Y - 0.34413 u - 0.71414 v, red = Y + 1.402 v, each
// truncated toward zero and clamped to 0..255. It is evaluated here in integers, with the same
// results bit for bit:
// - Every exact value is Y plus a multiple of 1/1000 (blue, red) or 1/100000 (green). Unless it
//   is a whole number, it lies at least 1e-5 from one, while the rounding of the double
//   evaluation stays below 1e-12; so truncating the double value gives what truncating the exact
//   value gives. The exact value is whole only for u = 0 (blue), v = 0 (red) and u = v = 0
//   (green), where the double evaluation is exact too (the products are 0).
// - Truncation toward zero and rounding down differ only between -1 and 0, which both clamp to 0.
// So each value is clamp(Y + floor(term)), the term computed exactly in integers once per pair.
// The tests compare every (Y, U, V) with the double formula.
#include "pixel_convert.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace boardkit {

namespace {

// floor(n / d) for d > 0 and n > -d * 1024.
constexpr int FloorDiv(int n, int d) {
    return (n + d * 1024) / d - 1024;
}

struct ChromaTables {
    std::array<std::int16_t, 256> blue_u;   // floor(1.772 u)
    std::array<std::int16_t, 256> red_v;    // floor(1.402 v)
    std::array<std::int32_t, 256> green_u;  // -34413 u: green's term times 100000
    std::array<std::int32_t, 256> green_v;  // -71414 v
};

constexpr ChromaTables MakeChromaTables() {
    ChromaTables t{};
    for (int i = 0; i < 256; ++i) {
        const int c = i - 128;
        t.blue_u[i] = static_cast<std::int16_t>(FloorDiv(1772 * c, 1000));
        t.red_v[i] = static_cast<std::int16_t>(FloorDiv(1402 * c, 1000));
        t.green_u[i] = -34413 * c;
        t.green_v[i] = -71414 * c;
    }
    return t;
}

constexpr ChromaTables kChroma = MakeChromaTables();

// The clamp of Y + term to 0..255, indexed by Y + term + kClampBias; Y + term lies within
// -227..480.
constexpr int kClampBias = 256;
constexpr std::array<BYTE, 768> MakeClampTable() {
    std::array<BYTE, 768> t{};
    for (int i = 0; i < 768; ++i) {
        const int value = i - kClampBias;
        t[i] = static_cast<BYTE>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    return t;
}
constexpr std::array<BYTE, 768> kClampTable = MakeClampTable();

// The terms of one U, V pair, shared by the pixels it covers, each with the clamp bias added.
struct Chroma {
    int blue;
    int green;
    int red;
};

inline Chroma ChromaOf(BYTE u, BYTE v) {
    return {kChroma.blue_u[u] + kClampBias,
            FloorDiv(kChroma.green_u[u] + kChroma.green_v[v], 100000) + kClampBias,
            kChroma.red_v[v] + kClampBias};
}

inline void StorePixel(BYTE* out, BYTE y, const Chroma& c) {
    out[0] = kClampTable[y + c.blue];
    out[1] = kClampTable[y + c.green];
    out[2] = kClampTable[y + c.red];
}

// W x H x numerator / denominator bytes, or 0 when the size is not positive, breaks a parity
// rule or exceeds the limit.
std::size_t PictureBytes(int width, int height, bool even_width, bool even_height,
                         std::uint64_t numerator, std::uint64_t denominator) {
    if (width <= 0 || height <= 0) return 0;
    if ((even_width && width % 2 != 0) || (even_height && height % 2 != 0)) return 0;
    // Both factors are below 2^31, so the products stay below 2^64.
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // The RGB24 picture is the largest buffer of every conversion; refuse sizes whose RGB24
    // picture would not fit, so that every buffer of an accepted size fits.
    if (pixels * 3 > kMaxPictureBytes) return 0;
    return static_cast<std::size_t>(pixels * numerator / denominator);
}

}  // namespace

std::size_t UyvyPictureBytes(int width, int height) {
    return PictureBytes(width, height, true, false, 2, 1);
}

std::size_t FieldsPictureBytes(int width, int height) {
    return PictureBytes(width, height, true, true, 2, 1);
}

std::size_t I420PictureBytes(int width, int height) {
    return PictureBytes(width, height, true, true, 3, 2);
}

std::size_t Rgb24PictureBytes(int width, int height) {
    return PictureBytes(width, height, false, false, 3, 1);
}

Bgr YuvToBgr(BYTE y, BYTE u, BYTE v) {
    BYTE out[3];
    StorePixel(out, y, ChromaOf(u, v));
    return {out[0], out[1], out[2]};
}

bool ConvertUYVYToRGB24(int width, int height, BYTE* rgb, const BYTE* uyvy) {
    const std::size_t in_bytes = UyvyPictureBytes(width, height);
    if (in_bytes == 0 || !rgb || !uyvy) return false;
    // Rows have no padding, so the picture is one run of pixel pairs.
    const std::size_t pairs = in_bytes / 4;
    const BYTE* in = uyvy;
    BYTE* out = rgb;
    for (std::size_t i = 0; i < pairs; ++i, in += 4, out += 6) {
        const Chroma c = ChromaOf(in[0], in[2]);
        StorePixel(out, in[1], c);
        StorePixel(out + 3, in[3], c);
    }
    return true;
}

bool ConvertI420ToRGB24(BYTE* rgb, int width, const BYTE* i420, int height) {
    if (I420PictureBytes(width, height) == 0 || !rgb || !i420) return false;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const BYTE* y_plane = i420;
    const BYTE* u_plane = i420 + w * h;
    const BYTE* v_plane = i420 + w * h * 5 / 4;
    const std::size_t half_w = w / 2;
    for (std::size_t j = 0; j < h / 2; ++j) {
        const BYTE* y_top = y_plane + 2 * j * w;
        const BYTE* y_bottom = y_top + w;
        const BYTE* u_row = u_plane + j * half_w;
        const BYTE* v_row = v_plane + j * half_w;
        BYTE* out_top = rgb + 2 * j * w * 3;
        BYTE* out_bottom = out_top + w * 3;
        for (std::size_t k = 0; k < half_w; ++k) {
            const Chroma c = ChromaOf(u_row[k], v_row[k]);
            StorePixel(out_top + 6 * k, y_top[2 * k], c);
            StorePixel(out_top + 6 * k + 3, y_top[2 * k + 1], c);
            StorePixel(out_bottom + 6 * k, y_bottom[2 * k], c);
            StorePixel(out_bottom + 6 * k + 3, y_bottom[2 * k + 1], c);
        }
    }
    return true;
}

bool ConvertI420ToUYVY(int height, BYTE* uyvy, const BYTE* i420, int width) {
    if (I420PictureBytes(width, height) == 0 || !uyvy || !i420) return false;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const BYTE* y_plane = i420;
    const BYTE* u_plane = i420 + w * h;
    const BYTE* v_plane = i420 + w * h * 5 / 4;
    const std::size_t half_w = w / 2;
    // Each output line is written whole: its Y samples in the odd bytes, the chroma row j that
    // covers lines 2j and 2j + 1 in the even bytes.
    for (std::size_t row = 0; row < h; ++row) {
        const BYTE* y_row = y_plane + row * w;
        const BYTE* u_row = u_plane + (row / 2) * half_w;
        const BYTE* v_row = v_plane + (row / 2) * half_w;
        BYTE* out = uyvy + row * w * 2;
        for (std::size_t k = 0; k < half_w; ++k, out += 4) {
            out[0] = u_row[k];
            out[1] = y_row[2 * k];
            out[2] = v_row[k];
            out[3] = y_row[2 * k + 1];
        }
    }
    return true;
}

bool WeaveFields(int width, int height, const BYTE* fields, BYTE* frame) {
    if (FieldsPictureBytes(width, height) == 0 || !fields || !frame) return false;
    const std::size_t line = static_cast<std::size_t>(width) * 2;
    const std::size_t half_h = static_cast<std::size_t>(height) / 2;
    const BYTE* second_field = fields + line * half_h;
    for (std::size_t r = 0; r < half_h; ++r) {
        std::memcpy(frame + 2 * r * line, fields + r * line, line);
        std::memcpy(frame + (2 * r + 1) * line, second_field + r * line, line);
    }
    return true;
}

}  // namespace boardkit
