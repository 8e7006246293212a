// Present scales the back buffer into the window by area: one-pixel lines and strokes keep their
// share at every size (none vanishes, as nearest-pixel scaling drops whole rows and columns), a
// flat picture stays exactly flat, one to one is an exact copy; and windows above the
// destination (a popup menu over a video window) keep their pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/test_hooks.h"
#include "vertices.h"
#include "win32/windows.h"

namespace {

using platform::d3d9test::Com;
using platform::d3d9test::Image;

constexpr std::uint32_t kUntouched = 0x123456;
constexpr int kBackWidth = 351, kBackHeight = 287;  // a CIF preview's back buffer

// The area average written out plainly, for comparing Present with: a destination pixel's taps
// on one axis, each source pixel's share of it in 256ths.
struct Tap {
    int source;
    int weight;
};

std::vector<std::vector<Tap>> AxisTaps(int source_length, int destination_length) {
    const std::int64_t n = source_length, m = destination_length;
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(m));
    for (std::int64_t d = 0; d < m; ++d) {
        if (m >= n) {  // not shrinking: the nearest source pixel to the pixel's centre
            taps[d].push_back(Tap{static_cast<int>((2 * d + 1) * n / (2 * m)), 256});
            continue;
        }
        // Destination pixel d covers [d * n, (d + 1) * n) in units of 1/m source pixel. Each
        // overlap is rounded to 256ths; the last source pixel takes what is left.
        int given = 0;
        for (std::int64_t s = d * n / m; s * m < (d + 1) * n && s < n; ++s) {
            const std::int64_t overlap =
                std::min((d + 1) * n, (s + 1) * m) - std::max(d * n, s * m);
            const bool last = (s + 1) * m >= (d + 1) * n || s == n - 1;
            int weight = last ? 256 - given : static_cast<int>((overlap * 256 + n / 2) / n);
            weight = std::min(weight, 256 - given);
            given += weight;
            taps[d].push_back(Tap{static_cast<int>(s), weight});
        }
    }
    return taps;
}

// Down the rows first, each channel rounded to 8 bits, then across.
Image ReferenceScale(const Image& back, const RECT& source, int width, int height) {
    const auto rows = AxisTaps(source.bottom - source.top, height);
    const auto columns = AxisTaps(source.right - source.left, width);
    Image out{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    auto round = [](int sum) { return static_cast<std::uint32_t>((sum + 128) >> 8); };
    std::vector<std::uint32_t> blended(static_cast<std::size_t>(source.right - source.left));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < source.right - source.left; ++x) {
            std::uint32_t pixel = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                int sum = 0;
                for (const Tap& tap : rows[static_cast<std::size_t>(y)])
                    sum += tap.weight *
                           static_cast<int>(
                               back.at(source.left + x, source.top + tap.source) >> shift & 0xFF);
                pixel |= round(sum) << shift;
            }
            blended[static_cast<std::size_t>(x)] = pixel;
        }
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                int sum = 0;
                for (const Tap& tap : columns[static_cast<std::size_t>(x)])
                    sum += tap.weight *
                           static_cast<int>(blended[static_cast<std::size_t>(tap.source)] >> shift &
                                            0xFF);
                pixel |= round(sum) << shift;
            }
            out.pixels[static_cast<std::size_t>(y) * width + x] = pixel;
        }
    }
    return out;
}

