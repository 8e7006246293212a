// The general rasterization of pre-transformed triangles and lines into a 32-bit colour target
// with an optional depth buffer: pixel centres at integer coordinates, top-left fill rule, point
// texture sampling, modulate by the diffuse colour, optional alpha blending. Pure functions; the
// caller holds whatever lock guards the target. Every primitive can be drawn here; the
// rectangle fast path (rect_rasterizer.h) draws the common shapes to the same pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "d3d9/d3d9.h"

namespace platform::d3d9detail {

// Rows of a target that each hold one colour (or one depth) not yet stored in their memory: a
// clear of the whole target leaves every row so, and the fast path keeps a depth written across
// whole rows so. Only the fast path reads such rows; before anything else reads or writes a
// row's memory, the row is stored.
struct LazyRows {
    std::vector<std::uint8_t> color_pending;  // per row: colour not stored yet
    std::vector<std::uint32_t> color;
    std::vector<std::uint8_t> depth_pending;  // per row: depth not stored yet
    std::vector<float> depth;
};

struct Target {
    int width = 0;
    int height = 0;
    std::uint32_t* color = nullptr;  // 0x00RRGGBB, width x height
    float* depth = nullptr;          // width x height, or null
    LazyRows* lazy = nullptr;        // or null: every row is in memory
};

// Stores row y's pending colour (or depth), or every row's pending colour and depth, into the
// target's memory. The general path's functions below expect every row stored.
void StoreColorRow(const Target& target, int y);
void StoreDepthRow(const Target& target, int y);
void StoreRows(const Target& target);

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

// Writes one shaded pixel at (x, y), inside the target: depth test, blend, store.
void Shade(const Target& target, const DrawState& state, int x, int y, float z, std::uint32_t argb);

void DrawTriangle(const Target& target, const DrawState& state, const Vertex& v0, const Vertex& v1,
                  const Vertex& v2);
void DrawLine(const Target& target, const DrawState& state, const Vertex& a, const Vertex& b);
// Blends an 8-bit coverage mask (glyph) in colour at (x, y), clipped to clip and the target.
void BlendCoverage(const Target& target, int x, int y, const std::uint8_t* coverage, int width,
                   int height, int pitch, D3DCOLOR color, const RECT& clip);

// The texel DrawTriangle samples at each pixel it draws of rows [first_row, last_row] of
// triangle (v0, v1, v2), given to sink(x, y, texel_x, texel_y) in drawing order; nothing is
// drawn. The fast path checks its source tables against it.
void ProbeTriangleTexels(const Target& target, DWORD cull, const Vertex& v0, const Vertex& v1,
                         const Vertex& v2, int texture_width, int texture_height, int first_row,
                         int last_row, const std::function<void(int, int, int, int)>& sink);

// ARGB of the texel that point sampling picks at (u, v), wrapping.
std::uint32_t SampleTexel(const TextureView& texture, float u, float v);
// The texel index point sampling picks for a coordinate along a side of size texels, wrapping.
int TexelIndex(float coord, int size);
// ARGB of texel (x, y), which must lie inside the texture: alpha 0xFF but for A8R8G8B8.
std::uint32_t TexelAt(const TextureView& texture, int x, int y);
std::uint32_t YuvToXrgb(int y, int u, int v);

}  // namespace platform::d3d9detail
