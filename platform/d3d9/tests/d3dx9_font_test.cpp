// The D3DX font: measured extents, glyphs drawn inside the measured rectangle in the requested
// colour, clipping, device contexts that die with their font; and a whole overlay scene (picture,
// mask, outline, text box and text) presented into a window and left as a PNG artefact.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/d3dx9.h"
#include "d3d9/test_hooks.h"
#include "vertices.h"
#include "win32/windows.h"

namespace {

using platform::d3d9test::Call;

using platform::d3d9test::PreviewVertex;
using platform::d3d9test::TexturedVertex;

// The window is twice the 352 x 288 picture. The back buffer is 351 x 287, one smaller each way,
// as the preview uses. SetUp clears it to black, so every back-buffer read of 0 means untouched.
class D3DXFont : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = platform::CreateSurfaceWindow(352 * 2, 288 * 2);
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS params{};
        params.BackBufferWidth = 351;
        params.BackBufferHeight = 287;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                     &params, &device_),
                  D3D_OK);
        // A bold font with a cell height of 11, which the extent and DrawTextW checks below expect
        // to get back.
        ASSERT_EQ(
            D3DXCreateFontW(device_, 11, 0, FW_BOLD, 1, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, FF_SWISS, u"DotumChe", &font_),
            D3D_OK);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    }
    // Each pointer is checked, because an ASSERT failure in SetUp can leave later members null.
    // The font is released before the device and the device before the Direct3D object.
    void TearDown() override {
        if (font_) font_->Release();
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
        DestroyWindow(window_);
    }

    // The untyped form of the d3d9 test's helper: the byte count and FVF are passed explicitly,
    // and the lock results go unchecked.
    IDirect3DVertexBuffer9* Buffer(const void* vertices, UINT bytes, DWORD fvf) {
        IDirect3DVertexBuffer9* buffer = nullptr;
        EXPECT_EQ(device_->CreateVertexBuffer(bytes, 0, fvf, D3DPOOL_DEFAULT, &buffer, nullptr),
                  D3D_OK);
        void* data = nullptr;
        buffer->Lock(0, 0, &data, 0);
        std::memcpy(data, vertices, bytes);
        buffer->Unlock();
        return buffer;
    }

    platform::d3d9test::ScopedD3D9Hooks hooks_;
    HWND window_ = nullptr;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    ID3DXFont* font_ = nullptr;
};

TEST_F(D3DXFont, TextLandsInsideItsMeasuredRectangle) {
    const char16_t text[] = u"CH1 2024-05-06 12:34:56";
    HDC dc = font_->GetDC();
    ASSERT_NE(dc, nullptr);
    SIZE extent{};
    // `char_traits` length counts the characters without the terminating zero.
    ASSERT_TRUE(GetTextExtentPoint32W(
        dc, text, static_cast<int>(std::char_traits<char16_t>::length(text)), &extent));
    EXPECT_EQ(extent.cy, 11);  // the cell height asked for
    EXPECT_GT(extent.cx, 100);
    EXPECT_LT(extent.cx, 200);
    SIZE shorter{};
    // Measuring only the first 3 characters must give a narrower extent.
    ASSERT_TRUE(GetTextExtentPoint32W(dc, text, 3, &shorter));
    EXPECT_LT(shorter.cx, extent.cx);

    // An empty rectangle at (30,40). With DT_CALCRECT its right edge is moved out to the text
    // width and the line height is returned.
    RECT calc{30, 40, 30, 40};
    EXPECT_EQ(font_->DrawTextW(nullptr, text, -1, &calc, DT_CALCRECT, 0xFFFFFFFF), 11);
    EXPECT_EQ(calc.right - calc.left, extent.cx);
    EXPECT_EQ(platform::d3d9test::BackBuffer(device_).at(35, 45), 0u);  // measuring draws nothing

    // The drawing rectangle is exactly the measured extent, placed at (30,40).
    RECT rect{30, 40, 30 + extent.cx, 40 + extent.cy};
    device_->BeginScene();
    EXPECT_EQ(font_->DrawTextW(nullptr, text, -1, &rect, 0, 0xFFFDFF9A), 11);
    device_->EndScene();
    const auto back = platform::d3d9test::BackBuffer(device_);
    // Every non-black pixel must lie inside the rectangle. `lit` counts all of them and `exact`
    // counts those in the exact text colour.
    int lit = 0, exact = 0;
    for (int y = 0; y < back.height; ++y)
        for (int x = 0; x < back.width; ++x) {
            const std::uint32_t pixel = back.at(x, y);
            if (pixel == 0) continue;
            ASSERT_TRUE(x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom)
                << x << "," << y;
            ++lit;
            if (pixel == 0xFDFF9Au) ++exact;
        }
    EXPECT_GT(lit, 150);   // real glyphs, not a box or nothing
    EXPECT_GT(exact, 20);  // solid glyph cores carry the colour itself
}

