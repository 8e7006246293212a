// Area-weighted scaling of 0x00RRGGBB pixels.
#include "area_scaler.h"

#include <algorithm>
#include <span>

#include "hooks_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#define ZKV_D3D9_AVX2 1
#endif

namespace platform::d3d9detail {

namespace {

// Pixels as 16-bit words (blue and green, then red and the fourth byte), read and written over
// the pixel buffers. Each word's two bytes are weighed in 16-bit lanes of their own, its low
// byte masked out and its high byte shifted down: no widening or narrowing, so the loops run on
// whole vectors of words. The weights sum to 256, so every sum and its rounding fit 16 bits.
typedef std::uint16_t Word __attribute__((may_alias));

inline std::uint16_t Low(Word word, std::uint16_t weight) {
    return static_cast<std::uint16_t>((word & 0xFFu) * weight);
}

inline std::uint16_t High(Word word, std::uint16_t weight) {
    return static_cast<std::uint16_t>((word >> 8) * weight);
}

// The two sums rounded to the nearest and put back as the word's bytes.
inline std::uint16_t Rounded(std::uint16_t low, std::uint16_t high) {
    return static_cast<std::uint16_t>((static_cast<std::uint16_t>(low + 128u) >> 8) |
                                      (static_cast<std::uint16_t>(high + 128u) & 0xFF00u));
}

// The loops themselves, inlined into a portable and a vector-instruction copy of each.

// out[i] = words i of kTaps rows, weighed by one weight per row.
template <int kTaps>
[[gnu::always_inline]] inline void BlendLoop(const Word* const* rows, const std::uint16_t* weights,
                                             std::size_t count, Word* __restrict out) {
    const Word* in[kTaps];
    std::uint16_t w[kTaps];
    for (int k = 0; k < kTaps; ++k) in[k] = rows[k], w[k] = weights[k];
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t low = 0, high = 0;
        for (int k = 0; k < kTaps; ++k) {
            low = static_cast<std::uint16_t>(low + Low(in[k][i], w[k]));
            high = static_cast<std::uint16_t>(high + High(in[k][i], w[k]));
        }
        out[i] = Rounded(low, high);
    }
}

// out[i] = words i of kTaps planes, their low bytes weighed by low[k][i], their high bytes by
// high[k][i].
template <int kTaps>
[[gnu::always_inline]] inline void WeighLoop(const Word* const* planes,
                                             const std::uint16_t* const* low_weights,
                                             const std::uint16_t* const* high_weights,
                                             std::size_t count, Word* __restrict out) {
    const Word* in[kTaps];
    const std::uint16_t* wl[kTaps];
    const std::uint16_t* wh[kTaps];
    for (int k = 0; k < kTaps; ++k)
        in[k] = planes[k], wl[k] = low_weights[k], wh[k] = high_weights[k];
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t low = 0, high = 0;
        for (int k = 0; k < kTaps; ++k) {
            low = static_cast<std::uint16_t>(low + Low(in[k][i], wl[k][i]));
            high = static_cast<std::uint16_t>(high + High(in[k][i], wh[k][i]));
        }
        out[i] = Rounded(low, high);
    }
}

template <int kTaps>
void Blend(const Word* const* rows, const std::uint16_t* weights, std::size_t count, Word* out) {
    BlendLoop<kTaps>(rows, weights, count, out);
}

template <int kTaps>
void Weigh(const Word* const* planes, const std::uint16_t* const* low_weights,
           const std::uint16_t* const* high_weights, std::size_t count, Word* out) {
    WeighLoop<kTaps>(planes, low_weights, high_weights, count, out);
}

#ifdef ZKV_D3D9_AVX2
template <int kTaps>
[[gnu::target("avx2")]] void BlendAvx2(const Word* const* rows, const std::uint16_t* weights,
                                       std::size_t count, Word* out) {
    BlendLoop<kTaps>(rows, weights, count, out);
}

template <int kTaps>
[[gnu::target("avx2")]] void WeighAvx2(const Word* const* planes,
                                       const std::uint16_t* const* low_weights,
                                       const std::uint16_t* const* high_weights, std::size_t count,
                                       Word* out) {
    WeighLoop<kTaps>(planes, low_weights, high_weights, count, out);
}

bool HaveAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

// Any number of taps, one at a time into running sums of the low bytes and of the high bytes.
void AddRow(const Word* __restrict in, std::uint16_t weight, std::size_t count,
            std::uint16_t* __restrict low, std::uint16_t* __restrict high) {
    for (std::size_t i = 0; i < count; ++i) {
        low[i] = static_cast<std::uint16_t>(low[i] + Low(in[i], weight));
        high[i] = static_cast<std::uint16_t>(high[i] + High(in[i], weight));
    }
}

