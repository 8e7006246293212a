// The rasterizer's rectangle fast path against its general path: the same draws made with the
// fast path on and off give the same back buffer, pixel for pixel, for every shape the preview
// draws (the picture quad into a cell at several scales and offsets, clipped at the surface
// edges, in each texture format; solid rectangles; line strips; glyph quads blended over the
// picture); other shapes keep the general path; the fast path's colour conversion equals the
// device's reference conversion for every Y, U and V; and a whole preview frame drawn both ways
// is left as two PNGs in the build folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/d3dx9.h"
#include "d3d9/test_hooks.h"
#include "vertices.h"
#include "win32/font_face.h"
#include "win32/windows.h"

namespace {

using platform::d3d9test::DrawPathCounts;
using platform::d3d9test::Image;
using platform::d3d9test::PreviewVertex;
using platform::d3d9test::SetFastPathEnabled;
using platform::d3d9test::TexturedVertex;

using platform::d3d9test::Com;
using platform::d3d9test::kPreviewFvf;
using platform::d3d9test::kTexturedFvf;

// Bytes that differ from texel to texel, so that a wrong source texel shows.
void FillNoise(BYTE* data, std::size_t bytes, unsigned seed) {
    for (std::size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<BYTE>(seed >> 16);
    }
}

// One primitive: a strip or a line strip of vertices, textured or not.
struct Primitive {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLESTRIP;
    std::vector<TexturedVertex> vertices;
    bool textured = false;
};

TexturedVertex Corner(float x, float y, float u, float v, DWORD color = 0xFFFFFFFF, float z = 0) {
    return TexturedVertex{x, y, z, 1, color, u, v};
}

// A rectangle as the preview gives it: top-left, top-right, bottom-left, bottom-right.
Primitive Rect(float x0, float y0, float x1, float y1, DWORD color, float z = 0) {
    return {D3DPT_TRIANGLESTRIP,
            {Corner(x0, y0, 0, 0, color, z), Corner(x1, y0, 0, 0, color, z),
             Corner(x0, y1, 0, 0, color, z), Corner(x1, y1, 0, 0, color, z)},
            false};
}

Primitive Picture(float x0, float y0, float x1, float y1, float u0 = 0, float v0 = 0, float u1 = 1,
                  float v1 = 1, DWORD color = 0xFFFFFFFF) {
    return {D3DPT_TRIANGLESTRIP,
            {Corner(x0, y0, u0, v0, color), Corner(x1, y0, u1, v0, color),
             Corner(x0, y1, u0, v1, color), Corner(x1, y1, u1, v1, color)},
            true};
}

Primitive Lines(std::vector<TexturedVertex> points) {
    return {D3DPT_LINESTRIP, std::move(points), false};
}

// A draw as a test case gives it: the surface, the texture, the states and the primitives.
struct Scene {
    const char* name;
    int width, height;  // back buffer
    D3DFORMAT format = D3DFMT_UYVY;
    int texture_width = 352, texture_height = 288;
    std::vector<Primitive> primitives;
    bool blend = false;  // source alpha over inverse source alpha, over a general-path background
    bool depth = true;   // a D16 depth buffer, tested and written
    bool expect_fast = true;
    float clear_z = 1.0f;
    bool z_write = true;
    DWORD z_func = D3DCMP_LESSEQUAL;
    int part_cleared_after = -1;  // the index of the primitive after which part_cleared is cleared
    D3DRECT part_cleared{};
};

struct Drawn {
    Image image;
    platform::d3d9test::DrawPaths paths;
};

class RectFastPath : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = platform::CreateSurfaceWindow(64, 64);
        d3d_.p = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_.p, nullptr);
    }
    void TearDown() override { DestroyWindow(window_); }

    void CreateDevice(int width, int height, bool depth, IDirect3DDevice9** device) {
        D3DPRESENT_PARAMETERS params{};
        params.BackBufferWidth = static_cast<UINT>(width);
        params.BackBufferHeight = static_cast<UINT>(height);
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        params.EnableAutoDepthStencil = depth;
        params.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                     &params, device),
                  D3D_OK);
    }

    static IDirect3DTexture9* Texture(IDirect3DDevice9* device, D3DFORMAT format, int width,
                                      int height, unsigned seed) {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(
            device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
        if (!texture) return nullptr;
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        const int bytes = format == D3DFMT_UYVY || format == D3DFMT_YUY2 ? 2 : 4;
        for (int y = 0; y < height; ++y)
            FillNoise(static_cast<BYTE*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                      static_cast<std::size_t>(width) * bytes, seed + static_cast<unsigned>(y));
        texture->UnlockRect(0);
        return texture;
    }

    template <typename V>
    static IDirect3DVertexBuffer9* Buffer(IDirect3DDevice9* device, const std::vector<V>& vertices,
                                          DWORD fvf) {
        const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(V));
        IDirect3DVertexBuffer9* buffer = nullptr;
        EXPECT_EQ(device->CreateVertexBuffer(bytes, 0, fvf, D3DPOOL_DEFAULT, &buffer, nullptr),
                  D3D_OK);
        void* data = nullptr;
        EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, vertices.data(), bytes);
        buffer->Unlock();
        return buffer;
    }

    static void DrawPrimitive(IDirect3DDevice9* device, const Primitive& primitive) {
        const UINT n = static_cast<UINT>(primitive.vertices.size());
        const UINT count = primitive.type == D3DPT_LINESTRIP ? n - 1 : n - 2;
        Com<IDirect3DVertexBuffer9> vb;
        if (primitive.textured) {
            vb.p = Buffer(device, primitive.vertices, kTexturedFvf);
            device->SetFVF(kTexturedFvf);
            device->SetStreamSource(0, vb, 0, sizeof(TexturedVertex));
        } else {
            std::vector<PreviewVertex> plain;
            for (const auto& v : primitive.vertices)
                plain.push_back({v.x, v.y, v.z, v.rhw, v.color});
            vb.p = Buffer(device, plain, kPreviewFvf);
            device->SetFVF(kPreviewFvf);
            device->SetStreamSource(0, vb, 0, sizeof(PreviewVertex));
        }
        EXPECT_EQ(device->DrawPrimitive(primitive.type, 0, count), D3D_OK);
    }

    // A background that only the general path draws (a gradient cut by a slanted edge), so that
    // blending meets varied pixels.
    static void DrawBackground(IDirect3DDevice9* device, int width, int height) {
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        const std::vector<PreviewVertex> fan = {{-1, -1, 0.9f, 1, 0xFF2060A0},
                                                {w * 1.3f, -1, 0.9f, 1, 0xFFE0C020},
                                                {-1, h * 1.2f + 3, 0.9f, 1, 0xFF30D070}};
        Com<IDirect3DVertexBuffer9> vb;
        vb.p = Buffer(device, fan, kPreviewFvf);
        device->SetFVF(kPreviewFvf);
        device->SetStreamSource(0, vb, 0, sizeof(PreviewVertex));
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    }

    Drawn Draw(const Scene& scene, bool fast) {
        Com<IDirect3DDevice9> device;
        CreateDevice(scene.width, scene.height, scene.depth, &device);
        if (!device.p) return {};
        Com<IDirect3DTexture9> texture;
        texture.p =
            Texture(device, scene.format, scene.texture_width, scene.texture_height, 0x51ED);
        const DWORD clear = scene.depth ? D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER : D3DCLEAR_TARGET;
        device->Clear(0, nullptr, clear, 0xFF808080, scene.clear_z, 0);
        device->BeginScene();
        if (scene.blend) {
            SetFastPathEnabled(false);
            DrawBackground(device, scene.width, scene.height);
        }
        SetFastPathEnabled(fast);
        device->SetRenderState(D3DRS_ZWRITEENABLE, scene.z_write);
        device->SetRenderState(D3DRS_ZFUNC, scene.z_func);
        const auto before = DrawPathCounts();
        if (scene.blend) {
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        }
        for (std::size_t i = 0; i < scene.primitives.size(); ++i) {
            const Primitive& primitive = scene.primitives[i];
            device->SetTexture(0, primitive.textured ? texture.p : nullptr);
            DrawPrimitive(device, primitive);
            if (static_cast<int>(i) == scene.part_cleared_after)
                device->Clear(1, &scene.part_cleared, clear, 0xFF203040, 0.6f, 0);
        }
        device->EndScene();
        const auto after = DrawPathCounts();
        SetFastPathEnabled(true);
        return {platform::d3d9test::BackBuffer(device),
                {after.fast - before.fast, after.general - before.general}};
    }

    // Draws the scene both ways and compares the back buffers pixel for pixel.
    void ExpectSameAsGeneralPath(const Scene& scene) {
        SCOPED_TRACE(scene.name);
        const Drawn fast = Draw(scene, true);
        const Drawn general = Draw(scene, false);
        const int primitives = static_cast<int>(scene.primitives.size());
        EXPECT_EQ(general.paths.general, primitives);
        if (scene.expect_fast) {
            EXPECT_EQ(fast.paths.fast, primitives);
        } else {
            EXPECT_EQ(fast.paths.general, primitives);
        }
        ASSERT_EQ(fast.image.width, general.image.width);
        ASSERT_EQ(fast.image.pixels.size(), general.image.pixels.size());
        int differing = 0;
        for (int y = 0; y < fast.image.height; ++y)
            for (int x = 0; x < fast.image.width; ++x) {
                if (fast.image.at(x, y) == general.image.at(x, y)) continue;
                if (differing++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": fast " << std::hex
                                  << fast.image.at(x, y) << ", general " << general.image.at(x, y);
            }
        EXPECT_EQ(differing, 0);
    }

    HWND window_ = nullptr;
    Com<IDirect3D9> d3d_;
    platform::d3d9test::ScopedD3D9Hooks hooks_;
};

