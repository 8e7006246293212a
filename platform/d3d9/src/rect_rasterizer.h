// The rasterizer's fast path for what a channel preview draws: axis-aligned rectangles given as
// a four-vertex triangle strip (top-left, top-right, bottom-left, bottom-right corner), of one
// colour or textured with a mapping that scales or shifts the texture, and line segments of one
// colour. It draws exactly the pixels and colours that the general path (rasterizer.h) draws
// and declines every other primitive, which the caller then draws there. A textured
// rectangle's source column and row for each pixel come from tables built once per geometry
// from the general path's own sampling, pixel by pixel (the few pixels where rounding sets
// them apart are kept as exceptions); each source row is converted once per draw. One object
// per device, used under the device's lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "rasterizer.h"

namespace platform::d3d9detail {

class RectRasterizer {
  public:
    RectRasterizer();
    ~RectRasterizer();
    RectRasterizer(const RectRasterizer&) = delete;
    RectRasterizer& operator=(const RectRasterizer&) = delete;

    // Draws the two triangles of a four-vertex strip; false, with nothing drawn, when the strip
    // is not a rectangle this path covers.
    bool DrawQuad(const Target& target, const DrawState& state, const Vertex (&v)[4]);
    // Draws one line segment; false, with nothing drawn, when the general path must.
    bool DrawLine(const Target& target, const DrawState& state, const Vertex& a, const Vertex& b);

  private:
    struct Mapping;
    using MappingKey = std::array<std::uint32_t, 20>;

    const Mapping& MappingFor(const Target& target, const TextureView& texture,
                              const Vertex (&v)[4]);
    void DrawTextured(const Target& target, const DrawState& state, const TextureView& texture,
                      const Mapping& mapping, std::uint32_t diffuse, float z);

    std::vector<std::unique_ptr<Mapping>> mappings_;  // most recently used first
    std::vector<std::uint32_t> source_row_;           // converted texels of one source row
    std::vector<std::uint32_t> line_;                 // the texels of one target row
};

}  // namespace platform::d3d9detail
