// A reference for the adapter's copies: every output byte's source found by index formula,
// byte by byte, and test pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/types.h"

namespace chromashift_test {

enum class Layout { kPacked, kPlanar, kPlanarSwapped };

// The sentinel that output bytes outside the picture (the stride's padding) keep.
inline constexpr BYTE kUntouched = 0xEE;

// A picture of `bytes` bytes in which no byte is kUntouched.
std::vector<BYTE> TestPicture(std::size_t bytes, std::uint32_t seed);

// Bytes of a frame of the layout at `stride` pixels.
std::size_t FrameSize(Layout layout, LONG stride, LONG height);

// The input index the output byte `index` comes from, or -1 for padding.
long long SourceIndex(Layout layout, LONG width, LONG height, LONG stride, std::size_t index);

// The whole expected output frame for `input` (padding kUntouched).
std::vector<BYTE> ReferenceFrame(Layout layout, const std::vector<BYTE>& input, LONG width,
                                 LONG height, LONG stride);

}  // namespace chromashift_test