// The full-picture quad into a cell: the preview's own (a CIF picture over a back buffer one
// pixel smaller), at its size, shrunk, enlarged, at odd sizes and off-grid offsets, and clipped
// at each edge of the surface.
TEST_F(RectFastPath, PictureQuadsMatchTheGeneralPath) {
    constexpr D3DFORMAT kUyvy = D3DFMT_UYVY;
    // clang-format off
    const Scene scenes[] = {
        {"preview CIF", 351, 287, kUyvy, 352, 288, {Picture(0, 0, 351, 287)}},
        {"preview NTSC CIF", 351, 239, kUyvy, 352, 240, {Picture(0, 0, 351, 239)}},
        {"D1 into D1", 704, 576, kUyvy, 704, 576, {Picture(0, 0, 704, 576)}},
        {"CIF into a D1 cell", 704, 576, kUyvy, 352, 288, {Picture(352, 288, 704, 576)}},
        {"shrunk to a quarter", 360, 300, kUyvy, 352, 288, {Picture(176, 144, 352, 288)}},
        {"D1 shrunk to an odd size", 400, 300, kUyvy, 704, 576, {Picture(3, 5, 390, 292)}},
        {"enlarged twice", 240, 180, kUyvy, 120, 90, {Picture(0, 0, 240, 180)}},
        {"enlarged to an odd size", 300, 220, kUyvy, 120, 90, {Picture(7, 11, 270, 202)}},
        {"off-grid corners", 320, 220, kUyvy, 352, 288, {Picture(10.5f, 7.25f, 300.75f, 200.5f)}},
        {"clipped left and top", 300, 250, kUyvy, 352, 288, {Picture(-40, -30, 320, 260)}},
        {"clipped right and bottom", 300, 250, kUyvy, 352, 288, {Picture(100, 90, 452, 378)}},
        {"wholly outside", 300, 250, kUyvy, 352, 288, {Picture(310, 10, 400, 100)}},
        {"part of the texture", 200, 150, kUyvy, 352, 288,
         {Picture(0, 0, 200, 150, 0.25f, 0.125f, 0.75f, 0.875f)}},
        {"mirrored texture", 200, 150, kUyvy, 352, 288, {Picture(0, 0, 200, 150, 1, 1, 0, 0)}},
        {"wrapping texture", 200, 150, kUyvy, 352, 288,
         {Picture(0, 0, 200, 150, -0.5f, -1, 1.5f, 2)}},
        {"YUY2", 175, 143, D3DFMT_YUY2, 176, 144, {Picture(0, 0, 175, 143)}},
        {"XRGB", 175, 143, D3DFMT_X8R8G8B8, 176, 144, {Picture(0, 0, 175, 143)}},
        {"ARGB", 175, 143, D3DFMT_A8R8G8B8, 176, 144, {Picture(20, 30, 150, 125)}},
        {"tinted", 175, 143, kUyvy, 176, 144, {Picture(0, 0, 175, 143, 0, 0, 1, 1, 0x80C0A0FF)}},
        {"without a depth buffer", 175, 143, kUyvy, 176, 144, {Picture(0, 0, 175, 143)}, false,
         false},
        {"one texel over many pixels", 200, 100, kUyvy, 2, 2, {Picture(0, 0, 200, 100)}},
        {"a sliver", 200, 100, kUyvy, 352, 288, {Picture(10, 10, 11, 90)}},
    };
    // clang-format on
    for (const Scene& scene : scenes) ExpectSameAsGeneralPath(scene);
}

