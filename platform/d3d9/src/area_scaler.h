// Present's scaling of the back buffer into a window. Along an axis that shrinks, each window
// pixel is the average of the back-buffer area it covers, every source pixel weighed by how much
// of it lies under the window pixel: a one-pixel line or a stroke of text therefore always leaves
// its share in the picture (where picking the nearest pixel drops whole rows and columns). Along
// an axis that stays or grows, each window pixel takes the nearest source pixel, which drops
// none. Pixels are 0x00RRGGBB. Owned by its device, run under the device's lock; the weights are
// kept while the geometry stays the same.
//
// The arithmetic is on bytes: weights in 256ths that sum to 256, so that every weighted sum of a
// channel fits 16 bits and the passes run as whole vectors of 16-bit lanes (the compiler's own
// vectorisation of plain loops, built once for the base instruction set and once for AVX2,
// chosen when the processor has it). Where rows shrink, each window row is first blended down from
// its source rows and rounded to bytes, then filtered across; each pass rounds to the nearest.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::d3d9detail {

class AreaScaler {
  public:
    // The mapping of a source span [source_first, source_first + source_length) onto a
    // destination span [0, destination_length); both lengths positive.
    struct Axis {
        int source_first = 0;
        int source_length = 0;
        int destination_length = 0;
        bool operator==(const Axis&) const = default;
    };

    // Scales `source` (rows of `source_pitch` pixels) into the destination rows that `row(y)`
    // gives for y in [y_first, y_end) of the destination, columns [x_first, x_end) of it, the
    // window's pixel x_first going to row(y)[0]. `row` answers a pointer to x_end - x_first
    // pixels. Sources are read inside the two axes' source spans only.
    template <typename Row>
    void Scale(const std::uint32_t* source, int source_pitch, const Axis& columns, const Axis& rows,
               int x_first, int x_end, int y_first, int y_end, Row row);

  private:
    // One destination pixel's taps on an axis: `count` source pixels from `first`, their weights
    // (summing to kOne) at `weight` in the weight table.
    struct Span {
        int first = 0;
        int count = 0;
        int weight = 0;
    };
    struct Weights {
        Axis axis{};
        std::vector<Span> spans;           // one per destination pixel
        std::vector<std::uint16_t> table;  // every span's weights, back to back
        bool identity = false;             // one to one: each pixel its own source pixel
        bool shrinking = false;            // fewer destination pixels than source pixels
        // The same with `taps` weights for every destination pixel (zeros where a span is
        // shorter), from firsts[d]: what the row filter runs on, without a loop per pixel.
        int taps = 0;
        std::vector<int> firsts;
        // Across only: tap k's weight of destination pixel d for each byte of the pixel, as the
        // row filter weighs a pixel's two 16-bit words: the words' low bytes (blue, red) at
        // low_lanes[(k * destination_length + d) * 2 + word], their high bytes (green, the
        // fourth byte, which weighs nothing and so comes out 0) in high_lanes.
        std::vector<std::uint16_t> low_lanes;
        std::vector<std::uint16_t> high_lanes;
    };
    // Destination columns [first, first + length) of a Scale, taken from consecutive source
    // columns.
    struct Run {
        int first = 0;
        int length = 0;
    };
    // The loops over whole rows, with or without the processor's wider vector instructions
    // (the same arithmetic, so the same result).
    struct Kernels;
    static constexpr std::uint32_t kOne = 256;
    static constexpr int kMostUnrolled = 4;  // taps with a loop of their own; more take sums

