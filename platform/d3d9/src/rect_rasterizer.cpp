// The rectangle fast path.
#include "rect_rasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "pixel_ops.h"
#include "texel_rows.h"

namespace platform::d3d9detail {

namespace {

constexpr std::size_t kMappingsKept = 32;
constexpr std::uint32_t kNotDrawn = 0xFFFFFFFFu;

// On a 1/256 grid within +-16384, every edge function the general path evaluates is exact in
// double precision (differences of at most 24 bits, products of at most 48), so its two
// triangles cover exactly the rectangle, by the top-left rule: the left and top edges in, the
// right and bottom edges out, the shared diagonal drawn once.
bool OnGrid(float f) {
    if (!(std::fabs(f) <= 16384.0f)) return false;
    const float scaled = f * 256.0f;
    return scaled == std::floor(scaled);
}

// The pixel columns (or rows) [first, end) whose centres lie in [from, to), within [0, size).
struct Span {
    int first;
    int end;
};

Span Covered(float from, float to, int size) {
    const int first = std::max(0, static_cast<int>(std::ceil(from)));
    const int end = std::min(size, static_cast<int>(std::ceil(to)));
    return {first, std::max(first, end)};
}

// Stores count shaded pixels of row y from column x on, of colours texels[0, count): the
// depth test, blend and store of Shade, pixel by pixel. A row whose depth is pending answers the
// test once for the whole span; one whose colour is pending is stored first unless the span
// replaces all of it. The loops without blending are written without branches, so that the
// compiler can vectorise them.
void ShadeRow(const Target& target, const DrawState& state, int x, int y, int count, float z,
              const std::uint32_t* __restrict texels) {
    const std::size_t base = static_cast<std::size_t>(y) * target.width + x;
    std::uint32_t* __restrict color = target.color + base;
    const bool depth_test = state.z_test && target.depth;
    const bool z_write = state.z_write;
    const bool always = state.z_func == D3DCMP_ALWAYS;
    const bool blend = state.blend;
    const bool whole_row = x == 0 && count == target.width;
    LazyRows* lazy = target.lazy;

    // Every pixel passes: write the colours (and the depth when asked).
    auto write_all = [&](bool depth_in_memory) {
        if (lazy && lazy->color_pending[y]) {
            if (blend || !whole_row)
                StoreColorRow(target, y);
            else
                lazy->color_pending[y] = 0;  // every colour of the row is written here
        }
        if (blend) {
            const DWORD src_blend = state.src_blend, dest_blend = state.dest_blend;
            for (int i = 0; i < count; ++i)
                color[i] = Blend(texels[i], color[i], src_blend, dest_blend);
        } else {
            for (int i = 0; i < count; ++i) color[i] = texels[i] & 0x00FFFFFFu;
        }
        if (depth_test && z_write && depth_in_memory)
            std::fill(target.depth + base, target.depth + base + count, z);
    };

    if (depth_test && lazy && lazy->depth_pending[y]) {
        if (!(always || z <= lazy->depth[y])) return;  // no pixel of the span passes
        if (!z_write || whole_row) {
            if (z_write) lazy->depth[y] = z;  // the row keeps one depth
            write_all(false);
            return;
        }
        StoreDepthRow(target, y);
    }
    if (!depth_test || always) {
        write_all(true);
        return;
    }
    float* __restrict depth = target.depth + base;
    int failing = 0;
    for (int i = 0; i < count; ++i) failing += !(z <= depth[i]);
    if (failing == count) return;
    if (failing == 0) {
        write_all(true);
        return;
    }
    StoreColorRow(target, y);
    if (blend) {
        const DWORD src_blend = state.src_blend, dest_blend = state.dest_blend;
        for (int i = 0; i < count; ++i) {
            if (!(z <= depth[i])) continue;
            if (z_write) depth[i] = z;
            color[i] = Blend(texels[i], color[i], src_blend, dest_blend);
        }
        return;
    }
    // A failed test keeps the stored colour (and depth): the mask selects it.
    for (int i = 0; i < count; ++i) {
        const float stored = depth[i];
        const std::uint32_t keep = 0u - static_cast<std::uint32_t>(!(z <= stored));
        color[i] = (texels[i] & 0x00FFFFFFu & ~keep) | (color[i] & keep);
        if (z_write) depth[i] = z <= stored ? z : stored;
    }
}

}  // namespace

struct RectRasterizer::Mapping {
    struct Exception {
        int x, y;    // the pixel
        int tx, ty;  // the texel the general path samples there
    };
    MappingKey key{};
    bool usable = false;
    int x = 0, y = 0, width = 0, height = 0;  // the pixels drawn
    int first_column = 0, column_count = 0;   // the texel columns that offsets reach
    std::vector<int> offsets;                 // texel column - first_column, per pixel column
    // Runs of pixel columns whose texel columns follow one another, when they are long enough
    // to be drawn straight from the converted row.
    struct Run {
        int pixel, offset, length;
    };
    std::vector<Run> runs;
    std::vector<int> rows;              // texel row, per pixel row
    std::vector<Exception> exceptions;  // by row, then column
};

RectRasterizer::RectRasterizer() = default;
RectRasterizer::~RectRasterizer() = default;

bool RectRasterizer::DrawQuad(const Target& target, const DrawState& state, const Vertex (&v)[4]) {
    const float left = v[0].x, top = v[0].y, right = v[1].x, bottom = v[2].y;
    if (v[1].y != top || v[2].x != left || v[3].x != right || v[3].y != bottom) return false;
    if (!(right > left) || !(bottom > top)) return false;
    for (const Vertex& p : v)
        if (!OnGrid(p.x) || !OnGrid(p.y)) return false;
    // One colour and one depth at the corners give exactly that colour and depth everywhere.
    const std::uint32_t diffuse = v[0].diffuse;
    for (const Vertex& p : v)
        if (p.diffuse != diffuse) return false;
    const float z = v[0].z;
    if (state.z_test && target.depth) {
        if (!std::isfinite(z)) return false;
        for (const Vertex& p : v)
            if (p.z != z) return false;
    }
    if (state.cull == D3DCULL_CW) return true;  // both triangles wind clockwise: culled
    const Span columns = Covered(left, right, target.width);
    const Span rows = Covered(top, bottom, target.height);
    if (columns.first == columns.end || rows.first == rows.end) return true;

    if (!state.texture) {
        line_.assign(static_cast<std::size_t>(columns.end - columns.first), diffuse);
        for (int y = rows.first; y < rows.end; ++y)
            ShadeRow(target, state, columns.first, y, columns.end - columns.first, z, line_.data());
        return true;
    }
    const TextureView& texture = *state.texture;
    if (!texture.bits || texture.width <= 0 || texture.height <= 0) return false;
    const Mapping& mapping = MappingFor(target, texture, v);
    if (!mapping.usable) return false;
    DrawTextured(target, state, texture, mapping, diffuse, z);
    return true;
}

const RectRasterizer::Mapping& RectRasterizer::MappingFor(const Target& target,
                                                          const TextureView& texture,
                                                          const Vertex (&v)[4]) {
    MappingKey key{};
    for (int i = 0; i < 4; ++i) {
        key[4 * i] = std::bit_cast<std::uint32_t>(v[i].x);
        key[4 * i + 1] = std::bit_cast<std::uint32_t>(v[i].y);
        key[4 * i + 2] = std::bit_cast<std::uint32_t>(v[i].u);
        key[4 * i + 3] = std::bit_cast<std::uint32_t>(v[i].v);
    }
    key[16] = static_cast<std::uint32_t>(texture.width);
    key[17] = static_cast<std::uint32_t>(texture.height);
    key[18] = static_cast<std::uint32_t>(target.width);
    key[19] = static_cast<std::uint32_t>(target.height);
    for (auto it = mappings_.begin(); it != mappings_.end(); ++it) {
        if ((*it)->key != key) continue;
        std::rotate(mappings_.begin(), it, it + 1);
        return *mappings_.front();
    }

    auto mapping = std::make_unique<Mapping>();
    Mapping& m = *mapping;
    m.key = key;
    const Span columns = Covered(v[0].x, v[1].x, target.width);
    const Span rows = Covered(v[0].y, v[2].y, target.height);
    m.x = columns.first;
    m.y = rows.first;
    m.width = columns.end - columns.first;
    m.height = rows.end - rows.first;

    // The texel of each pixel of a row as the general path samples it, drawing the strip's two
    // triangles in its order; false unless each pixel of the row is drawn exactly once.
    std::vector<std::uint32_t> probe(static_cast<std::size_t>(m.width));
    auto probe_row = [&](int y) {
        std::fill(probe.begin(), probe.end(), kNotDrawn);
        bool once = true;
        const auto sink = [&](int px, int py, int tx, int ty) {
            const int i = px - m.x;
            if (py != y || i < 0 || i >= m.width || probe[i] != kNotDrawn) {
                once = false;
                return;
            }
            probe[i] = static_cast<std::uint32_t>(tx) | static_cast<std::uint32_t>(ty) << 16;
        };
        ProbeTriangleTexels(target, D3DCULL_NONE, v[0], v[1], v[2], texture.width, texture.height,
                            y, y, sink);
        ProbeTriangleTexels(target, D3DCULL_NONE, v[2], v[1], v[3], texture.width, texture.height,
                            y, y, sink);
        return once && std::find(probe.begin(), probe.end(), kNotDrawn) == probe.end();
    };

    auto keep = [&]() -> const Mapping& {
        mappings_.insert(mappings_.begin(), std::move(mapping));
        if (mappings_.size() > kMappingsKept) mappings_.pop_back();
        return *mappings_.front();
    };
    // Columns from the middle row, rows from the middle column; every pixel is checked.
    if (!probe_row(m.y + m.height / 2)) return keep();
    std::vector<int> texel_columns(probe.size());
    for (std::size_t i = 0; i < probe.size(); ++i) texel_columns[i] = probe[i] & 0xFFFF;
    m.rows.resize(static_cast<std::size_t>(m.height));
    const std::size_t limit = std::max(64, m.width + m.height);
    const std::size_t middle = probe.size() / 2;
    for (int r = 0; r < m.height; ++r) {
        const int y = m.y + r;
        if (!probe_row(y)) return keep();
        const int row = static_cast<int>(probe[middle] >> 16);
        m.rows[r] = row;
        for (std::size_t i = 0; i < probe.size(); ++i) {
            const int tx = static_cast<int>(probe[i] & 0xFFFF);
            const int ty = static_cast<int>(probe[i] >> 16);
            if (tx == texel_columns[i] && ty == row) continue;
            m.exceptions.push_back({m.x + static_cast<int>(i), y, tx, ty});
            if (m.exceptions.size() > limit) {
                m.exceptions.clear();
                return keep();  // not a mapping of rows and columns: the general path draws it
            }
        }
    }
    const auto [low, high] = std::minmax_element(texel_columns.begin(), texel_columns.end());
    m.first_column = *low;
    m.column_count = *high - *low + 1;
    m.offsets.resize(texel_columns.size());
    for (std::size_t i = 0; i < texel_columns.size(); ++i) {
        m.offsets[i] = texel_columns[i] - m.first_column;
        const int pixel = static_cast<int>(i);
        if (!m.runs.empty() && m.runs.back().offset + m.runs.back().length == m.offsets[i])
            m.runs.back().length++;
        else
            m.runs.push_back({pixel, m.offsets[i], 1});
    }
    if (m.runs.size() * 8 > m.offsets.size()) m.runs.clear();  // shorter on average than 8
    m.usable = true;
    return keep();
}

void RectRasterizer::DrawTextured(const Target& target, const DrawState& state,
                                  const TextureView& texture, const Mapping& m,
                                  std::uint32_t diffuse, float z) {
    source_row_.resize(static_cast<std::size_t>(m.column_count));
    line_.resize(static_cast<std::size_t>(m.width));
    const bool modulate = diffuse != 0xFFFFFFFFu;  // white leaves every texel as it is
    int converted = -1;
    auto exception = m.exceptions.begin();
    for (int r = 0; r < m.height; ++r) {
        const int y = m.y + r;
        const int ty = m.rows[r];
        if (ty != converted) {
            ConvertTexelRow(texture, ty, m.first_column, m.column_count, source_row_.data());
            converted = ty;
        }
        const bool patched = exception != m.exceptions.end() && exception->y == y;
        const std::uint32_t* __restrict source = source_row_.data();
        if (!m.runs.empty() && !patched && !modulate) {
            for (const Mapping::Run& run : m.runs)
                ShadeRow(target, state, m.x + run.pixel, y, run.length, z, source + run.offset);
            continue;
        }
        std::uint32_t* __restrict line = line_.data();
        const int* __restrict offsets = m.offsets.data();
        for (int i = 0; i < m.width; ++i) line[i] = source[offsets[i]];
        for (; exception != m.exceptions.end() && exception->y == y; ++exception)
            line[exception->x - m.x] = TexelAt(texture, exception->tx, exception->ty);
        if (modulate)
            for (int i = 0; i < m.width; ++i) line[i] = Modulate(line[i], diffuse);
        ShadeRow(target, state, m.x, y, m.width, z, line);
    }
}

bool RectRasterizer::DrawLine(const Target& target, const DrawState& state, const Vertex& a,
                              const Vertex& b) {
    // One colour (and one depth) at both ends gives exactly that colour (and depth) at every
    // step; the steps themselves are the general path's.
    if (a.diffuse != b.diffuse) return false;
    if (state.z_test && target.depth && !(a.z == b.z && std::isfinite(a.z))) return false;
    for (float c : {a.x, a.y, b.x, b.y})
        if (!(std::fabs(c) <= 1048576.0f)) return false;
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    const double steps_exact = std::max(std::fabs(dx), std::fabs(dy));
    if (steps_exact > 65536) return true;  // not drawn
    const long steps = static_cast<long>(std::ceil(steps_exact));
    std::uint32_t color = a.diffuse;
    if (state.texture) color = Modulate(SampleTexel(*state.texture, a.u, a.v), color);
    const float z = static_cast<float>(a.z + (b.z - a.z) * 0.0);
    for (long i = 0; i <= steps; ++i) {
        const double t = steps == 0 ? 0.0 : static_cast<double>(i) / steps;
        const double x = std::floor(a.x + dx * t + 0.5);
        const double y = std::floor(a.y + dy * t + 0.5);
        if (x < 0 || y < 0 || x >= target.width || y >= target.height) continue;
        StoreColorRow(target, static_cast<int>(y));
        StoreDepthRow(target, static_cast<int>(y));
        Shade(target, state, static_cast<int>(x), static_cast<int>(y), z, color);
    }
    return true;
}

}  // namespace platform::d3d9detail
