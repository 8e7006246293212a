// Texel rows to ARGB.
#include "texel_rows.h"

#include "hooks_internal.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZKV_D3D9_AVX2 1
#endif

namespace platform::d3d9detail {

namespace {

// The terms of YuvToXrgb by sample value, its rounding constant folded into one term of each
// channel; a channel is (luma + terms) >> 16, clamped to 0..255.
struct YuvTerms {
    std::int32_t luma[256];
    std::int32_t red_v[256];
    std::int32_t green_u[256];
    std::int32_t green_v[256];
    std::int32_t blue_u[256];
};

const YuvTerms& Terms() {
    static const YuvTerms terms = [] {
        YuvTerms t{};
        for (int i = 0; i < 256; ++i) {
            t.luma[i] = (i - 16) * 76309;
            t.red_v[i] = 104597 * (i - 128) + 32768;
            t.green_u[i] = -25675 * (i - 128);
            t.green_v[i] = -53279 * (i - 128) + 32768;
            t.blue_u[i] = 132201 * (i - 128) + 32768;
        }
        return t;
    }();
    return terms;
}

inline std::uint32_t Clamp8(std::int32_t value) {
    value >>= 16;
    return static_cast<std::uint32_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

inline std::uint32_t YuvPixel(std::int32_t luma, std::int32_t red, std::int32_t green,
                              std::int32_t blue) {
    return 0xFF000000u | Clamp8(luma + red) << 16 | Clamp8(luma + green) << 8 | Clamp8(luma + blue);
}

// Pairs [first_pair, first_pair + pairs) of a packed 4:2:2 row; the byte offsets of the two
// luma samples and the two chroma samples within a pair are template arguments.
template <int kY0, int kY1, int kU, int kV>
void ConvertPairs(const std::uint8_t* row, int first_pair, int pairs, std::uint32_t* out) {
    const YuvTerms& t = Terms();
    const std::uint8_t* in = row + static_cast<std::size_t>(first_pair) * 4;
    for (int i = 0; i < pairs; ++i, in += 4, out += 2) {
        const int u = in[kU], v = in[kV];
        const std::int32_t red = t.red_v[v];
        const std::int32_t green = t.green_u[u] + t.green_v[v];
        const std::int32_t blue = t.blue_u[u];
        out[0] = YuvPixel(t.luma[in[kY0]], red, green, blue);
        out[1] = YuvPixel(t.luma[in[kY1]], red, green, blue);
    }
}

#ifdef ZKV_D3D9_AVX2
// Two 16-bit words in one 32-bit lane, low first.
constexpr int Words(int low, int high) {
    return static_cast<int>(static_cast<std::uint16_t>(low) |
                            static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16);
}

// The same conversion eight texels (four pairs) at a time. With Y' = Y - 16, d = U - 128 and
// e = V - 128, each channel's 32-bit sum splits exactly into 65536 times a small term plus a
// remainder of 16-bit products, so that the channel is small + ((remainder + 32768) >> 16):
//   red:   76309 Y' + 104597 e            = 65536 (Y' + 2e) + (10773 Y' - 26475 e)
//   green: 76309 Y' - 25675 d - 53279 e   = 65536 (Y' - e)  + (10773 Y' - 25675 d + 12257 e)
//   blue:  76309 Y' + 132201 d            = 65536 (Y' + 2d) + (10773 Y' + 1129 d)
// and every product is a multiply-add of 16-bit words; the packs clamp to 0..255.
template <int kY0, int kY1, int kU, int kV>
__attribute__((target("avx2"))) int ConvertPairsAvx2(const std::uint8_t* row, int first_pair,
                                                     int pairs, std::uint32_t* out) {
    // Each 128-bit half takes four texels (two pairs) of the 16 bytes, as words: the texel's
    // luma then its U (yu) or V (yv).
    constexpr int z = -1;  // a zero byte
    const __m256i yu_order = _mm256_setr_epi8(kY0, z, kU, z, kY1, z, kU, z, kY0 + 4, z, kU + 4, z,
                                              kY1 + 4, z, kU + 4, z,  //
                                              kY0 + 8, z, kU + 8, z, kY1 + 8, z, kU + 8, z,
                                              kY0 + 12, z, kU + 12, z, kY1 + 12, z, kU + 12, z);
    const __m256i yv_order = _mm256_setr_epi8(kY0, z, kV, z, kY1, z, kV, z, kY0 + 4, z, kV + 4, z,
                                              kY1 + 4, z, kV + 4, z,  //
                                              kY0 + 8, z, kV + 8, z, kY1 + 8, z, kV + 8, z,
                                              kY0 + 12, z, kV + 12, z, kY1 + 12, z, kV + 12, z);
    const __m256i bgra_order =
        _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                         13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i bias = _mm256_set1_epi32(Words(16, 128));
    const __m256i red_base = _mm256_set1_epi32(Words(1, 2)),
                  red_rest = _mm256_set1_epi32(Words(10773, -26475));
    const __m256i green_base = _mm256_set1_epi32(Words(1, -1)),
                  green_u = _mm256_set1_epi32(Words(10773, -25675));
    const __m256i green_v = _mm256_set1_epi32(Words(0, 12257));
    const __m256i blue_base = _mm256_set1_epi32(Words(1, 2)),
                  blue_rest = _mm256_set1_epi32(Words(10773, 1129));
    const __m256i round = _mm256_set1_epi32(32768), opaque = _mm256_set1_epi32(255);
    const std::uint8_t* in = row + static_cast<std::size_t>(first_pair) * 4;
    int done = 0;
    for (; done + 4 <= pairs; done += 4, in += 16, out += 8) {
        const __m256i bytes =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
        const __m256i yu = _mm256_sub_epi16(_mm256_shuffle_epi8(bytes, yu_order), bias);
        const __m256i yv = _mm256_sub_epi16(_mm256_shuffle_epi8(bytes, yv_order), bias);
        const __m256i r = _mm256_add_epi32(
            _mm256_madd_epi16(yv, red_base),
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yv, red_rest), round), 16));
        const __m256i g = _mm256_add_epi32(
            _mm256_madd_epi16(yv, green_base),
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(yu, green_u),
                                                                _mm256_madd_epi16(yv, green_v)),
                                               round),
                              16));
        const __m256i b = _mm256_add_epi32(
            _mm256_madd_epi16(yu, blue_base),
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yu, blue_rest), round), 16));
        // Per half: B0..B3 G0..G3 R0..R3 A0..A3, clamped, then interleaved per texel.
        const __m256i planar =
            _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, opaque));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_shuffle_epi8(planar, bgra_order));
    }
    return done;
}

