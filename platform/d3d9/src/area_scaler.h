// Present's scaling of the back buffer into a window. Along an axis that shrinks, each window
// pixel is the average of the back-buffer area it covers, every source pixel weighed by how much
// of it lies under the window pixel: a one-pixel line or a stroke of text therefore always leaves
// its share in the picture (where picking the nearest pixel drops whole rows and columns). Along
// an axis that stays or grows, each window pixel takes the nearest source pixel, which drops
// none. Pixels are 0x00RRGGBB. Owned by its device, run under the device's lock; the weights are
// kept while the geometry stays the same.
#pragma once

#include <cstdint>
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
        std::vector<std::uint32_t> table;  // every span's weights, back to back
        bool identity = false;             // one to one: each pixel its own source pixel
        // The same with `taps` weights for every destination pixel (zeros where a span is
        // shorter), from firsts[d]: what the row filter runs on, without a loop per pixel.
        int taps = 0;
        std::vector<int> firsts;
        std::vector<std::uint32_t> even;
    };
    static constexpr std::uint32_t kOne = 256;

    static void Prepare(Weights& weights, const Axis& axis);
    void FilterRow(const std::uint32_t* in, int x_first, int x_end, std::uint32_t* out) const;
    void BlendRows(int y, int x_count, std::uint32_t* out);
    // Destination row y's source rows blended, columns [begin, end) of them, into `out` at the
    // same columns.
    void BlendSourceRows(const std::uint32_t* source, int source_pitch, int y, int begin, int end,
                         std::uint32_t* out);

    Weights columns_;
    Weights rows_;
    // The source rows a Scale needs, filtered across: row r - filtered_first_ at its place.
    std::vector<std::uint32_t> filtered_;
    int filtered_first_ = 0;
    std::vector<std::uint32_t> red_blue_;
    std::vector<std::uint32_t> green_;
    std::vector<std::uint32_t> blended_;  // one source-wide row, blended down first
};

template <typename Row>
void AreaScaler::Scale(const std::uint32_t* source, int source_pitch, const Axis& columns,
                       const Axis& rows, int x_first, int x_end, int y_first, int y_end, Row row) {
    if (x_first >= x_end || y_first >= y_end) return;
    if (!(columns_.axis == columns) || columns_.spans.empty()) Prepare(columns_, columns);
    if (!(rows_.axis == rows) || rows_.spans.empty()) Prepare(rows_, rows);
    const int width = x_end - x_first;
    if (!rows_.identity && rows.destination_length < rows.source_length) {
        // Fewer rows than the source has: each destination row is blended down from its source
        // rows first (over the columns it needs), then filtered across once.
        const int begin = columns.source_first + columns_.firsts[static_cast<std::size_t>(x_first)];
        const int end = columns.source_first +
                        columns_.firsts[static_cast<std::size_t>(x_end - 1)] + columns_.taps;
        blended_.resize(static_cast<std::size_t>(end));
        for (int y = y_first; y < y_end; ++y) {
            BlendSourceRows(source, source_pitch, y, begin, end, blended_.data());
            FilterRow(blended_.data(), x_first, x_end, row(y));
        }
        return;
    }
    if (rows_.identity) {
        for (int y = y_first; y < y_end; ++y)
            FilterRow(source + static_cast<std::ptrdiff_t>(rows.source_first + y) * source_pitch,
                      x_first, x_end, row(y));
        return;
    }
    // The source rows under the destination rows asked for, each filtered across once.
    const Span& top = rows_.spans[static_cast<std::size_t>(y_first)];
    const Span& bottom = rows_.spans[static_cast<std::size_t>(y_end - 1)];
    filtered_first_ = top.first;
    const int count = bottom.first + bottom.count - top.first;
    filtered_.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
    for (int r = 0; r < count; ++r)
        FilterRow(
            source + static_cast<std::ptrdiff_t>(rows.source_first + top.first + r) * source_pitch,
            x_first, x_end, filtered_.data() + static_cast<std::size_t>(r) * width);
    for (int y = y_first; y < y_end; ++y) BlendRows(y, width, row(y));
}

}  // namespace platform::d3d9detail
