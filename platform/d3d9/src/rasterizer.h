// Rasterization of pre-transformed triangles and lines into a 32-bit colour target with an
// optional depth buffer: pixel centres at integer coordinates, top-left fill rule, point
// texture sampling, modulate by the diffuse colour, optional alpha blending. Pure functions; the
// caller holds whatever lock guards the target.
#pragma once

#include <cstdint>

#include "d3d9/d3d9.h"

namespace platform::d3d9detail {

struct Target {
    int width = 0;
    int height = 0;
    std::uint32_t* color = nullptr;  // 0x00RRGGBB, width x height
    float* depth = nullptr;          // width x height, or null
};

struct TextureView {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    int width = 0;
    int height = 0;
    int pitch = 0;
    const std::uint8_t* bits = nullptr;
};

struct Vertex {
    float x = 0, y = 0, z = 0;
    std::uint32_t diffuse = 0xFFFFFFFFu;
    float u = 0, v = 0;
};

struct DrawState {
    const TextureView* texture = nullptr;  // null: untextured
    DWORD cull = D3DCULL_CCW;
    bool blend = false;
    DWORD src_blend = D3DBLEND_ONE;
    DWORD dest_blend = D3DBLEND_ZERO;
    bool z_test = false;
    bool z_write = false;
    DWORD z_func = D3DCMP_LESSEQUAL;
};

void DrawTriangle(const Target& target, const DrawState& state, const Vertex& a, const Vertex& b,
                  const Vertex& c);
void DrawLine(const Target& target, const DrawState& state, const Vertex& a, const Vertex& b);
// Blends an 8-bit coverage mask (glyph) in colour at (x, y), clipped to clip and the target.
void BlendCoverage(const Target& target, int x, int y, const std::uint8_t* coverage, int width,
                   int height, int pitch, D3DCOLOR color, const RECT& clip);

// ARGB of the texel that point sampling picks at (u, v), wrapping.
std::uint32_t SampleTexel(const TextureView& texture, float u, float v);
std::uint32_t YuvToXrgb(int y, int u, int v);

}  // namespace platform::d3d9detail
