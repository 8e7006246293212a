// The copy reference.
#include "yuv_reference.h"

namespace chromashift_test {

// The byte pattern depends on the index and the seed. Any byte equal to kUntouched is bumped by
// one, so padding left at the sentinel can always be told apart from picture bytes.
std::vector<BYTE> TestPicture(std::size_t bytes, std::uint32_t seed) {
    std::vector<BYTE> picture(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        BYTE value = static_cast<BYTE>((i * 131 + seed * 17 + 7) % 251);
        picture[i] = value == kUntouched ? static_cast<BYTE>(value + 1) : value;
    }
    return picture;
}

// Packed formats take 2 bytes per pixel. Planar 4:2:0 takes s*h luma plus two quarter-size chroma
// planes, giving 3/2; for example 352x288 gives 152064.
std::size_t FrameSize(Layout layout, LONG stride, LONG height) {
    const std::size_t s = static_cast<std::size_t>(stride), h = static_cast<std::size_t>(height);
    return layout == Layout::kPacked ? 2 * s * h : s * h * 3 / 2;
}

// Rows are laid out at the output stride, and columns beyond the picture width are padding (-1).
// Chroma rows are s/2 long and hold w/2 real bytes. For w=352, h=288, s=384, output index 110592
// starts the second plane, which in the swapped layout reads input index 126720.
long long SourceIndex(Layout layout, LONG width, LONG height, LONG stride, std::size_t index) {
    const long long w = width, h = height, s = stride, i = static_cast<long long>(index);
    if (layout == Layout::kPacked) {
        const long long row = i / (2 * s), column = i % (2 * s);
        return column < 2 * w ? row * 2 * w + column : -1;
    }
    if (i < s * h) {
        const long long row = i / s, column = i % s;
        return column < w ? row * w + column : -1;
    }
    // The chroma planes: the output's second (from s*h) and third (from s*h*5/4).
    const bool second = i < s * h * 5 / 4;
    const long long j = i - (second ? s * h : s * h * 5 / 4);
    const long long row = j / (s / 2), column = j % (s / 2);
    if (column >= w / 2) return -1;
    // In the swapped layout the output's second plane comes from the input's third, and the third
    // from the second.
    const bool from_second = second != (layout == Layout::kPlanarSwapped);
    const long long plane = from_second ? w * h : w * h * 5 / 4;
    return plane + row * (w / 2) + column;
}

std::vector<BYTE> ReferenceFrame(Layout layout, const std::vector<BYTE>& input, LONG width,
                                 LONG height, LONG stride) {
    // Filled with the sentinel first, so only indices with a source get overwritten.
    std::vector<BYTE> frame(FrameSize(layout, stride, height), kUntouched);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const long long source = SourceIndex(layout, width, height, stride, i);
        if (source >= 0) frame[i] = input[static_cast<std::size_t>(source)];
    }
    return frame;
}

}  // namespace chromashift_test
