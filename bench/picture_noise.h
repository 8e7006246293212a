// Picture bytes for the drawing benchmarks (renderer_bench, rasterizer_bench): a fixed
// pseudo-random fill inside video range, so every run converts the same content. Header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zkv_bench {

inline std::vector<std::uint8_t> Noise(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    unsigned state = 12345;
    for (std::uint8_t& b : data) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(16 + (state >> 16) % 220);
    }
    return data;
}

}  // namespace zkv_bench