bool HaveAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

// Pairs through the vector conversion where the processor has it, the rest through the tables.
template <int kY0, int kY1, int kU, int kV>
void ConvertRun(const std::uint8_t* row, int first_pair, int pairs, std::uint32_t* out) {
    int done = 0;
#ifdef ZKV_D3D9_AVX2
    if (HaveAvx2() && VectorCodeEnabled())
        done = ConvertPairsAvx2<kY0, kY1, kU, kV>(row, first_pair, pairs, out);
#endif
    ConvertPairs<kY0, kY1, kU, kV>(row, first_pair + done, pairs - done, out + 2 * done);
}

}  // namespace

void ConvertTexelRow(const TextureView& texture, int y, int first, int count, std::uint32_t* out) {
    if (count <= 0) return;
    const std::uint8_t* row = texture.bits + static_cast<std::size_t>(y) * texture.pitch;
    switch (texture.format) {
        case D3DFMT_UYVY:
        case D3DFMT_YUY2: {
            int x = first;
            const int end = first + count;
            if (x & 1) *out++ = TexelAt(texture, x++, y);  // starts on a pair's second texel
            const int pairs = (end - x) / 2;
            if (texture.format == D3DFMT_UYVY)
                ConvertRun<1, 3, 0, 2>(row, x / 2, pairs, out);
            else
                ConvertRun<0, 2, 1, 3>(row, x / 2, pairs, out);
            out += 2 * pairs;
            x += 2 * pairs;
            if (x < end) *out = TexelAt(texture, x, y);
            return;
        }
        case D3DFMT_A8R8G8B8:
            std::memcpy(out, row + static_cast<std::size_t>(first) * 4,
                        static_cast<std::size_t>(count) * 4);
            return;
        default: {  // X8R8G8B8
            const std::uint8_t* in = row + static_cast<std::size_t>(first) * 4;
            for (int i = 0; i < count; ++i, in += 4) {
                std::uint32_t texel;
                std::memcpy(&texel, in, 4);
                out[i] = 0xFF000000u | texel;
            }
            return;
        }
    }
}

}  // namespace platform::d3d9detail