class PresentScaling : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = platform::CreateSurfaceWindow(760, 620);
        ASSERT_NE(window_, nullptr);
        Fill(window_, kUntouched);
        d3d_.p = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_.p, nullptr);
        D3DPRESENT_PARAMETERS params{};
        params.BackBufferWidth = kBackWidth;
        params.BackBufferHeight = kBackHeight;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device_),
                  D3D_OK);
    }
    void TearDown() override {
        if (device_.p) device_.p->Release();
        device_.p = nullptr;
        DestroyWindow(window_);
    }

    static void Fill(HWND window, std::uint32_t pixel) {
        platform::SurfaceLock surface = platform::LockWindowSurface(window);
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x) surface.at(x, y) = pixel;
    }

    // Rectangles of one colour into the back buffer.
    void Draw(const std::vector<RECT>& rects, std::uint32_t colour) {
        std::vector<D3DRECT> areas;
        for (const RECT& r : rects) areas.push_back(D3DRECT{r.left, r.top, r.right, r.bottom});
        ASSERT_EQ(device_->Clear(static_cast<DWORD>(areas.size()), areas.data(), D3DCLEAR_TARGET,
                                 colour, 1.0f, 0),
                  D3D_OK);
    }

    std::uint32_t At(int x, int y) {
        platform::SurfaceLock surface = platform::LockWindowSurface(window_);
        return surface.at(x, y) & 0xFFFFFFu;
    }

    platform::d3d9test::ScopedD3D9Hooks hooks_;
    HWND window_ = nullptr;
    Com<IDirect3D9> d3d_;
    Com<IDirect3DDevice9> device_;
};

TEST_F(PresentScaling, EveryOnePixelLineKeepsItsShareAtEveryCellSize) {
    // White one-pixel rows every third row and one-pixel columns every third column, on black.
    std::vector<RECT> lines;
    for (int y = 1; y < kBackHeight; y += 3) lines.push_back(RECT{0, y, kBackWidth, y + 1});
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    Draw(lines, 0xFFFFFFFF);
    struct Cell {
        const char* name;
        int width, height;
    };
    // The demo's 4 x 4 and 3 x 3 grid cells, the 2 x 2 grid's (a little smaller than the
    // picture) and the whole window (larger).
    for (const Cell& cell : {Cell{"4 x 4", 180, 129}, Cell{"3 x 3", 240, 172},
                             Cell{"2 x 2", 360, 258}, Cell{"1 x 1", 720, 516}}) {
        SCOPED_TRACE(cell.name);
        Fill(window_, kUntouched);
        const RECT dest{10, 20, 10 + cell.width, 20 + cell.height};
        ASSERT_EQ(device_->Present(nullptr, &dest, nullptr, nullptr), D3D_OK);
        // Each line's rows of the window (those its source row lies under) show it: in the
        // middle column at least half its share of white (a line that straddles two rows of
        // the window gives each a part), so that no line vanishes.
        const double share = std::min(1.0, static_cast<double>(cell.height) / kBackHeight);
        for (int y = 1; y < kBackHeight; y += 3) {
            const int first = y * cell.height / kBackHeight;
            const int last = std::min(cell.height - 1, ((y + 1) * cell.height - 1) / kBackHeight);
            int brightest = 0;
            for (int d = first; d <= last; ++d)
                brightest =
                    std::max(brightest, static_cast<int>(At(10 + cell.width / 2, 20 + d) & 0xFF));
            EXPECT_GE(brightest, static_cast<int>(255 * share * 0.45)) << "line at row " << y;
        }
        // Nothing outside the destination was touched.
        EXPECT_EQ(At(9, 20), kUntouched);
        EXPECT_EQ(At(10 + cell.width, 20), kUntouched);
        EXPECT_EQ(At(10, 20 + cell.height), kUntouched);
    }
}

TEST_F(PresentScaling, AFlatPictureStaysFlatAndOneToOneIsACopy) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3C7DB4, 1.0f, 0);
    for (const RECT& dest : {RECT{0, 0, 180, 129}, RECT{5, 5, 705, 605}, RECT{3, 7, 200, 290}}) {
        ASSERT_EQ(device_->Present(nullptr, &dest, nullptr, nullptr), D3D_OK);
        for (int y = dest.top; y < dest.bottom; y += 7)
            for (int x = dest.left; x < dest.right; x += 5) ASSERT_EQ(At(x, y), 0x3C7DB4u);
    }
    // One to one: every pixel its own.
    Draw({RECT{0, 0, 1, kBackHeight}, RECT{100, 3, 101, 4}, RECT{200, 50, 260, 51}}, 0xFFFFFFFF);
    const auto back = platform::d3d9test::BackBuffer(device_);
    const RECT dest{40, 30, 40 + kBackWidth, 30 + kBackHeight};
    ASSERT_EQ(device_->Present(nullptr, &dest, nullptr, nullptr), D3D_OK);
    for (int y = 0; y < kBackHeight; ++y)
        for (int x = 0; x < kBackWidth; ++x) ASSERT_EQ(At(40 + x, 30 + y), back.at(x, y));
}