    static const Kernels& ChooseKernels();
    static void Prepare(Weights& weights, const Axis& axis, bool across);
    // Where columns take their nearest source column: runs_ for destination columns [x_first,
    // x_end), or none when the runs are short.
    void PlanRuns(int x_first, int x_end);
    // Destination pixels [x_first, x_end) of one row into `out`, from `row`, whose pixel i is
    // source pixel origin + i of the columns' span; pixels taken whole keep the bits of `keep`
    // (a blended row's fourth byte is no channel: it comes out 0, as from a pixel weighed).
    void FilterRow(const Kernels& kernels, const std::uint32_t* row, int origin, int x_first,
                   int x_end, std::uint32_t keep, std::uint32_t* out);
    // Destination row y's source rows blended, source columns [begin, end) of the columns' span
    // (`columns_first` is where it starts in a source row), into out[0, end - begin).
    void BlendSourceRows(const Kernels& kernels, const std::uint32_t* source, int source_pitch,
                         int columns_first, int y, int begin, int end, std::uint32_t* out);
    // Asks the caches for the source rows that destination row y reads and row y - 1 did not,
    // columns as above: the back buffer is mostly out of the caches when it is presented, and a
    // row is too short for the processor to see the stream in time.
    void PrefetchSourceRows(const std::uint32_t* source, int source_pitch, int columns_first, int y,
                            int begin, int end) const;

    Weights columns_;
    Weights rows_;
    std::vector<Run> runs_;
    std::vector<std::uint32_t> filtered_;  // source rows filtered across, where rows grow
    std::vector<std::uint32_t> blended_;   // one destination row blended down, where rows shrink
    std::vector<std::uint32_t> gathered_;  // tap k of every pixel of a row, k after k
    std::vector<std::uint16_t> sums_;      // a row's running sums (low bytes, high), for many taps
};

template <typename Row>
void AreaScaler::Scale(const std::uint32_t* source, int source_pitch, const Axis& columns,
                       const Axis& rows, int x_first, int x_end, int y_first, int y_end, Row row) {
    if (x_first >= x_end || y_first >= y_end) return;
    if (!(columns_.axis == columns) || columns_.spans.empty()) Prepare(columns_, columns, true);
    if (!(rows_.axis == rows) || rows_.spans.empty()) Prepare(rows_, rows, false);
    const int width = x_end - x_first;
    const auto pitch = static_cast<std::ptrdiff_t>(source_pitch);
    const Kernels& kernels = ChooseKernels();
    runs_.clear();
    if (columns_.taps == 1 && !columns_.identity) PlanRuns(x_first, x_end);
    if (rows_.shrinking) {
        // Each destination row blended down from its source rows first (over the columns it
        // needs), then filtered across once (which leaves the fourth byte 0).
        const int begin = columns_.firsts[static_cast<std::size_t>(x_first)];
        const int end = columns_.firsts[static_cast<std::size_t>(x_end - 1)] + columns_.taps;
        blended_.resize(static_cast<std::size_t>(end - begin));
        PrefetchSourceRows(source, source_pitch, columns.source_first, y_first, begin, end);
        for (int y = y_first; y < y_end; ++y) {
            if (y + 1 < y_end)
                PrefetchSourceRows(source, source_pitch, columns.source_first, y + 1, begin, end);
            BlendSourceRows(kernels, source, source_pitch, columns.source_first, y, begin, end,
                            blended_.data());
            FilterRow(kernels, blended_.data(), begin, x_first, x_end, 0x00FFFFFFu, row(y));
        }
        return;
    }
    const std::uint32_t* first_column = source + columns.source_first;
    if (rows_.identity) {
        for (int y = y_first; y < y_end; ++y)
            FilterRow(kernels, first_column + (rows.source_first + y) * pitch, 0, x_first, x_end,
                      0xFFFFFFFFu, row(y));
        return;
    }
    // Rows that grow take their nearest source row: each of those filtered across once, then
    // copied to every destination row it falls on.
    const int top = rows_.firsts[static_cast<std::size_t>(y_first)];
    const int count = rows_.firsts[static_cast<std::size_t>(y_end - 1)] - top + 1;
    const auto row_bytes = static_cast<std::size_t>(width) * 4;
    filtered_.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
    for (int r = 0; r < count; ++r)
        FilterRow(kernels, first_column + (rows.source_first + top + r) * pitch, 0, x_first, x_end,
                  0xFFFFFFFFu, filtered_.data() + static_cast<std::size_t>(r) * width);
    for (int y = y_first; y < y_end; ++y)
        std::memcpy(
            row(y),
            filtered_.data() +
                static_cast<std::size_t>(rows_.firsts[static_cast<std::size_t>(y)] - top) * width,
            row_bytes);
}

}  // namespace platform::d3d9detail