TEST_F(D3DXFont, ClippingAndDeviceContexts) {
    // 10 pixels wide, far too narrow for eight Ws, so the clipped draw must stop at x 20.
    RECT narrow{10, 10, 20, 21};
    device_->BeginScene();
    font_->DrawTextW(nullptr, u"WWWWWWWW", -1, &narrow, 0, 0xFFFFFFFF);
    RECT free{10, 50, 20, 61};
    font_->DrawTextW(nullptr, u"WWWWWWWW", -1, &free, DT_NOCLIP, 0xFFFFFFFF);
    device_->EndScene();
    const auto back = platform::d3d9test::BackBuffer(device_);
    // Columns 20 to 119 of rows 0 to 39 must stay black. Rows 50 to 60 are left out because the
    // DT_NOCLIP text is allowed to spill there.
    for (int y = 0; y < 40; ++y)
        for (int x = 20; x < 120; ++x) ASSERT_EQ(back.at(x, y), 0u) << x << "," << y;
    // Counts lit pixels to the right of the unclipped rectangle's edge.
    int beyond = 0;
    for (int y = 50; y < 61; ++y)
        for (int x = 20; x < 120; ++x) beyond += back.at(x, y) != 0;
    EXPECT_GT(beyond, 50);

    // Another font's DC measures with that font; a released font's DC is refused.
    ID3DXFont* big = nullptr;
    ASSERT_EQ(D3DXCreateFontW(device_, 22, 0, FW_NORMAL, 1, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                              DEFAULT_QUALITY, FF_SWISS, u"Any", &big),
              D3D_OK);
    HDC big_dc = big->GetDC();
    SIZE small_size{}, big_size{};
    ASSERT_TRUE(GetTextExtentPoint32W(font_->GetDC(), u"abc", 3, &small_size));
    ASSERT_TRUE(GetTextExtentPoint32W(big_dc, u"abc", 3, &big_size));
    EXPECT_EQ(big_size.cy, 22);
    EXPECT_GT(big_size.cx, small_size.cx);
    // A return of 0 means that was the last reference, and the next line shows its DC is refused
    // afterwards.
    EXPECT_EQ(big->Release(), 0u);
    EXPECT_FALSE(GetTextExtentPoint32W(big_dc, u"abc", 3, &big_size));
    // A handle no font gave out is refused, as is a null text pointer on the line after.
    EXPECT_FALSE(GetTextExtentPoint32W(reinterpret_cast<HDC>(0x1234), u"abc", 3, &big_size));
    EXPECT_FALSE(GetTextExtentPoint32W(font_->GetDC(), nullptr, 3, &big_size));
}