// Masks and the OSD box (solid rectangles, over the picture and under depth), virtual-area
// outlines (line strips), and glyph quads: an ARGB coverage texture in the text colour blended
// over the picture.
TEST_F(RectFastPath, OverlaysMatchTheGeneralPath) {
    const auto outline = [](float x0, float y0, float x1, float y1, DWORD color) {
        return Lines({Corner(x0, y0, 0, 0, color), Corner(x1, y0, 0, 0, color),
                      Corner(x1, y1, 0, 0, color), Corner(x0, y1, 0, 0, color),
                      Corner(x0, y0, 0, 0, color)});
    };
    constexpr D3DFORMAT kUyvy = D3DFMT_UYVY, kArgb = D3DFMT_A8R8G8B8;
    constexpr DWORD kMask = 0xFFC1CC0C, kWhite = 0xFFFFFFFF;
    // clang-format off
    const Scene scenes[] = {
        {"masks over the picture", 351, 287, kUyvy, 352, 288,
         {Picture(0, 0, 351, 287), Rect(40, 60, 120, 120, kMask), Rect(300, 200, 360, 300, kMask),
          Rect(-5, -5, 20, 12, 0xFF000000)}},
        {"a mask behind the picture's depth", 200, 150, kUyvy, 352, 288,
         {Picture(0, 0, 120, 100), Rect(60, 50, 180, 140, 0xFF00FF00, 0.5f)}},
        {"OSD boxes", 351, 287, kUyvy, 352, 288,
         {Rect(16, 16, 16 + 67, 16 + 13, kWhite), Rect(200.5f, 260, 350.25f, 273, kWhite)}},
        {"translucent box", 120, 90, kUyvy, 352, 288, {Rect(10, 10, 100, 70, 0x80FFFFFF)}, true},
        {"outlines", 351, 287, kUyvy, 352, 288,
         {Picture(0, 0, 351, 287), outline(180, 150, 300, 250, 0xFFFAFAFA),
          outline(0, 0, 350, 286, 0xFFFF0A0A), outline(300, 200, 400, 300, 0xFFFF0A0A)}},
        {"slanted and off-grid lines", 200, 150, kUyvy, 352, 288,
         {Lines({Corner(3, 4, 0, 0, 0xFF102030), Corner(190.5f, 77.25f, 0, 0, 0xFF102030),
                 Corner(20, 149, 0, 0, 0xFF102030)}),
          Lines({Corner(-10, 50, 0, 0, 0xFFABCDEF), Corner(250, 60, 0, 0, 0xFFABCDEF)})}},
        {"glyph quads", 120, 40, kArgb, 9, 11,
         {Picture(13, 7, 22, 18, 0, 0, 1, 1, 0xFF0100FE), Picture(22, 7, 31, 18),
          Picture(114, 30, 123, 41, 0, 0, 1, 1, 0xFFFDFF9A)}, true},
        {"a glyph quad over the picture's edge", 60, 30, kArgb, 40, 20,
         {Picture(-7, 3, 33, 23, 0, 0, 1, 1, 0xC0FF6500)}, true},
    };
    // clang-format on
    for (const Scene& scene : scenes) ExpectSameAsGeneralPath(scene);
}

