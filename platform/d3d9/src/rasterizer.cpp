// Software rasterization of the device's primitives.
#include "rasterizer.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "pixel_ops.h"

namespace platform::d3d9detail {

namespace {

int Clamp255(int value) {
    return std::clamp(value, 0, 255);
}

}  // namespace

// A no-op when the target has no lazy rows or row y is not pending. Otherwise the row is filled
// with its pending colour and its flag cleared, so a second call does nothing.
void StoreColorRow(const Target& target, int y) {
    LazyRows* lazy = target.lazy;
    if (!lazy || !lazy->color_pending[y]) return;
    std::uint32_t* row = target.color + static_cast<std::size_t>(y) * target.width;
    std::fill(row, row + target.width, lazy->color[y]);
    lazy->color_pending[y] = 0;
}

void StoreDepthRow(const Target& target, int y) {
    LazyRows* lazy = target.lazy;
    if (!lazy || !lazy->depth_pending[y]) return;
    if (target.depth) {
        float* row = target.depth + static_cast<std::size_t>(y) * target.width;
        std::fill(row, row + target.width, lazy->depth[y]);
    }
    // The flag is cleared even when the target has no depth buffer, so a pending depth there is
    // simply dropped.
    lazy->depth_pending[y] = 0;
}

void StoreRows(const Target& target) {
    if (!target.lazy) return;
    for (int y = 0; y < target.height; ++y) {
        StoreColorRow(target, y);
        StoreDepthRow(target, y);
    }
}

void Shade(const Target& target, const DrawState& state, int x, int y, float z,
           std::uint32_t argb) {
    const std::size_t index = static_cast<std::size_t>(y) * target.width + x;
    // The depth test runs only with z_test on and a depth buffer present. A failed test leaves
    // both colour and depth untouched, and depth is written only for a passing pixel with z_write
    // on.
    if (state.z_test && target.depth) {
        if (!DepthPasses(state.z_func, z, target.depth[index])) return;
        if (state.z_write) target.depth[index] = z;
    }
    // Without blending the source alpha is dropped: 0x80FF0000 is stored as 0x00FF0000.
    target.color[index] = state.blend
                              ? Blend(argb, target.color[index], state.src_blend, state.dest_blend)
                              : argb & 0x00FFFFFFu;
}

namespace {

// Interpolates all four channels, alpha included, in double. Each result is rounded and clamped to
// 0..255 so that floating error cannot carry it past the ends.
std::uint32_t LerpColor(const Vertex& a, const Vertex& b, const Vertex& c, double la, double lb,
                        double lc) {
    std::uint32_t out[4];
    for (int i = 0; i < 4; ++i) {
        const int shift = 24 - 8 * i;
        const double value = la * Channel(a.diffuse, shift) + lb * Channel(b.diffuse, shift) +
                             lc * Channel(c.diffuse, shift);
        out[i] = static_cast<std::uint32_t>(Clamp255(static_cast<int>(std::lround(value))));
    }
    return Pack(out[0], out[1], out[2], out[3]);
}

// Twice the signed area of (a, b, p). With y down, a point below a rightward edge gives a positive
// value: a=(0,0), b=(1,0), p=(0,1) gives 1.
double Edge(const Vertex& a, const Vertex& b, double px, double py) {
    return (static_cast<double>(b.x) - a.x) * (py - a.y) -
           (static_cast<double>(b.y) - a.y) * (px - a.x);
}

// With the triangle wound clockwise on screen (y down), an edge is top when it runs right along
// a horizontal line and left when it runs upward.
bool TopLeft(const Vertex& from, const Vertex& to) {
    const double dx = static_cast<double>(to.x) - from.x;
    const double dy = static_cast<double>(to.y) - from.y;
    return (dy == 0 && dx > 0) || dy < 0;
}

// A pixel centre exactly on an edge belongs to the triangle only when that edge is top or left, so
// two triangles sharing an edge draw its pixels once.
bool Inside(double w, bool top_left) {
    return w > 0 || (w == 0 && top_left);
}

}  // namespace

std::uint32_t YuvToXrgb(int y, int u, int v) {
    // BT.601, studio range: Y 16..235, Cb and Cr 16..240 around 128; 16-bit fixed point.
    const int c = (y - 16) * 76309;
    const int d = u - 128;
    const int e = v - 128;
    const int r = Clamp255((c + 104597 * e + 32768) >> 16);
    const int g = Clamp255((c - 25675 * d - 53279 * e + 32768) >> 16);
    const int b = Clamp255((c + 132201 * d + 32768) >> 16);
    return Pack(0, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(g),
                static_cast<std::uint32_t>(b));
}

int TexelIndex(float coord, int size) {
    // Non-finite coordinates pick texel 0. Otherwise the index is the floor of coord times size,
    // wrapped into 0..size-1: coord -0.25 on 4 texels gives -1, fmod keeps -1, and adding 4 gives
    // 3. Coord 1.0 gives 4, which wraps to 0.
    if (!std::isfinite(coord)) return 0;
    const double scaled = std::floor(static_cast<double>(coord) * size);
    if (scaled >= 0 && scaled < size) return static_cast<int>(scaled);  // what fmod gives there
    long index = static_cast<long>(std::fmod(scaled, static_cast<double>(size)));
    if (index < 0) index += size;
    return static_cast<int>(index);
}

std::uint32_t TexelAt(const TextureView& texture, int x, int y) {
    const std::uint8_t* row = texture.bits + static_cast<std::size_t>(y) * texture.pitch;
    switch (texture.format) {
        case D3DFMT_UYVY:
        case D3DFMT_YUY2: {
            // Two pixels share four bytes, and x & 1 picks the luma. UYVY orders them U Y0 V Y1
            // and YUY2 orders them Y0 U Y1 V. For example, x=3 reads pair 1 (bytes 4..7), with
            // luma at byte 3 of the pair under UYVY.
            const std::uint8_t* pair = row + static_cast<std::size_t>(x / 2) * 4;
            const bool uyvy = texture.format == D3DFMT_UYVY;
            const int luma = uyvy ? pair[1 + 2 * (x & 1)] : pair[2 * (x & 1)];
            const int cb = uyvy ? pair[0] : pair[1];
            const int cr = uyvy ? pair[2] : pair[3];
            return 0xFF000000u | YuvToXrgb(luma, cb, cr);
        }
        case D3DFMT_A8R8G8B8: {
            std::uint32_t texel;
            // The bytes are copied into the integer rather than read through a cast pointer, so
            // row alignment does not matter; they are taken in the host's byte order.
            std::copy_n(row + static_cast<std::size_t>(x) * 4, 4,
                        reinterpret_cast<std::uint8_t*>(&texel));
            return texel;
        }
        default: {  // X8R8G8B8
            std::uint32_t texel;
            std::copy_n(row + static_cast<std::size_t>(x) * 4, 4,
                        reinterpret_cast<std::uint8_t*>(&texel));
            return 0xFF000000u | texel;
        }
    }
}

std::uint32_t SampleTexel(const TextureView& texture, float u, float v) {
    // A texture with no bits or no area samples as opaque black, which Modulate turns into black
    // carrying the diffuse alpha.
    if (!texture.bits || texture.width <= 0 || texture.height <= 0) return 0xFF000000u;
    return TexelAt(texture, TexelIndex(u, texture.width), TexelIndex(v, texture.height));
}

namespace {

// Visits the pixels of triangle (a, b0, c0) in rows [first_row, last_row] in drawing order, with
// the triangle wound clockwise and the pixel's barycentric weights: visit(x, y, a, b, c, la, lb,
// lc).
template <typename Visit>
void WalkTriangle(const Target& target, DWORD cull, const Vertex& a, const Vertex& b0,
                  const Vertex& c0, int first_row, int last_row, Visit visit) {
    // Twice the signed area. NaN fails the test as well as zero, so a degenerate triangle, or one
    // whose area is NaN, draws nothing.
    double area = Edge(a, b0, c0.x, c0.y);
    if (!(std::fabs(area) > 0)) return;  // degenerate or not a number
    const bool clockwise = area > 0;
    // An area above zero means clockwise on screen. D3DCULL_CCW drops counter-clockwise triangles,
    // D3DCULL_CW drops clockwise ones, and any other value keeps both.
    if ((cull == D3DCULL_CCW && !clockwise) || (cull == D3DCULL_CW && clockwise)) return;
    // Swapping b and c for a counter-clockwise triangle makes every edge function positive inside,
    // so one inside test serves both windings.
    const Vertex& b = clockwise ? b0 : c0;
    const Vertex& c = clockwise ? c0 : b0;
    area = std::fabs(area);

    const double min_x = std::min({a.x, b.x, c.x});
    const double max_x = std::max({a.x, b.x, c.x});
    const double min_y = std::min({a.y, b.y, c.y});
    const double max_y = std::max({a.y, b.y, c.y});
    // Pixel centres lie on integers, so the box runs from the ceil of the minimum to the floor of
    // the maximum, clipped to the target and the requested rows. A min_x of 2.3 starts at column
    // 3; an empty box skips the loops.
    const int x0 = static_cast<int>(std::max(0.0, std::ceil(min_x)));
    const int y0 = static_cast<int>(std::max<double>(std::max(first_row, 0), std::ceil(min_y)));
    const int x1 = static_cast<int>(std::min<double>(target.width - 1, std::floor(max_x)));
    const int y1 = static_cast<int>(
        std::min<double>(std::min(target.height - 1, last_row), std::floor(max_y)));
    const bool tl_bc = TopLeft(b, c), tl_ca = TopLeft(c, a), tl_ab = TopLeft(a, b);

    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double wa = Edge(b, c, x, y);
            const double wb = Edge(c, a, x, y);
            const double wc = Edge(a, b, x, y);
            if (!Inside(wa, tl_bc) || !Inside(wb, tl_ca) || !Inside(wc, tl_ab)) continue;
            // Dividing by the area gives barycentric weights summing to 1, each weighting the
            // vertex opposite its edge.
            visit(x, y, a, b, c, wa / area, wb / area, wc / area);
        }
    }
}

