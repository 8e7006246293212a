// The adapter's frame copies. Each takes a picture of `width` x `height` pixels laid out
// without padding (the input frame) and writes it at an output row stride of `stride` pixels
// (at least `width`; the stride of the chroma planes is half of it). Planar pictures are 4:2:0
// with an even width, height and stride. The caller has checked both buffers: the input holds
// FrameBytes(width) and the output FrameBytes(stride) of the format.
#pragma once

#include "win32/types.h"

namespace chromashift {

// Packed 4:2:2 (2 bytes per pixel): `height` rows of 2 x width bytes, written at a pitch of
// 2 x stride.
void CopyPackedStrided(const BYTE* in, BYTE* out, LONG width, LONG height, LONG stride);
// Planar 4:2:0, planes in the same order: the luma plane row by row at `stride`, then the two
// chroma planes at stride / 2, each into its place in the output (at stride x height and
// stride x height x 5 / 4).
void CopyPlanarStrided(const BYTE* in, BYTE* out, LONG width, LONG height, LONG stride);
// Planar 4:2:0 between IYUV and YV12 at the natural stride: the luma plane as it is, the two
// chroma planes exchanged.
void CopyPlanarSwapUV(const BYTE* in, BYTE* out, LONG width, LONG height);
// Planar 4:2:0 between IYUV and YV12 re-laid at `stride`, the chroma planes exchanged.
void CopyPlanarSwapUVStrided(const BYTE* in, BYTE* out, LONG width, LONG height, LONG stride);

}  // namespace chromashift
