// Area-weighted scaling of 0x00RRGGBB pixels.
#include "area_scaler.h"

#include <algorithm>
#include <cstring>

namespace platform::d3d9detail {

namespace {

// Red and blue, and green, of a pixel weighed: 8-bit weights summing to 256 keep every lane
// within 16 bits, so red and blue share one multiply.
inline void Accumulate(std::uint32_t pixel, std::uint32_t weight, std::uint32_t& red_blue,
                       std::uint32_t& green) {
    red_blue += (pixel & 0x00FF00FFu) * weight;
    green += (pixel & 0x0000FF00u) * weight;
}

inline std::uint32_t Pack(std::uint32_t red_blue, std::uint32_t green) {
    return (((red_blue + 0x00800080u) >> 8) & 0x00FF00FFu) |
           (((green + 0x00008000u) >> 8) & 0x0000FF00u);
}

}  // namespace

void AreaScaler::Prepare(Weights& weights, const Axis& axis) {
    weights.axis = axis;
    weights.spans.clear();
    weights.table.clear();
    const std::int64_t n = axis.source_length, m = axis.destination_length;
    weights.identity = n == m;
    weights.spans.reserve(static_cast<std::size_t>(m));
    // In units of 1/m source pixel: destination pixel d covers [d * n, (d + 1) * n), source
    // pixel s covers [s * m, (s + 1) * m).
    for (std::int64_t d = 0; d < m; ++d) {
        const std::int64_t begin = d * n, end = begin + n;
        const std::int64_t first = begin / m;
        const std::int64_t last = std::min(n - 1, (end - 1) / m);
        Span span{static_cast<int>(first), static_cast<int>(last - first + 1),
                  static_cast<int>(weights.table.size())};
        std::uint32_t given = 0;
        for (std::int64_t s = first; s <= last; ++s) {
            const std::int64_t overlap = std::min(end, (s + 1) * m) - std::max(begin, s * m);
            // Rounded to the nearest 256th; the last tap takes what rounding left, so that a
            // flat picture stays exactly flat.
            std::uint32_t weight =
                s == last ? kOne - given : static_cast<std::uint32_t>((overlap * kOne + n / 2) / n);
            weight = std::min(weight, kOne - given);
            given += weight;
            weights.table.push_back(weight);
        }
        weights.spans.push_back(span);
    }
}

void AreaScaler::FilterRow(const std::uint32_t* in, int x_first, int x_end,
                           std::uint32_t* out) const {
    const std::uint32_t* row = in + columns_.axis.source_first;
    if (columns_.identity) {
        std::memcpy(out, row + x_first, static_cast<std::size_t>(x_end - x_first) * 4);
        return;
    }
    const std::uint32_t* table = columns_.table.data();
    for (int x = x_first; x < x_end; ++x) {
        const Span& span = columns_.spans[static_cast<std::size_t>(x)];
        const std::uint32_t* pixels = row + span.first;
        const std::uint32_t* weight = table + span.weight;
        std::uint32_t red_blue = 0, green = 0;
        for (int k = 0; k < span.count; ++k) Accumulate(pixels[k], weight[k], red_blue, green);
        *out++ = Pack(red_blue, green);
    }
}

void AreaScaler::BlendRows(int y, int x_count, std::uint32_t* out) {
    const Span& span = rows_.spans[static_cast<std::size_t>(y)];
    const std::uint32_t* weight = rows_.table.data() + span.weight;
    const auto width = static_cast<std::size_t>(x_count);
    const std::uint32_t* first =
        filtered_.data() + static_cast<std::size_t>(span.first - filtered_first_) * width;
    if (span.count == 1) {
        std::memcpy(out, first, width * 4);
        return;
    }
    red_blue_.assign(width, 0);
    green_.assign(width, 0);
    std::uint32_t* red_blue = red_blue_.data();
    std::uint32_t* green = green_.data();
    for (int k = 0; k < span.count; ++k) {
        const std::uint32_t* in = first + static_cast<std::size_t>(k) * width;
        const std::uint32_t w = weight[k];
        for (std::size_t x = 0; x < width; ++x) {
            red_blue[x] += (in[x] & 0x00FF00FFu) * w;
            green[x] += (in[x] & 0x0000FF00u) * w;
        }
    }
    for (std::size_t x = 0; x < width; ++x) out[x] = Pack(red_blue[x], green[x]);
}

}  // namespace platform::d3d9detail