float Lerp(float a, float b, float c, double la, double lb, double lc) {
    return static_cast<float>(la * a + lb * b + lc * c);
}

}  // namespace

void DrawTriangle(const Target& target, const DrawState& state, const Vertex& v0, const Vertex& v1,
                  const Vertex& v2) {
    WalkTriangle(target, state.cull, v0, v1, v2, 0, INT_MAX,
                 [&](int x, int y, const Vertex& a, const Vertex& b, const Vertex& c, double la,
                     double lb, double lc) {
                     std::uint32_t color = LerpColor(a, b, c, la, lb, lc);
                     if (state.texture) {
                         // u and v are interpolated linearly in screen space, with the same
                         // weights as the colour.
                         const float u = Lerp(a.u, b.u, c.u, la, lb, lc);
                         const float v = Lerp(a.v, b.v, c.v, la, lb, lc);
                         color = Modulate(SampleTexel(*state.texture, u, v), color);
                     }
                     Shade(target, state, x, y, Lerp(a.z, b.z, c.z, la, lb, lc), color);
                 });
}

void ProbeTriangleTexels(const Target& target, DWORD cull, const Vertex& v0, const Vertex& v1,
                         const Vertex& v2, int texture_width, int texture_height, int first_row,
                         int last_row, const std::function<void(int, int, int, int)>& sink) {
    WalkTriangle(target, cull, v0, v1, v2, first_row, last_row,
                 [&](int x, int y, const Vertex& a, const Vertex& b, const Vertex& c, double la,
                     double lb, double lc) {
                     // Same walk and same index arithmetic as DrawTriangle, so the reported texels
                     // are those it would sample.
                     sink(x, y, TexelIndex(Lerp(a.u, b.u, c.u, la, lb, lc), texture_width),
                          TexelIndex(Lerp(a.v, b.v, c.v, la, lb, lc), texture_height));
                 });
}