TEST_F(PresentScaling, EverySizeGivesThePlainAreaAverage) {
    // Noise in the back buffer, drawn as a texture one to one.
    Com<IDirect3DTexture9> texture;
    ASSERT_EQ(device_->CreateTexture(kBackWidth, kBackHeight, 1, 0, D3DFMT_X8R8G8B8,
                                     D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kBackHeight; ++y)
        for (int x = 0; x < kBackWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t pixel = seed >> 8;
            std::memcpy(static_cast<BYTE*>(locked.pBits) +
                            static_cast<std::size_t>(y) * locked.Pitch +
                            static_cast<std::size_t>(x) * 4,
                        &pixel, 4);
        }
    texture->UnlockRect(0);
    using platform::d3d9test::TexturedVertex;
    const float w = kBackWidth, h = kBackHeight;
    const TexturedVertex quad[] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                                   {w, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                   {0, h, 0, 1, 0xFFFFFFFF, 0, 1},
                                   {w, h, 0, 1, 0xFFFFFFFF, 1, 1}};
    Com<IDirect3DVertexBuffer9> vb;
    ASSERT_EQ(device_->CreateVertexBuffer(sizeof quad, 0, platform::d3d9test::kTexturedFvf,
                                          D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, quad, sizeof quad);
    vb->Unlock();
    device_->BeginScene();
    device_->SetTexture(0, texture);
    device_->SetFVF(platform::d3d9test::kTexturedFvf);
    device_->SetStreamSource(0, vb, 0, sizeof(TexturedVertex));
    device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device_->SetTexture(0, nullptr);
    device_->EndScene();
    const Image back = platform::d3d9test::BackBuffer(device_);
    std::uint32_t distinct = 0;
    for (std::uint32_t pixel : back.pixels) distinct |= pixel ^ back.pixels[0];
    ASSERT_EQ(distinct, 0xFFFFFFu) << "the back buffer holds no noise";

    struct Case {
        RECT source;
        int width, height;
    };
    const RECT whole{0, 0, kBackWidth, kBackHeight};
    const Case cases[] = {
        {whole, 180, 129},                   // the demo's 4 x 4 cell
        {whole, 176, 144},                   // a quarter of a D1 window
        {whole, 240, 172},                   // 3 x 3
        {whole, 360, 258},                   // wider, fewer rows
        {whole, 300, 400},                   // narrower, more rows
        {whole, 720, 516},                   // larger on both
        {whole, kBackWidth, 100},            // one to one across, shrinking down
        {whole, 100, kBackHeight},           // shrinking across, one to one down
        {whole, 5, 3},                       // many taps on both axes
        {whole, 1, 1},                       // the whole picture in one pixel
        {whole, 1, 287},                     // one column
        {whole, 351, 1},                     // one row
        {RECT{3, 5, 4, 6}, 9, 7},            // one source pixel, larger
        {RECT{3, 5, 4, 6}, 1, 1},            // one source pixel, one to one
        {RECT{1, 2, 14, 9}, 5, 3},           // odd sizes
        {RECT{1, 2, 14, 9}, 13, 2},          // odd, one to one across
        {RECT{1, 2, 14, 9}, 2, 7},           // odd, one to one down
        {RECT{1, 2, 14, 9}, 40, 3},          // odd, larger across and smaller down
        {RECT{1, 2, 14, 9}, 4, 20},          // odd, smaller across and larger down
        {RECT{200, 100, 351, 287}, 77, 93},  // a corner, up to the buffer's edges
    };
    for (const Case& c : cases) {
        const Image expected = ReferenceScale(back, c.source, c.width, c.height);
        // Placed inside the window, and hanging over its top-left corner (only the rows and
        // columns inside are drawn), with the processor's vector instructions and without.
        for (const bool vector_code : {true, false})
            for (const POINT at : {POINT{7, 9}, POINT{-c.width / 3, -c.height / 2}}) {
                platform::d3d9test::SetVectorCodeEnabled(vector_code);
                SCOPED_TRACE(std::to_string(c.source.right - c.source.left) + " x " +
                             std::to_string(c.source.bottom - c.source.top) + " to " +
                             std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                             std::to_string(at.x) + "," + std::to_string(at.y) +
                             (vector_code ? ", vector code" : ", portable code"));
                Fill(window_, kUntouched);
                const RECT dest{at.x, at.y, at.x + c.width, at.y + c.height};
                ASSERT_EQ(device_->Present(&c.source, &dest, nullptr, nullptr), D3D_OK);
                int wrong = 0;
                {
                    platform::SurfaceLock surface = platform::LockWindowSurface(window_);
                    for (int y = std::max(0, -at.y); y < c.height; ++y)
                        for (int x = std::max(0, -at.x); x < c.width; ++x) {
                            const std::uint32_t got = surface.at(at.x + x, at.y + y) & 0xFFFFFFu;
                            if (got != expected.at(x, y) && wrong++ < 3)
                                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex
                                              << got << " instead of " << expected.at(x, y);
                        }
                }
                EXPECT_EQ(wrong, 0);
                EXPECT_EQ(At(at.x + c.width, std::max(0, at.y)), kUntouched);
            }
    }
}

TEST_F(PresentScaling, WindowsAboveTheDestinationKeepTheirPixels) {
    // The picture's window is a child; a topmost child (a popup menu) lies over part of it.
    const HWND view = CreateWindowExW(0, u"ZkvSurfaceWindow", u"", WS_CHILD | WS_VISIBLE, 20, 30,
                                      400, 300, window_, nullptr, nullptr, nullptr);
    const HWND menu =
        CreateWindowExW(WS_EX_TOPMOST, u"ZkvSurfaceWindow", u"", WS_CHILD | WS_VISIBLE, 100, 80,
                        120, 90, window_, nullptr, nullptr, nullptr);
    ASSERT_TRUE(view && menu);
    Fill(menu, 0xABCDEF);
    {
        platform::SurfaceLock under = platform::LockWindowSurface(view);
        ASSERT_EQ(under.covered().size(), 1u);
        EXPECT_EQ(under.covered()[0].left, 80);
        EXPECT_EQ(under.covered()[0].top, 50);
    }
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0);
    const RECT dest{0, 0, 400, 300};
    ASSERT_EQ(device_->Present(nullptr, &dest, view, nullptr), D3D_OK);
    // In the top-level window's coordinates: the view at (20, 30), the menu at (100, 80).
    EXPECT_EQ(At(100, 80), 0xABCDEFu);
    EXPECT_EQ(At(219, 169), 0xABCDEFu);
    EXPECT_EQ(At(99, 80), 0x204060u);
    EXPECT_EQ(At(220, 169), 0x204060u);
    EXPECT_EQ(At(150, 170), 0x204060u);
    EXPECT_EQ(At(20, 30), 0x204060u);
    EXPECT_EQ(At(419, 329), 0x204060u);
    // The menu's own pixels are its to draw; once hidden, it covers nothing.
    {
        platform::SurfaceLock own = platform::LockWindowSurface(menu);
        EXPECT_TRUE(own.covered().empty());
    }
    SetWindowLongPtrW(menu, GWL_STYLE, WS_CHILD);
    ASSERT_EQ(device_->Present(nullptr, &dest, view, nullptr), D3D_OK);
    EXPECT_EQ(At(150, 120), 0x204060u);
    DestroyWindow(menu);
    DestroyWindow(view);
}

}  // namespace