void AddPlane(const Word* __restrict in, const std::uint16_t* __restrict low_weights,
              const std::uint16_t* __restrict high_weights, std::size_t count,
              std::uint16_t* __restrict low, std::uint16_t* __restrict high) {
    for (std::size_t i = 0; i < count; ++i) {
        low[i] = static_cast<std::uint16_t>(low[i] + Low(in[i], low_weights[i]));
        high[i] = static_cast<std::uint16_t>(high[i] + High(in[i], high_weights[i]));
    }
}

void RoundSums(const std::uint16_t* __restrict low, const std::uint16_t* __restrict high,
               std::size_t count, Word* __restrict out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = Rounded(low[i], high[i]);
}

// Pixel i's taps k into planes[k * width + i]: row[firsts[i] - origin + k].
template <int kTaps>
void Gather(const std::uint32_t* row, const int* firsts, int origin, std::size_t width,
            std::uint32_t* __restrict planes) {
    for (std::size_t i = 0; i < width; ++i) {
        const std::uint32_t* in = row + (firsts[i] - origin);
        for (int k = 0; k < kTaps; ++k) planes[static_cast<std::size_t>(k) * width + i] = in[k];
    }
}

const Word* Words(const std::uint32_t* pixels) {
    return reinterpret_cast<const Word*>(pixels);
}

}  // namespace

struct AreaScaler::Kernels {
    using BlendFn = void (*)(const Word* const*, const std::uint16_t*, std::size_t, Word*);
    using WeighFn = void (*)(const Word* const*, const std::uint16_t* const*,
                             const std::uint16_t* const*, std::size_t, Word*);
    BlendFn blend[kMostUnrolled];  // 1 to kMostUnrolled rows
    WeighFn weigh[kMostUnrolled];  // 2 to kMostUnrolled taps, at [taps - 1]
};

const AreaScaler::Kernels& AreaScaler::ChooseKernels() {
    static constexpr Kernels portable{{Blend<1>, Blend<2>, Blend<3>, Blend<4>},
                                      {nullptr, Weigh<2>, Weigh<3>, Weigh<4>}};
#ifdef ZKV_D3D9_AVX2
    static constexpr Kernels avx2{{BlendAvx2<1>, BlendAvx2<2>, BlendAvx2<3>, BlendAvx2<4>},
                                  {nullptr, WeighAvx2<2>, WeighAvx2<3>, WeighAvx2<4>}};
    if (HaveAvx2() && VectorCodeEnabled()) return avx2;
#endif
    return portable;
}

void AreaScaler::Prepare(Weights& weights, const Axis& axis, bool across) {
    weights.axis = axis;
    weights.spans.clear();
    weights.table.clear();
    const std::int64_t n = axis.source_length, m = axis.destination_length;
    weights.identity = n == m;
    weights.shrinking = m < n;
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
            weights.table.push_back(static_cast<std::uint16_t>(weight));
        }
        weights.spans.push_back(span);
    }
    // Every span as long as the longest, moved left where it would reach past the source.
    int taps = 1;
    for (const Span& span : weights.spans) taps = std::max(taps, span.count);
    taps = std::min<int>(taps, static_cast<int>(n));
    weights.taps = taps;
    weights.firsts.assign(weights.spans.size(), 0);
    weights.low_lanes.clear();
    weights.high_lanes.clear();
    if (across && taps > 1) {
        weights.low_lanes.assign(static_cast<std::size_t>(taps) * weights.spans.size() * 2, 0);
        weights.high_lanes.assign(weights.low_lanes.size(), 0);
    }
    for (std::size_t d = 0; d < weights.spans.size(); ++d) {
        const Span& span = weights.spans[d];
        const int first = std::max(0, std::min(span.first, static_cast<int>(n) - taps));
        weights.firsts[d] = first;
        if (weights.low_lanes.empty()) continue;
        for (int k = 0; k < span.count; ++k) {
            const auto tap = static_cast<std::size_t>(span.first - first + k);
            const std::size_t at = (tap * weights.spans.size() + d) * 2;
            const std::uint16_t weight = weights.table[static_cast<std::size_t>(span.weight + k)];
            // Blue and green, red; the fourth byte weighs nothing.
            weights.low_lanes[at] = weights.low_lanes[at + 1] = weights.high_lanes[at] = weight;
        }
    }
}

void AreaScaler::PlanRuns(int x_first, int x_end) {
    // Nearest columns that follow one another in the source are copied as whole runs, when
    // the runs are long (a picture shown at about its own size).
    runs_.clear();
    const int* firsts = columns_.firsts.data();
    for (int x = x_first; x < x_end; ++x) {
        if (!runs_.empty() && firsts[x] == firsts[x - 1] + 1)
            runs_.back().length++;
        else
            runs_.push_back(Run{x - x_first, 1});
    }
    if (runs_.size() * 8 > static_cast<std::size_t>(x_end - x_first)) runs_.clear();
}