// Triangles that are not such rectangles keep the general path, and still draw as before.
TEST_F(RectFastPath, OtherShapesKeepTheGeneralPath) {
    const auto strip = [](std::vector<TexturedVertex> corners, bool textured) {
        return Primitive{D3DPT_TRIANGLESTRIP, std::move(corners), textured};
    };
    constexpr D3DFORMAT kUyvy = D3DFMT_UYVY;
    constexpr DWORD kGreen = 0xFF00FF00;
    // clang-format off
    const Scene scenes[] = {
        {"rotated picture", 200, 200, kUyvy, 352, 288,
         {strip({Corner(100, 10, 0, 0), Corner(190, 100, 1, 0), Corner(10, 100, 0, 1),
                 Corner(100, 190, 1, 1)}, true)}, false, true, false},
        {"trapezoid", 200, 200, kUyvy, 352, 288,
         {strip({Corner(50, 10, 0, 0), Corner(150, 10, 1, 0), Corner(10, 150, 0, 1),
                 Corner(190, 150, 1, 1)}, true)}, false, true, false},
        {"colours at the corners", 100, 100, kUyvy, 352, 288,
         {strip({Corner(0, 0, 0, 0, 0xFFFF0000), Corner(90, 0, 0, 0, kGreen),
                 Corner(0, 90, 0, 0, 0xFF0000FF), Corner(90, 90, 0, 0, 0xFFFFFFFF)}, false)},
         false, true, false},
        {"depth across the rectangle", 100, 100, kUyvy, 352, 288,
         {strip({Corner(0, 0, 0, 0, kGreen, 0), Corner(90, 0, 0, 0, kGreen, 1),
                 Corner(0, 90, 0, 0, kGreen, 0), Corner(90, 90, 0, 0, kGreen, 1)}, false)},
         false, true, false},
        {"counter-clockwise corners", 100, 100, kUyvy, 352, 288,
         {strip({Corner(0, 0, 0, 0), Corner(0, 90, 0, 1), Corner(90, 0, 1, 0),
                 Corner(90, 90, 1, 1)}, true)}, false, true, false},
        {"fading line", 100, 100, kUyvy, 352, 288,
         {Lines({Corner(5, 5, 0, 0, 0xFF000000), Corner(95, 60, 0, 0, 0xFFFFFFFF)})}, false, true,
         false},
    };
    // clang-format on
    for (const Scene& scene : scenes) ExpectSameAsGeneralPath(scene);
}

