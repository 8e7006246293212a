// Whole rows of texels converted at once for the rasterizer's fast path: a run of texels of one
// texture row as ARGB, each exactly what TexelAt (rasterizer.h) gives for it, the YUV formats
// through precomputed tables of the same fixed-point terms. Pure; any thread.
#pragma once

#include <cstdint>

#include "rasterizer.h"

namespace platform::d3d9detail {

// Texels [first, first + count) of row y (all inside the texture) into out[0, count).
void ConvertTexelRow(const TextureView& texture, int y, int first, int count, std::uint32_t* out);

}  // namespace platform::d3d9detail