TEST_F(D3DXFont, FailureInjection) {
    // The injected code is returned as is and the output pointer stays null.
    platform::d3d9test::FailCall(Call::kD3DXCreateFont, E_OUTOFMEMORY);
    ID3DXFont* font = nullptr;
    EXPECT_EQ(D3DXCreateFontW(device_, 11, 0, FW_BOLD, 1, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                              DEFAULT_QUALITY, FF_SWISS, u"DotumChe", &font),
              E_OUTOFMEMORY);
    EXPECT_EQ(font, nullptr);
    // Each of the three faults covers one call only.
    platform::d3d9test::FailCall(Call::kFontDrawText, E_FAIL);
    platform::d3d9test::FailCall(Call::kGetTextExtentPoint, E_FAIL);
    platform::d3d9test::FailCall(Call::kFontGetDC, E_FAIL);
    RECT rect{0, 0, 100, 20};
    // The faulted DrawTextW reports a height of 0.
    EXPECT_EQ(font_->DrawTextW(nullptr, u"text", -1, &rect, 0, 0xFFFFFFFF), 0);
    EXPECT_EQ(font_->GetDC(), nullptr);
    SIZE size{};
    // GetDC works again here, but the extent fault takes this call. The next call succeeds once
    // both faults are used up.
    EXPECT_FALSE(GetTextExtentPoint32W(font_->GetDC(), u"text", 4, &size));
    EXPECT_TRUE(GetTextExtentPoint32W(font_->GetDC(), u"text", 4, &size));
    // The failed DrawTextW left the back buffer untouched inside its rectangle.
    EXPECT_EQ(platform::d3d9test::BackBuffer(device_).at(2, 5), 0u);
}