// Depth over whole rows and parts of rows: a clear nearer than the rectangles, rectangles behind
// and in front of earlier ones, a line through them, tests without writes and always passing,
// and a clear of part of the target between draws.
TEST_F(RectFastPath, DepthOverRowsMatchesTheGeneralPath) {
    constexpr D3DFORMAT kUyvy = D3DFMT_UYVY;
    const auto line = [](float x0, float y0, float x1, float y1, DWORD color, float z) {
        return Lines({Corner(x0, y0, 0, 0, color, z), Corner(x1, y1, 0, 0, color, z)});
    };
    const std::vector<Primitive> layers = {
        Rect(0, 0, 160, 60, 0xFF112233, 0.5f),      // whole rows
        Rect(0, 10, 160, 30, 0xFF445566, 0.7f),     // behind it, whole rows
        Rect(20, 20, 80, 50, 0xFF778899, 0.6f),     // behind it, part of rows
        Rect(40, 40, 120, 90, 0xFFAABBCC, 0.4f),    // in front, part of rows
        line(0, 45, 159, 45, 0xFFDDEEFF, 0.45f),    // behind the last, in front of the first
        Picture(100, 0, 160, 100),                  // in front of all
        Rect(0, 70, 160, 100, 0xFF102030, 0.55f)};  // whole rows, partly behind the picture
    auto scene = [&](const char* name) { return Scene{name, 160, 100, kUyvy, 64, 48, layers}; };
    Scene nearer_clear = scene("cleared nearer than everything");
    nearer_clear.clear_z = 0.3f;
    Scene no_writes = scene("tested without writes");
    no_writes.z_write = false;
    Scene always = scene("always passing");
    always.z_func = D3DCMP_ALWAYS;
    Scene part_cleared = scene("part cleared between draws");
    part_cleared.part_cleared_after = 1;
    part_cleared.part_cleared = D3DRECT{10, 5, 150, 35};
    for (const Scene& s : {scene("rows and parts"), nearer_clear, no_writes, always, part_cleared})
        ExpectSameAsGeneralPath(s);
}

// A clear leaves its rows pending; what the window shows is still the cleared colour, around a
// rectangle drawn over part of the rows and under one drawn over whole rows.
TEST_F(RectFastPath, PresentShowsClearedRows) {
    Com<IDirect3DDevice9> device;
    CreateDevice(64, 64, true, &device);
    ASSERT_NE(device.p, nullptr);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.0f, 0),
              D3D_OK);
    device->BeginScene();
    DrawPrimitive(device, Rect(10, 10, 30, 20, 0xFFFF0000));
    DrawPrimitive(device, Rect(0, 40, 64, 50, 0xFF00FF00));
    device->EndScene();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    platform::SurfaceLock surface = platform::LockWindowSurface(window_);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool red = x >= 10 && x < 30 && y >= 10 && y < 20;
            const bool green = y >= 40 && y < 50;
            ASSERT_EQ(surface.at(x, y), red     ? 0xFF0000u
                                        : green ? 0x00FF00u
                                                : 0x336699u)
                << x << "," << y;
        }
}

