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
        if (m >= n) {
            // Not shrinking: every source pixel keeps at least one destination pixel, so the
            // nearest one (the destination pixel's centre mapped back) loses nothing.
            weights.spans.push_back(Span{static_cast<int>((2 * d + 1) * n / (2 * m)), 1,
                                         static_cast<int>(weights.table.size())});
            weights.table.push_back(kOne);
            continue;
        }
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
    // Every span as long as the longest, moved left where it would reach past the source.
    int taps = 1;
    for (const Span& span : weights.spans) taps = std::max(taps, span.count);
    taps = std::min<int>(taps, static_cast<int>(n));
    weights.taps = taps;
    weights.firsts.assign(weights.spans.size(), 0);
    weights.even.assign(weights.spans.size() * static_cast<std::size_t>(taps), 0);
    for (std::size_t d = 0; d < weights.spans.size(); ++d) {
        const Span& span = weights.spans[d];
        const int first = std::max(0, std::min(span.first, static_cast<int>(n) - taps));
        weights.firsts[d] = first;
        for (int k = 0; k < span.count; ++k)
            weights.even[d * static_cast<std::size_t>(taps) +
                         static_cast<std::size_t>(span.first - first + k)] =
                weights.table[static_cast<std::size_t>(span.weight + k)];
    }
}

void AreaScaler::FilterRow(const std::uint32_t* in, int x_first, int x_end,
                           std::uint32_t* out) const {
    const std::uint32_t* row = in + columns_.axis.source_first;
    if (columns_.identity) {
        std::memcpy(out, row + x_first, static_cast<std::size_t>(x_end - x_first) * 4);
        return;
    }
    const int* firsts = columns_.firsts.data();
    const int taps = columns_.taps;
    const std::uint32_t* weights =
        columns_.even.data() + static_cast<std::size_t>(x_first) * static_cast<std::size_t>(taps);
    // The common tap counts unrolled: two scaling up or a little down, three down to a half.
    switch (taps) {
        case 1:
            for (int x = x_first; x < x_end; ++x) *out++ = row[firsts[x]];
            return;
        case 2:
            for (int x = x_first; x < x_end; ++x, weights += 2) {
                const std::uint32_t* p = row + firsts[x];
                std::uint32_t red_blue = 0, green = 0;
                Accumulate(p[0], weights[0], red_blue, green);
                Accumulate(p[1], weights[1], red_blue, green);
                *out++ = Pack(red_blue, green);
            }
            return;
        case 3:
            for (int x = x_first; x < x_end; ++x, weights += 3) {
                const std::uint32_t* p = row + firsts[x];
                std::uint32_t red_blue = 0, green = 0;
                Accumulate(p[0], weights[0], red_blue, green);
                Accumulate(p[1], weights[1], red_blue, green);
                Accumulate(p[2], weights[2], red_blue, green);
                *out++ = Pack(red_blue, green);
            }
            return;
        default:
            for (int x = x_first; x < x_end; ++x, weights += taps) {
                const std::uint32_t* p = row + firsts[x];
                std::uint32_t red_blue = 0, green = 0;
                for (int k = 0; k < taps; ++k) Accumulate(p[k], weights[k], red_blue, green);
                *out++ = Pack(red_blue, green);
            }
    }
}

void AreaScaler::BlendSourceRows(const std::uint32_t* source, int source_pitch, int y, int begin,
                                 int end, std::uint32_t* out) {
    const Span& span = rows_.spans[static_cast<std::size_t>(y)];
    const std::uint32_t* weight = rows_.table.data() + span.weight;
    const auto pitch = static_cast<std::ptrdiff_t>(source_pitch);
    const std::uint32_t* first = source + (rows_.axis.source_first + span.first) * pitch + begin;
    const auto width = static_cast<std::size_t>(end - begin);
    // Row by row over the columns, so that the loops run on whole vectors.
    red_blue_.assign(width, 0);
    green_.assign(width, 0);
    std::uint32_t* red_blue = red_blue_.data();
    std::uint32_t* green = green_.data();
    for (int k = 0; k < span.count; ++k) {
        const std::uint32_t* in = first + k * pitch;
        const std::uint32_t w = weight[k];
        for (std::size_t x = 0; x < width; ++x) {
            red_blue[x] += (in[x] & 0x00FF00FFu) * w;
            green[x] += (in[x] & 0x0000FF00u) * w;
        }
    }
    for (std::size_t x = 0; x < width; ++x) out[begin + x] = Pack(red_blue[x], green[x]);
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
    if (span.count == 2) {
        const std::uint32_t* second = first + width;
        const std::uint32_t w0 = weight[0], w1 = weight[1];
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t a = first[x], b = second[x];
            out[x] = Pack((a & 0x00FF00FFu) * w0 + (b & 0x00FF00FFu) * w1,
                          (a & 0x0000FF00u) * w0 + (b & 0x0000FF00u) * w1);
        }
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