void AreaScaler::FilterRow(const Kernels& kernels, const std::uint32_t* row, int origin,
                           int x_first, int x_end, std::uint32_t keep, std::uint32_t* out) {
    const auto width = static_cast<std::size_t>(x_end - x_first);
    const int* firsts = columns_.firsts.data() + x_first;
    const int taps = columns_.taps;
    if (columns_.identity || taps == 1) {
        if (columns_.identity || !runs_.empty()) {
            const Run whole{0, static_cast<int>(width)};
            for (const Run& run : columns_.identity ? std::span(&whole, 1) : std::span(runs_)) {
                const std::uint32_t* in = row + (firsts[run.first] - origin);
                std::uint32_t* to = out + run.first;
                if (keep == 0xFFFFFFFFu)
                    std::memcpy(to, in, static_cast<std::size_t>(run.length) * 4);
                else
                    for (int i = 0; i < run.length; ++i) to[i] = in[i] & keep;
            }
            return;
        }
        for (std::size_t i = 0; i < width; ++i) out[i] = row[firsts[i] - origin] & keep;
        return;
    }
    // Each tap's pixels gathered into a plane of their own, so that the weighing runs over
    // whole planes of words.
    gathered_.resize(static_cast<std::size_t>(taps) * width);
    std::uint32_t* gathered = gathered_.data();
    const std::size_t words = width * 2;
    const auto lanes = [&](const std::vector<std::uint16_t>& table, int k) {
        return table.data() + (static_cast<std::size_t>(k) * columns_.spans.size() +
                               static_cast<std::size_t>(x_first)) *
                                  2;
    };
    auto* result = reinterpret_cast<Word*>(out);
    if (taps <= kMostUnrolled) {
        switch (taps) {
            case 2:
                Gather<2>(row, firsts, origin, width, gathered);
                break;
            case 3:
                Gather<3>(row, firsts, origin, width, gathered);
                break;
            default:
                Gather<4>(row, firsts, origin, width, gathered);
                break;
        }
        const Word* planes[kMostUnrolled];
        const std::uint16_t* low[kMostUnrolled];
        const std::uint16_t* high[kMostUnrolled];
        for (int k = 0; k < taps; ++k) {
            planes[k] = Words(gathered + static_cast<std::size_t>(k) * width);
            low[k] = lanes(columns_.low_lanes, k);
            high[k] = lanes(columns_.high_lanes, k);
        }
        kernels.weigh[taps - 1](planes, low, high, words, result);
        return;
    }
    sums_.assign(2 * words, 0);
    for (int k = 0; k < taps; ++k) {
        for (std::size_t i = 0; i < width; ++i) gathered[i] = row[firsts[i] - origin + k];
        AddPlane(Words(gathered), lanes(columns_.low_lanes, k), lanes(columns_.high_lanes, k),
                 words, sums_.data(), sums_.data() + words);
    }
    RoundSums(sums_.data(), sums_.data() + words, words, result);
}

void AreaScaler::BlendSourceRows(const Kernels& kernels, const std::uint32_t* source,
                                 int source_pitch, int columns_first, int y, int begin, int end,
                                 std::uint32_t* out) {
    const Span& span = rows_.spans[static_cast<std::size_t>(y)];
    const std::uint16_t* weight = rows_.table.data() + span.weight;
    const auto pitch = static_cast<std::ptrdiff_t>(source_pitch);
    const std::uint32_t* first =
        source + (rows_.axis.source_first + span.first) * pitch + columns_first + begin;
    const std::size_t words = static_cast<std::size_t>(end - begin) * 2;
    auto* result = reinterpret_cast<Word*>(out);
    if (span.count <= kMostUnrolled) {
        const Word* rows[kMostUnrolled];
        for (int k = 0; k < span.count; ++k) rows[k] = Words(first + k * pitch);
        kernels.blend[span.count - 1](rows, weight, words, result);
        return;
    }
    sums_.assign(2 * words, 0);
    for (int k = 0; k < span.count; ++k)
        AddRow(Words(first + k * pitch), weight[k], words, sums_.data(), sums_.data() + words);
    RoundSums(sums_.data(), sums_.data() + words, words, result);
}

void AreaScaler::PrefetchSourceRows(const std::uint32_t* source, int source_pitch,
                                    int columns_first, int y, int begin, int end) const {
    const Span& span = rows_.spans[static_cast<std::size_t>(y)];
    int from = span.first;
    if (y > 0) {
        const Span& before = rows_.spans[static_cast<std::size_t>(y - 1)];
        from = std::max(from, before.first + before.count);
    }
    constexpr std::size_t kLine = 64;
    const auto pitch = static_cast<std::ptrdiff_t>(source_pitch);
    for (int r = from; r < span.first + span.count; ++r) {
        const auto* first = reinterpret_cast<const char*>(
            source + (rows_.axis.source_first + r) * pitch + columns_first + begin);
        const std::size_t bytes = static_cast<std::size_t>(end - begin) * 4;
        for (std::size_t at = 0; at < bytes; at += kLine) __builtin_prefetch(first + at);
        __builtin_prefetch(first + bytes - 1);
    }
}

}  // namespace platform::d3d9detail