// The font's text is its glyphs drawn as quads of an ARGB coverage texture, blended in the text
// colour: the same pixels whether the font blends them itself or the quads go through the
// rasterizer, on either path, over a background or straight after a clear. The quads sample texel
// centres, so that each pixel takes its own glyph texel.
TEST_F(RectFastPath, FontTextEqualsBlendedGlyphQuads) {
    constexpr int W = 160, H = 40;
    const char16_t text[] = u"Ag5 %W";
    const RECT box{6, 9, W, H};
    for (const auto& [colour, underlay] :
         {std::pair{0xFF0100FEu, true}, {0x80FF6500u, true}, {0x80FF6500u, false}}) {
        SCOPED_TRACE(colour);
        Com<IDirect3DDevice9> by_font;
        CreateDevice(W, H, true, &by_font);
        ASSERT_NE(by_font.p, nullptr);
        Com<ID3DXFont> font;
        ASSERT_EQ(
            D3DXCreateFontW(by_font, 11, 0, FW_BOLD, 1, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, FF_SWISS, u"DotumChe", &font),
            D3D_OK);
        by_font->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080, 1.0f, 0);
        by_font->BeginScene();
        if (underlay) DrawBackground(by_font, W, H);
        const Image background = platform::d3d9test::BackBuffer(by_font);
        RECT rect = box;
        font->DrawTextW(nullptr, text, -1, &rect, 0, colour);
        by_font->EndScene();
        const Image expected = platform::d3d9test::BackBuffer(by_font);
        int text_pixels = 0;
        for (std::size_t i = 0; i < expected.pixels.size(); ++i)
            text_pixels += expected.pixels[i] != background.pixels[i];
        EXPECT_GT(text_pixels, 100);

        platform::FontFace face;
        ASSERT_TRUE(face.Open(platform::FontFile(true, false, false), 11));
        std::lock_guard lock(face.mutex());
        for (bool fast : {true, false}) {
            SCOPED_TRACE(fast ? "fast path" : "general path");
            Com<IDirect3DDevice9> by_quads;
            CreateDevice(W, H, true, &by_quads);
            by_quads->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080, 1.0f, 0);
            by_quads->BeginScene();
            if (underlay) DrawBackground(by_quads, W, H);
            SetFastPathEnabled(fast);
            by_quads->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            by_quads->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            by_quads->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            const auto before = DrawPathCounts();
            int pen = box.left;
            const int baseline = box.top + face.ascent();
            for (const char16_t* c = text; *c; ++c) {
                const platform::Glyph& glyph = face.GlyphOf(*c);
                if (glyph.width > 0 && glyph.rows > 0) {
                    Com<IDirect3DTexture9> coverage;
                    ASSERT_EQ(
                        by_quads->CreateTexture(glyph.width, glyph.rows, 1, 0, D3DFMT_A8R8G8B8,
                                                D3DPOOL_MANAGED, &coverage, nullptr),
                        D3D_OK);
                    D3DLOCKED_RECT locked{};
                    coverage->LockRect(0, &locked, nullptr, 0);
                    for (int y = 0; y < glyph.rows; ++y)
                        for (int x = 0; x < glyph.width; ++x) {
                            const std::uint32_t texel =
                                static_cast<std::uint32_t>(
                                    glyph.coverage[static_cast<std::size_t>(y) * glyph.width + x])
                                    << 24 |
                                0xFFFFFFu;
                            std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch + 4 * x,
                                        &texel, 4);
                        }
                    coverage->UnlockRect(0);
                    const float x0 = static_cast<float>(pen + glyph.left);
                    const float y0 = static_cast<float>(baseline - glyph.top);
                    const float x1 = x0 + static_cast<float>(glyph.width);
                    const float y1 = y0 + static_cast<float>(glyph.rows);
                    const float du = 0.5f / static_cast<float>(glyph.width);
                    const float dv = 0.5f / static_cast<float>(glyph.rows);
                    by_quads->SetTexture(0, coverage);
                    DrawPrimitive(by_quads,
                                  Picture(x0, y0, x1, y1, du, dv, 1 + du, 1 + dv, colour));
                    by_quads->SetTexture(0, nullptr);
                }
                pen += glyph.advance;
            }
            by_quads->EndScene();
            const auto after = DrawPathCounts();
            EXPECT_EQ(fast ? after.fast - before.fast : after.general - before.general, 5);
            SetFastPathEnabled(true);
            const Image drawn = platform::d3d9test::BackBuffer(by_quads);
            ASSERT_EQ(drawn.pixels.size(), expected.pixels.size());
            int differing = 0;
            for (std::size_t i = 0; i < drawn.pixels.size(); ++i)
                differing += drawn.pixels[i] != expected.pixels[i];
            EXPECT_EQ(differing, 0);
        }
    }
}

