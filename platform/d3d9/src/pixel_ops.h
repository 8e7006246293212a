// Per-pixel arithmetic shared by the general rasterizer and its rectangle fast path: channel
// access, modulation by the diffuse colour, the blend factors, and the depth test, blend and
// store of one shaded pixel. Header-only and pure; both paths call these so that they round
// alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "d3d9/d3d9.h"

namespace platform::d3d9detail {

inline std::uint32_t Channel(std::uint32_t color, int shift) {
    return (color >> shift) & 0xFFu;
}

inline std::uint32_t Pack(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

inline std::uint32_t BlendFactor(DWORD blend, std::uint32_t src_alpha) {
    switch (blend) {
        case D3DBLEND_ZERO:
            return 0;
        case D3DBLEND_SRCALPHA:
            return src_alpha;
        case D3DBLEND_INVSRCALPHA:
            return 255 - src_alpha;
        default:
            return 255;  // D3DBLEND_ONE and the factors this device does not offer
    }
}

inline bool DepthPasses(DWORD func, float z, float stored) {
    return func == D3DCMP_ALWAYS ? true : z <= stored;  // LESSEQUAL for every other function
}

// Each channel of texel scaled by the same channel of diffuse, rounded.
inline std::uint32_t Modulate(std::uint32_t texel, std::uint32_t diffuse) {
    std::uint32_t c[4];
    for (int i = 0; i < 4; ++i) {
        const int shift = 24 - 8 * i;
        c[i] = (Channel(texel, shift) * Channel(diffuse, shift) + 127) / 255;
    }
    return Pack(c[0], c[1], c[2], c[3]);
}

// The colour stored for source argb over dst: 0x00RRGGBB.
inline std::uint32_t Blend(std::uint32_t argb, std::uint32_t dst, DWORD src_blend,
                           DWORD dest_blend) {
    const std::uint32_t alpha = Channel(argb, 24);
    const std::uint32_t fs = BlendFactor(src_blend, alpha);
    const std::uint32_t fd = BlendFactor(dest_blend, alpha);
    std::uint32_t channels[3];
    for (int i = 0; i < 3; ++i) {
        const int shift = 16 - 8 * i;
        const std::uint32_t value =
            (Channel(argb, shift) * fs + Channel(dst, shift) * fd + 127) / 255;
        channels[i] = std::min<std::uint32_t>(value, 255);
    }
    return Pack(0, channels[0], channels[1], channels[2]);
}

}  // namespace platform::d3d9detail