// A scene as a channel preview draws it, presented at twice its size; the window is saved as
// d3d9_preview_window.png in the test's build folder for a person to look at.
TEST_F(D3DXFont, OverlaySceneSavedAsPng) {
    constexpr int W = 352, H = 288;
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(W, H, 1, 0, D3DFMT_UYVY, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < H; ++y) {
        BYTE* row = static_cast<BYTE*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch;
        for (int x = 0; x < W; x += 2) {
            // The bar number runs from 0 to 7. Bit 0 of it picks U (90 or 200) and bit 1 picks V
            // (60 or 190).
            const int bar = x * 8 / W;  // eight vertical colour bars
            row[2 * x] = static_cast<BYTE>(bar & 1 ? 90 : 200);
            // Both lumas of the pair are equal: 40 + bar*24 + y/8, at most 40 + 168 + 35 = 243 for
            // bar 7 on the last row.
            row[2 * x + 1] = row[2 * x + 3] = static_cast<BYTE>(40 + bar * 24 + y / 8);
            row[2 * x + 2] = static_cast<BYTE>(bar & 2 ? 60 : 190);
        }
    }
    texture->UnlockRect(0);
    const TexturedVertex quad[] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                                   {W - 1, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                   {0, H - 1, 0, 1, 0xFFFFFFFF, 0, 1},
                                   {W - 1, H - 1, 0, 1, 0xFFFFFFFF, 1, 1}};
    const PreviewVertex mask[] = {{40, 60, 0, 1, 0xFFC1CC0C},
                                  {120, 60, 0, 1, 0xFFC1CC0C},
                                  {40, 120, 0, 1, 0xFFC1CC0C},
                                  {120, 120, 0, 1, 0xFFC1CC0C}};
    // Five points closing a 120 x 100 rectangle, drawn below as a 4-segment line strip.
    const PreviewVertex area[] = {{180, 150, 0, 1, 0xFFFAFAFA},
                                  {300, 150, 0, 1, 0xFFFAFAFA},
                                  {300, 250, 0, 1, 0xFFFAFAFA},
                                  {180, 250, 0, 1, 0xFFFAFAFA},
                                  {180, 150, 0, 1, 0xFFFAFAFA}};
    const char16_t text[] = u"CAMERA 01";
    SIZE extent{};
    // The count of 9 is the length of "CAMERA 01", so the extent covers the whole label drawn
    // below with -1.
    ASSERT_TRUE(GetTextExtentPoint32W(font_->GetDC(), text, 9, &extent));
    RECT text_rect{16, 16, 16 + extent.cx, 16 + extent.cy};
    // A white quad covering exactly the measured text rectangle, drawn under the text.
    const PreviewVertex box[] = {{16.0f, 16.0f, 0, 1, 0xFFFFFFFF},
                                 {static_cast<float>(text_rect.right), 16.0f, 0, 1, 0xFFFFFFFF},
                                 {16.0f, static_cast<float>(text_rect.bottom), 0, 1, 0xFFFFFFFF},
                                 {static_cast<float>(text_rect.right),
                                  static_cast<float>(text_rect.bottom), 0, 1, 0xFFFFFFFF}};
    IDirect3DVertexBuffer9* quad_vb = Buffer(quad, sizeof quad, 0x144);
    IDirect3DVertexBuffer9* mask_vb = Buffer(mask, sizeof mask, 0x44);
    IDirect3DVertexBuffer9* area_vb = Buffer(area, sizeof area, 0x44);
    IDirect3DVertexBuffer9* box_vb = Buffer(box, sizeof box, 0x44);

    // Draws the picture, then the mask, the outline, the white box and finally the text. Each
    // later draw covers the earlier ones where they overlap.
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    device_->SetTexture(0, texture);
    device_->SetFVF(0x144);
    device_->SetStreamSource(0, quad_vb, 0, 28);
    device_->SetVertexShader(nullptr);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device_->SetTexture(0, nullptr);
    device_->SetFVF(0x44);
    device_->SetStreamSource(0, mask_vb, 0, 20);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device_->SetStreamSource(0, area_vb, 0, 20);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_LINESTRIP, 0, 4), D3D_OK);
    device_->SetStreamSource(0, box_vb, 0, 20);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(font_->DrawTextW(nullptr, text, -1, &text_rect, 0, 0xFF0100FE), 11);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    const RECT dest{0, 0, 2 * W, 2 * H};
    ASSERT_EQ(device_->Present(nullptr, &dest, nullptr, nullptr), D3D_OK);

    // Spot checks: a back-buffer point maps to the window pixel whose centre scales onto it.
    auto wx = [&](int x) { return static_cast<int>((x + 0.5) * (2 * W) / (W - 1)); };
    auto wy = [&](int y) { return static_cast<int>((y + 0.5) * (2 * H) / (H - 1)); };
    {
        platform::SurfaceLock surface = platform::LockWindowSurface(window_);
        EXPECT_EQ(surface.at(wx(80), wy(90)), 0xC1CC0Cu);    // inside the mask
        // Point (240,150) lies on the top edge and (300,200) on the right edge; the edge pixels
        // themselves are drawn.
        EXPECT_EQ(surface.at(wx(240), wy(150)), 0xFAFAFAu);  // on the area's top edge
        EXPECT_EQ(surface.at(wx(300), wy(200)), 0xFAFAFAu);  // on its right edge
        EXPECT_NE(surface.at(wx(240), wy(200)), 0xFAFAFAu);  // inside it, the picture
        int box_white = 0, text_blue = 0;
        // Scans the window pixels that cover the text rectangle. Both white and the text colour
        // must appear, so the text lies over the box without hiding all of it.
        for (int y = wy(text_rect.top); y < wy(text_rect.bottom); ++y)
            for (int x = wx(text_rect.left); x < wx(text_rect.right); ++x) {
                box_white += surface.at(x, y) == 0xFFFFFFu;
                text_blue += surface.at(x, y) == 0x0100FEu;
            }
        EXPECT_GT(box_white, 0);
        EXPECT_GT(text_blue, 0);
        EXPECT_NE(surface.at(wx(text_rect.right + 1), wy(17)), 0xFFFFFFu);  // the box ends there
    }

    const std::string path = "d3d9_preview_window.png";
    ASSERT_TRUE(platform::SaveWindowPng(window_, path));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Reads the file back with libpng's simplified API. PNG_FORMAT_RGB gives 3 bytes per pixel,
    // and a row stride of 0 means rows packed at the image width.
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, static_cast<png_uint_32>(2 * W));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(2 * H));
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    // The same window pixel as the surface check inside the mask, found at (row*704 + column)*3.
    // Its red, green and blue bytes must be the mask colour.
    const png_byte* in_mask = &rgb[(static_cast<std::size_t>(wy(90)) * 2 * W + wx(80)) * 3];
    EXPECT_EQ(in_mask[0], 0xC1);
    EXPECT_EQ(in_mask[1], 0xCC);
    EXPECT_EQ(in_mask[2], 0x0C);

    // Buffer and CreateTexture handed out raw references, which are released here.
    for (IUnknown* object :
         std::initializer_list<IUnknown*>{quad_vb, mask_vb, area_vb, box_vb, texture})
        object->Release();
}

}  // namespace