// Every (Y, U, V) through a textured quad drawn by the fast path gives the device's reference
// conversion: 2^23 UYVY pairs in 16 textures of 1024 x 1024 drawn at one geometry, with the
// vector code and with the portable code alone.
TEST_F(RectFastPath, ColourConversionCoversEverySample) {
    constexpr int kSide = 1024;
    Com<IDirect3DDevice9> device;
    CreateDevice(kSide, kSide, false, &device);
    ASSERT_NE(device.p, nullptr);
    Com<IDirect3DTexture9> texture;
    ASSERT_EQ(
        device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_UYVY, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    const std::vector<TexturedVertex> quad = {Corner(0, 0, 0, 0), Corner(kSide, 0, 1, 0),
                                              Corner(0, kSide, 0, 1), Corner(kSide, kSide, 1, 1)};
    Com<IDirect3DVertexBuffer9> vb;
    vb.p = Buffer(device, quad, kTexturedFvf);
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(kSide) * kSide);
    int wrong = 0;
    for (unsigned part = 0; part < 16; ++part) {
        // Pair n holds U = n & 0xFF, V = (n >> 8) & 0xFF and the lumas n >> 16 and that + 128.
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < kSide; ++y) {
            BYTE* row =
                static_cast<BYTE*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch;
            for (int pair = 0; pair < kSide / 2; ++pair) {
                const unsigned n = (part * kSide + static_cast<unsigned>(y)) * (kSide / 2) +
                                   static_cast<unsigned>(pair);
                row[4 * pair] = static_cast<BYTE>(n);
                row[4 * pair + 1] = static_cast<BYTE>(n >> 16);
                row[4 * pair + 2] = static_cast<BYTE>(n >> 8);
                row[4 * pair + 3] = static_cast<BYTE>((n >> 16) + 128);
                const int u = static_cast<int>(n & 0xFF), v = static_cast<int>((n >> 8) & 0xFF);
                const std::size_t at = static_cast<std::size_t>(y) * kSide + 2 * pair;
                expected[at] = platform::d3d9test::UyvyToXrgb(static_cast<int>(n >> 16), u, v);
                expected[at + 1] =
                    platform::d3d9test::UyvyToXrgb(static_cast<int>(n >> 16) + 128, u, v);
            }
        }
        texture->UnlockRect(0);
        for (bool vector_code : {true, false}) {
            platform::d3d9test::SetVectorCodeEnabled(vector_code);
            const int fast_before = DrawPathCounts().fast;
            device->BeginScene();
            device->SetTexture(0, texture);
            device->SetFVF(kTexturedFvf);
            device->SetStreamSource(0, vb, 0, sizeof(TexturedVertex));
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
            device->EndScene();
            EXPECT_EQ(DrawPathCounts().fast - fast_before, 1);
            const Image back = platform::d3d9test::BackBuffer(device);
            ASSERT_EQ(back.pixels.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                if (back.pixels[i] != expected[i] && wrong++ < 3)
                    ADD_FAILURE() << (vector_code ? "vector" : "portable") << " code, part " << part
                                  << ", pixel " << i % kSide << "," << i / kSide;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A channel's preview frame as the renderer draws it (picture, two masks, two outlines, an OSD
// box with its text) presented into a window twice its size, once on each path; both windows are
// saved as PNGs in the test's build folder for a person to compare.
TEST_F(RectFastPath, PreviewFrameSavedAsPngsBothWays) {
    constexpr int W = 352, H = 288;
    auto draw_frame = [&](bool fast, const std::string& path) {
        HWND window = platform::CreateSurfaceWindow(2 * W, 2 * H);
        Com<IDirect3DDevice9> device;
        D3DPRESENT_PARAMETERS params{};
        params.BackBufferWidth = W - 1;
        params.BackBufferHeight = H - 1;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D16;
        EXPECT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                     &params, &device),
                  D3D_OK);
        Com<IDirect3DTexture9> texture;
        EXPECT_EQ(
            device->CreateTexture(W, H, 1, 0, D3DFMT_UYVY, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
        D3DLOCKED_RECT locked{};
        texture->LockRect(0, &locked, nullptr, 0);
        for (int y = 0; y < H; ++y) {
            BYTE* row =
                static_cast<BYTE*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch;
            for (int x = 0; x < W; x += 2) {
                const int bar = x * 8 / W;  // eight colour bars over a luma ramp and a grid
                const BYTE luma = static_cast<BYTE>(40 + bar * 24 + y / 8);
                row[2 * x] = static_cast<BYTE>(bar & 1 ? 90 : 200);
                row[2 * x + 1] = x % 32 == 0 || y % 32 == 0 ? 235 : luma;
                row[2 * x + 2] = static_cast<BYTE>(bar & 2 ? 60 : 190);
                row[2 * x + 3] = y % 32 == 0 ? 235 : luma;
            }
        }
        texture->UnlockRect(0);
        Com<ID3DXFont> font;
        EXPECT_EQ(
            D3DXCreateFontW(device, 11, 0, FW_BOLD, 1, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, FF_SWISS, u"DotumChe", &font),
            D3D_OK);
        const char16_t text[] = u"CAM 01 2024-05-17 12:34:56";
        SIZE extent{};
        EXPECT_TRUE(GetTextExtentPoint32W(font->GetDC(), text, 26, &extent));
        RECT text_rect{16, 16, 16 + extent.cx, 16 + extent.cy};

        SetFastPathEnabled(fast);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
        device->BeginScene();
        const auto f = [](LONG value) { return static_cast<float>(value); };
        const Primitive primitives[] = {
            Picture(0, 0, W - 1, H - 1),
            Rect(40, 60, 120, 120, 0xFFC1CC0C),
            Rect(250, 30, 330, 70, 0xFFC1CC0C),
            Lines({Corner(180, 150, 0, 0, 0xFFFAFAFA), Corner(300, 150, 0, 0, 0xFFFAFAFA),
                   Corner(300, 250, 0, 0, 0xFFFAFAFA), Corner(180, 250, 0, 0, 0xFFFAFAFA),
                   Corner(180, 150, 0, 0, 0xFFFAFAFA)}),
            Lines({Corner(20, 200, 0, 0, 0xFFFF0A0A), Corner(140, 200, 0, 0, 0xFFFF0A0A),
                   Corner(140, 270, 0, 0, 0xFFFF0A0A), Corner(20, 270, 0, 0, 0xFFFF0A0A),
                   Corner(20, 200, 0, 0, 0xFFFF0A0A)}),
            Rect(f(text_rect.left), f(text_rect.top), f(text_rect.right), f(text_rect.bottom),
                 0xFFFFFFFF),
        };
        for (const Primitive& primitive : primitives) {
            device->SetTexture(0, primitive.textured ? texture.p : nullptr);
            DrawPrimitive(device, primitive);
        }
        EXPECT_EQ(font->DrawTextW(nullptr, text, 26, &text_rect, 0, 0xFF0100FE), extent.cy);
        device->EndScene();
        const RECT dest{0, 0, 2 * W, 2 * H};
        EXPECT_EQ(device->Present(nullptr, &dest, nullptr, nullptr), D3D_OK);
        SetFastPathEnabled(true);
        EXPECT_TRUE(platform::SaveWindowPng(window, path));
        Image shown{2 * W, 2 * H, {}};
        {
            platform::SurfaceLock surface = platform::LockWindowSurface(window);
            for (int y = 0; y < 2 * H; ++y)
                for (int x = 0; x < 2 * W; ++x) shown.pixels.push_back(surface.at(x, y));
        }
        DestroyWindow(window);
        return shown;
    };
    const auto paths_before = DrawPathCounts();
    const Image fast = draw_frame(true, "d3d9_preview_fast_path.png");
    const auto paths_between = DrawPathCounts();
    const Image general = draw_frame(false, "d3d9_preview_general_path.png");
    const auto paths_after = DrawPathCounts();
    EXPECT_EQ(paths_between.fast - paths_before.fast, 6);
    EXPECT_EQ(paths_after.general - paths_between.general, 6);
    EXPECT_TRUE(fast.pixels == general.pixels);
    // The overlays are where they were drawn: a back-buffer point shows at the window pixel
    // whose centre scales onto it.
    const auto wx = [&](int x) { return static_cast<int>((x + 0.5) * (2 * W) / (W - 1)); };
    const auto wy = [&](int y) { return static_cast<int>((y + 0.5) * (2 * H) / (H - 1)); };
    EXPECT_EQ(fast.at(wx(80), wy(90)), 0xC1CC0Cu);    // inside a mask
    EXPECT_EQ(fast.at(wx(240), wy(150)), 0xFAFAFAu);  // on an outline
    EXPECT_NE(fast.at(wx(240), wy(200)), 0xFAFAFAu);  // inside it, the picture
}

}  // namespace
