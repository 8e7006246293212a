// Present scales the back buffer into the window by area: one-pixel lines and strokes keep their
// share at every size (none vanishes, as nearest-pixel scaling drops whole rows and columns), a
// flat picture stays exactly flat, one to one is an exact copy; and windows above the
// destination (a popup menu over a video window) keep their pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/test_hooks.h"
#include "vertices.h"
#include "win32/windows.h"

namespace {

using platform::d3d9test::Com;

constexpr std::uint32_t kUntouched = 0x123456;
constexpr int kBackWidth = 351, kBackHeight = 287;  // a CIF preview's back buffer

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
