// The adapter's frame copies: one row walk for every plane, one plane walk for both planar
// re-layouts.
#include "yuv_copy.h"

#include <cstddef>
#include <cstring>

namespace chromashift {

namespace {

// `rows` rows of `row_bytes`, read at `in_pitch` and written at `out_pitch`; rows that lie back
// to back on both sides go as one copy.
void CopyRows(const BYTE* in, std::size_t in_pitch, BYTE* out, std::size_t out_pitch,
              std::size_t row_bytes, std::size_t rows) {
    if (in_pitch == row_bytes && out_pitch == row_bytes) {
        std::memcpy(out, in, row_bytes * rows);
        return;
    }
    for (std::size_t row = 0; row < rows; ++row)
        std::memcpy(out + row * out_pitch, in + row * in_pitch, row_bytes);
}

// The three planes of a 4:2:0 picture re-laid at `stride`; with `swap` the input's second plane
// becomes the output's third and its third the output's second.
void RelayPlanes(const BYTE* in, BYTE* out, LONG width, LONG height, LONG stride, bool swap) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t s = static_cast<std::size_t>(stride);
    const BYTE* in_second = in + w * h;
    const BYTE* in_third = in + w * h * 5 / 4;
    BYTE* out_second = out + s * h;
    BYTE* out_third = out + s * h * 5 / 4;
    CopyRows(in, w, out, s, w, h);
    CopyRows(swap ? in_third : in_second, w / 2, out_second, s / 2, w / 2, h / 2);
    CopyRows(swap ? in_second : in_third, w / 2, out_third, s / 2, w / 2, h / 2);
}

}  // namespace

void CopyPackedStrided(const BYTE* in, BYTE* out, LONG width, LONG height, LONG stride) {
    const std::size_t row = 2 * static_cast<std::size_t>(width);
    CopyRows(in, row, out, 2 * static_cast<std::size_t>(stride), row,
             static_cast<std::size_t>(height));
}

void CopyPlanarStrided(const BYTE* in, BYTE* out, LONG width, LONG height, LONG stride) {
    RelayPlanes(in, out, width, height, stride, false);
}

void CopyPlanarSwapUV(const BYTE* in, BYTE* out, LONG width, LONG height) {
    RelayPlanes(in, out, width, height, width, true);
}

void CopyPlanarSwapUVStrided(const BYTE* in, BYTE* out, LONG width, LONG height, LONG stride) {
    RelayPlanes(in, out, width, height, stride, true);
}

}  // namespace chromashift