void DrawLine(const Target& target, const DrawState& state, const Vertex& a, const Vertex& b) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
        return;
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    const double steps_exact = std::max(std::fabs(dx), std::fabs(dy));
    if (steps_exact > 65536) return;  // reaches far outside any target: not drawn
    // Steps run along the longer axis, rounded up, and both endpoints are drawn. For a=(0,0),
    // b=(3,1): 3 steps, t=0, 1/3, 2/3, 1, pixels (0,0), (1,0), (2,1), (3,1). Equal endpoints give
    // one pixel.
    const long steps = static_cast<long>(std::ceil(steps_exact));
    for (long i = 0; i <= steps; ++i) {
        const double t = steps == 0 ? 0.0 : static_cast<double>(i) / steps;
        // floor(v+0.5) rounds halves up; points off the target are skipped one by one.
        const long x = std::lround(std::floor(a.x + dx * t + 0.5));
        const long y = std::lround(std::floor(a.y + dy * t + 0.5));
        if (x < 0 || y < 0 || x >= target.width || y >= target.height) continue;
        std::uint32_t color = LerpColor(a, b, b, 1 - t, t, 0);
        // A textured line samples only a's coordinates, so one texel serves its whole length.
        if (state.texture) color = Modulate(SampleTexel(*state.texture, a.u, a.v), color);
        const float z = static_cast<float>(a.z + (b.z - a.z) * t);
        Shade(target, state, static_cast<int>(x), static_cast<int>(y), z, color);
    }
}

void BlendCoverage(const Target& target, int x, int y, const std::uint8_t* coverage, int width,
                   int height, int pitch, D3DCOLOR color, const RECT& clip) {
    // The drawn rectangle is the intersection of the target, clip and glyph box; when that
    // intersection is empty the loops do not run.
    const int left = std::max({0, static_cast<int>(clip.left), x});
    const int top = std::max({0, static_cast<int>(clip.top), y});
    const int right = std::min({target.width, static_cast<int>(clip.right), x + width});
    const int bottom = std::min({target.height, static_cast<int>(clip.bottom), y + height});
    const std::uint32_t alpha = Channel(color, 24);
    for (int py = top; py < bottom; ++py) {
        const std::uint8_t* row = coverage + static_cast<std::ptrdiff_t>(py - y) * pitch;
        std::uint32_t* out = target.color + static_cast<std::size_t>(py) * target.width;
        for (int px = left; px < right; ++px) {
            // Coverage is scaled by the colour's alpha: coverage 255 with alpha 128 gives
            // (32640+127)/255 = 128. A zero result leaves the pixel untouched.
            const std::uint32_t a = (row[px - x] * alpha + 127) / 255;
            if (a == 0) continue;
            const std::uint32_t dst = out[px];
            std::uint32_t ch[3];
            for (int i = 0; i < 3; ++i) {
                const int shift = 16 - 8 * i;
                ch[i] = (Channel(color, shift) * a + Channel(dst, shift) * (255 - a) + 127) / 255;
            }
            out[px] = Pack(0, ch[0], ch[1], ch[2]);
        }
    }
}

}  // namespace platform::d3d9detail
