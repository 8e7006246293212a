// The software Direct3D device: pictures from UYVY and RGB textures presented into a window at a
// destination rectangle, untextured strips and line strips, culling and blending, argument
// checks, failure injection and lost devices, threads drawing while the surface is read.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/test_hooks.h"
#include "vertices.h"
#include "win32/windows.h"

namespace {

using platform::d3d9test::Call;

using platform::d3d9test::Com;
using platform::d3d9test::kPreviewFvf;
using platform::d3d9test::kTexturedFvf;
using platform::d3d9test::PreviewVertex;
using platform::d3d9test::TexturedVertex;

// Takes the 8-bit channel that starts at bit `shift`. For example, shift 16 on 0x8080FF gives
// 0x80, which is 128.
int Channel(std::uint32_t c, int shift) {
    return static_cast<int>((c >> shift) & 0xFF);
}
// Gives the largest absolute difference among the red, green and blue bytes (shifts 16, 8 and 0).
// The top byte is never compared, so 0xFF0000FF and 0x0000FF are at distance 0.
int ColorDistance(std::uint32_t a, std::uint32_t b) {
    return std::max({std::abs(Channel(a, 16) - Channel(b, 16)),
                     std::abs(Channel(a, 8) - Channel(b, 8)),
                     std::abs(Channel(a, 0) - Channel(b, 0))});
}

// A smooth UYVY test picture: luma rises to the right, chroma changes slowly with x and y.
std::vector<BYTE> TestPicture(int w, int h) {
    // Each texel takes two bytes and each horizontal pair takes four (U, Y0, V, Y1). The loop
    // steps x by 2 and writes p[3], so w must be even.
    std::vector<BYTE> picture(static_cast<std::size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            BYTE* p = &picture[(static_cast<std::size_t>(y) * w + x) * 2];
            // U depends only on the row. With h = 288 it runs from 64 at y 0 to 64 + 287*128/288 =
            // 191 at the last row.
            p[0] = static_cast<BYTE>(64 + y * 128 / h);               // U
            // With w = 352 the luma runs from 16 at x 0 up to 16 + 351*219/352 = 234 for the last
            // Y1.
            p[1] = static_cast<BYTE>(16 + x * 219 / w);               // Y0
            // With 352 x 288 the largest x + y is 350 + 287 = 637. That gives 200 - 63700/640 =
            // 101, so V stays between 101 and 200.
            p[2] = static_cast<BYTE>(200 - (x + y) * 100 / (w + h));  // V
            p[3] = static_cast<BYTE>(16 + (x + 1) * 219 / w);         // Y1
        }
    return picture;
}

// `x & ~1` rounds down to the start of the pair, and byte 1 + 2*(x & 1) picks Y0 for an even x and
// Y1 for an odd x. Both texels share the pair's U (byte 0) and V (byte 2). For example, x 5 reads
// the pair at 4 and its luma from byte 3.
std::uint32_t PictureRgb(const std::vector<BYTE>& picture, int w, int x, int y) {
    const BYTE* pair = &picture[(static_cast<std::size_t>(y) * w + (x & ~1)) * 2];
    return platform::d3d9test::UyvyToXrgb(pair[1 + 2 * (x & 1)], pair[0], pair[2]);
}

class D3D9Device : public ::testing::Test {
  protected:
    // Fills every window pixel with kUntouched. Later checks can then tell pixels that Present
    // wrote from pixels it left alone. The inner block ends the SurfaceLock before any Direct3D
    // work starts.
    void SetUp() override {
        window_ = platform::CreateSurfaceWindow(800, 600);
        ASSERT_NE(window_, nullptr);
        {
            platform::SurfaceLock surface = platform::LockWindowSurface(window_);
            for (int y = 0; y < surface.height(); ++y)
                for (int x = 0; x < surface.width(); ++x) surface.at(x, y) = kUntouched;
        }
        d3d_.p = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_.p, nullptr);
    }
    void TearDown() override { DestroyWindow(window_); }

    // Asks for a windowed device with a discard swap effect, an automatic 16-bit depth buffer and
    // an unknown back-buffer format. Width and height pass through as given; BadCallsAreRefused
    // shows that 0 takes the window's client size.
    HRESULT CreateDevice(UINT width, UINT height, IDirect3DDevice9** device) {
        D3DPRESENT_PARAMETERS params{};
        params.BackBufferWidth = width;
        params.BackBufferHeight = height;
        params.BackBufferFormat = D3DFMT_UNKNOWN;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D16;
        return d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                  D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                  &params, device);
    }

    // The buffer is sized by `sizeof vertices`, so it holds exactly N vertices of type V. It is
    // filled through a lock of offset 0 and size 0, which covers the whole buffer. EXPECT is used
    // rather than ASSERT because gtest's ASSERT macros only work in functions that return void.
    // The caller owns the returned reference and hands it to Com::p.
    template <typename V, std::size_t N>
    IDirect3DVertexBuffer9* Buffer(IDirect3DDevice9* device, DWORD fvf, const V (&vertices)[N]) {
        IDirect3DVertexBuffer9* buffer = nullptr;
        EXPECT_EQ(
            device->CreateVertexBuffer(sizeof vertices, 0, fvf, D3DPOOL_DEFAULT, &buffer, nullptr),
            D3D_OK);
        void* data = nullptr;
        EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, vertices, sizeof vertices);
        EXPECT_EQ(buffer->Unlock(), D3D_OK);
        return buffer;
    }

    // A sentinel colour written into every window pixel in SetUp. Pixels outside a Present
    // destination must still hold it afterwards.
    static constexpr std::uint32_t kUntouched = 0x123456;
    platform::d3d9test::ScopedD3D9Hooks hooks_;
    HWND window_ = nullptr;
    Com<IDirect3D9> d3d_;
};

// The picture quad as the preview draws it: W x H texture, back buffer W-1 x H-1, presented into
// a destination rectangle of the window at another scale.
TEST_F(D3D9Device, UyvyPictureLandsInTheDestinationRectangle) {
    // The back buffer is made one texel smaller than the texture in each direction, so 351 x 287
    // against a 352 x 288 texture.
    constexpr int W = 352, H = 288;
    const auto picture = TestPicture(W, H);
    {
        Com<IDirect3DDevice9> device;
        ASSERT_EQ(CreateDevice(W - 1, H - 1, &device), D3D_OK);
        Com<IDirect3DTexture9> texture;
        ASSERT_EQ(
            device->CreateTexture(W, H, 1, 0, D3DFMT_UYVY, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Format, D3DFMT_UYVY);
        EXPECT_EQ(desc.Width, static_cast<UINT>(W));
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        EXPECT_GT(locked.Pitch, W * 2);  // adapters pad rows; the upload must follow the pitch
        // Copies row by row at locked.Pitch, W*2 bytes per row. One memcpy of the whole picture
        // would shift every row after the first, because Pitch is larger than W*2.
        for (int y = 0; y < H; ++y)
            std::memcpy(
                static_cast<BYTE*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                &picture[static_cast<std::size_t>(y) * W * 2], W * 2);
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);

        // The corner positions span the W-1 x H-1 back buffer, while the texture coordinates span
        // 0 to 1. The whole picture is therefore squeezed by one texel in each direction.
        const TexturedVertex quad[] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                                       {W - 1, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                       {0, H - 1, 0, 1, 0xFFFFFFFF, 0, 1},
                                       {W - 1, H - 1, 0, 1, 0xFFFFFFFF, 1, 1}};
        Com<IDirect3DVertexBuffer9> vb;
        vb.p = Buffer(device, kTexturedFvf, quad);
        // Clears to white. Any pixel the quad fails to cover keeps 0xFFFFFF, which the sampled
        // check below rejects.
        ASSERT_EQ(
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0),
            D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
        ASSERT_EQ(device->SetFVF(kTexturedFvf), D3D_OK);
        ASSERT_EQ(device->SetStreamSource(0, vb, 0, sizeof(TexturedVertex)), D3D_OK);
        ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);

        // Every back-buffer pixel is covered by the quad.
        const auto back = platform::d3d9test::BackBuffer(device);
        ASSERT_EQ(back.width, W - 1);
        // Samples every fifth column of every seventh row. The clear colour without its top byte
        // is 0xFFFFFF, and no sampled pixel may still hold it.
        for (int y = 0; y < back.height; y += 7)
            for (int x = 0; x < back.width; x += 5)
                ASSERT_NE(back.at(x, y), 0xFFFFFFu & 0xFFFFFF) << x << "," << y;

        // The destination is 600 x 500 at (37,21) inside the 800 x 600 window. It stretches the
        // 351 x 287 back buffer by about 1.71 horizontally and 1.74 vertically.
        const RECT dest{37, 21, 37 + 600, 21 + 500};
        ASSERT_EQ(device->Present(nullptr, &dest, nullptr, nullptr), D3D_OK);
    }
    // The device's scope has already ended. The presented picture must therefore still be in the
    // window after the device is released.
    platform::SurfaceLock surface = platform::LockWindowSurface(window_);
    const RECT dest{37, 21, 637, 521};
    int worst = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            const std::uint32_t got = surface.at(x, y);
            const bool inside =
                x >= dest.left && x < dest.right && y >= dest.top && y < dest.bottom;
            if (!inside) {
                ASSERT_EQ(got, kUntouched) << x << "," << y;
                continue;
            }
            // Reference: the picture point under the destination pixel's centre.
            const double u = (x - dest.left + 0.5) / (dest.right - dest.left);
            const double v = (y - dest.top + 0.5) / (dest.bottom - dest.top);
            // The min clamps the texel index to the last column or row if u*(W-1) rounds up to
            // W-1.
            const int tx = std::min(W - 1, static_cast<int>(u * (W - 1)));
            const int ty = std::min(H - 1, static_cast<int>(v * (H - 1)));
            worst = std::max(worst, ColorDistance(got, PictureRgb(picture, W, tx, ty)));
        }
    EXPECT_LE(worst, 6);  // one texel of a smooth gradient
}

TEST_F(D3D9Device, RgbTextureHonoursPitchAndRectLocks) {
    constexpr int W = 64, H = 32;
    // Forces a 1000-byte pitch, which the check two lines down confirms. That is far above the
    // 64*4 = 256 bytes a row needs, so any upload that ignores the pitch would shift rows.
    platform::d3d9test::SetTexturePitchAlignment(1000);
    Com<IDirect3DDevice9> device;
    ASSERT_EQ(CreateDevice(W, H, &device), D3D_OK);
    Com<IDirect3DTexture9> texture;
    ASSERT_EQ(
        device->CreateTexture(W, H, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 1000);
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Red is x*4 (0 to 252), green is y*8 (0 to 248) and blue is 0x77. For example, x 10
            // and y 5 give 0x28, 0x28, 0x77, which is the 0x282877 checked below.
            const DWORD texel =
                static_cast<DWORD>(x * 4) << 16 | static_cast<DWORD>(y * 8) << 8 | 0x77;
            // Places texel (x, y) at y*Pitch + x*4 bytes from the start of the lock.
            std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch + x * 4, &texel, 4);
        }
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    // A second unlock with nothing locked is refused.
    EXPECT_EQ(texture->UnlockRect(0), D3DERR_INVALIDCALL);
    // A part lock points at that texel.
    const RECT part{10, 5, 20, 6};
    ASSERT_EQ(texture->LockRect(0, &locked, &part, 0), D3D_OK);
    DWORD texel;
    std::memcpy(&texel, locked.pBits, 4);
    EXPECT_EQ(texel, 0x282877u);  // x 10, y 5
    texture->UnlockRect(0);
    // Right edge 70 is past the 64-texel width, so the lock is refused.
    const RECT outside{60, 0, 70, 1};
    EXPECT_EQ(texture->LockRect(0, &locked, &outside, 0), D3DERR_INVALIDCALL);

    // The quad covers the 64 x 32 back buffer exactly, with texture coordinates 0 to 1, so each
    // pixel maps onto its own texel. The loop below demands exact equality, so no neighbouring
    // texels may be blended in.
    const TexturedVertex quad[] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                                   {W, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                   {0, H, 0, 1, 0xFFFFFFFF, 0, 1},
                                   {W, H, 0, 1, 0xFFFFFFFF, 1, 1}};
    Com<IDirect3DVertexBuffer9> vb;
    vb.p = Buffer(device, kTexturedFvf, quad);
    device->BeginScene();
    device->SetTexture(0, texture);
    device->SetFVF(kTexturedFvf);
    device->SetStreamSource(0, vb, 0, sizeof(TexturedVertex));
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device->EndScene();
    const auto back = platform::d3d9test::BackBuffer(device);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(back.at(x, y), static_cast<std::uint32_t>(x * 4) << 16 |
                                         static_cast<std::uint32_t>(y * 8) << 8 | 0x77)
                << x << "," << y;
}

TEST_F(D3D9Device, MasksAndOutlinesLandWhereDrawn) {
    Com<IDirect3DDevice9> device;
    ASSERT_EQ(CreateDevice(100, 80, &device), D3D_OK);
    // A filled rectangle from (10,10) to (50,30), drawn as a two-triangle strip.
    const PreviewVertex mask[] = {{10, 10, 0, 1, 0xFFC1CC0C},
                                  {50, 10, 0, 1, 0xFFC1CC0C},
                                  {10, 30, 0, 1, 0xFFC1CC0C},
                                  {50, 30, 0, 1, 0xFFC1CC0C}};
    // Five points whose last equals the first, so the 4-segment line strip closes the rectangle
    // from (60,40) to (90,70).
    const PreviewVertex outline[] = {{60, 40, 0, 1, 0xFFFF0A0A},
                                     {90, 40, 0, 1, 0xFFFF0A0A},
                                     {90, 70, 0, 1, 0xFFFF0A0A},
                                     {60, 70, 0, 1, 0xFFFF0A0A},
                                     {60, 40, 0, 1, 0xFFFF0A0A}};
    Com<IDirect3DVertexBuffer9> mask_vb, outline_vb;
    mask_vb.p = Buffer(device, kPreviewFvf, mask);
    outline_vb.p = Buffer(device, kPreviewFvf, outline);
    // Clears to opaque black. With the top byte dropped, as the expectations below do, untouched
    // pixels read back as 0.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    device->SetFVF(kPreviewFvf);
    device->SetStreamSource(0, mask_vb, 0, sizeof(PreviewVertex));
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device->SetStreamSource(0, outline_vb, 0, sizeof(PreviewVertex));
    ASSERT_EQ(device->DrawPrimitive(D3DPT_LINESTRIP, 0, 4), D3D_OK);
    device->EndScene();
    const auto back = platform::d3d9test::BackBuffer(device);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            // A pixel is filled when its centre x+0.5, y+0.5 falls inside the rectangle. Columns
            // 10 to 49 and rows 10 to 29 are filled; column 50 and row 30 are not.
            const bool in_mask = x >= 10 && x < 50 && y >= 10 && y < 30;  // top-left rule
            // Both ends of each edge count, so columns 60 and 90 and rows 40 and 70 are expected
            // in full, corners included.
            const bool on_outline = ((x == 60 || x == 90) && y >= 40 && y <= 70) ||
                                    ((y == 40 || y == 70) && x >= 60 && x <= 90);
            // Expected colours leave out the alpha byte: the vertex colour 0xFFC1CC0C reads back
            // as 0xC1CC0C.
            const std::uint32_t expected = in_mask ? 0xC1CC0Cu : on_outline ? 0xFF0A0Au : 0u;
            ASSERT_EQ(back.at(x, y), expected) << x << "," << y;
        }
}

TEST_F(D3D9Device, CullingAndAlphaBlending) {
    Com<IDirect3DDevice9> device;
    ASSERT_EQ(CreateDevice(20, 20, &device), D3D_OK);
    // Counter-clockwise on screen: culled by default, drawn with culling off.
    const PreviewVertex ccw[] = {{0, 0, 0, 1, 0xFF0000FF},
                                 {0, 20, 0, 1, 0xFF0000FF},
                                 {20, 0, 0, 1, 0xFF0000FF},
                                 {20, 20, 0, 1, 0xFF0000FF}};
    // Alpha 0x80 white, to be blended over the blue that the second draw leaves.
    const PreviewVertex half[] = {{0, 0, 0, 1, 0x80FFFFFF},
                                  {20, 0, 0, 1, 0x80FFFFFF},
                                  {0, 20, 0, 1, 0x80FFFFFF},
                                  {20, 20, 0, 1, 0x80FFFFFF}};
    Com<IDirect3DVertexBuffer9> ccw_vb, half_vb;
    ccw_vb.p = Buffer(device, kPreviewFvf, ccw);
    half_vb.p = Buffer(device, kPreviewFvf, half);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    device->SetFVF(kPreviewFvf);
    device->SetStreamSource(0, ccw_vb, 0, sizeof(PreviewVertex));
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    // The back buffer is read in the middle of the scene. A culled strip leaves the black clear,
    // which reads as 0.
    EXPECT_EQ(platform::d3d9test::BackBuffer(device).at(5, 5), 0u);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    EXPECT_EQ(platform::d3d9test::BackBuffer(device).at(5, 5), 0x0000FFu);
    // With source alpha 128/255 ≈ 0.502, white over blue gives R = G ≈ 255*0.502 ≈ 128 = 0x80, and
    // B = 255*0.502 + 255*0.498 = 255. That is 0x8080FF, allowing 1 for rounding.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetStreamSource(0, half_vb, 0, sizeof(PreviewVertex));
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->EndScene();
    EXPECT_LE(ColorDistance(platform::d3d9test::BackBuffer(device).at(5, 5), 0x8080FF), 1);
}

TEST_F(D3D9Device, BadCallsAreRefused) {
    Com<IDirect3DDevice9> device;
    ASSERT_EQ(CreateDevice(0, 0, &device), D3D_OK);
    // The record holds the window, behaviour flags and present parameters the device was created
    // with.
    auto record = platform::d3d9test::DescribeDevice(device);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->focus_window, window_);
    EXPECT_EQ(record->behavior_flags,
              D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED);
    EXPECT_EQ(record->params.AutoDepthStencilFormat, D3DFMT_D16);
    EXPECT_EQ(platform::d3d9test::BackBuffer(device).width, 800);  // 0 takes the client size

    // Four vertices in what the Lock check below calls an 80-byte buffer.
    const PreviewVertex quad[] = {
        {0, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 1, 0}, {1, 1, 0, 1, 0}};
    Com<IDirect3DVertexBuffer9> vb;
    vb.p = Buffer(device, kPreviewFvf, quad);
    device->SetFVF(kPreviewFvf);
    device->SetStreamSource(0, vb, 0, sizeof(PreviewVertex));
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);  // no scene
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    // A strip of 3 triangles needs 5 vertices, but the buffer holds 4.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 3), D3DERR_INVALIDCALL);  // past end
    // Starting at vertex 1, two triangles need vertices 1 to 4, one more than the buffer holds.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3DERR_INVALIDCALL);
    // The start plus the vertex count overflows 32 bits. The call must still be refused, not
    // wrapped into a small in-range value.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0xFFFFFFF0u, 0xFFFFFFF0u),
              D3DERR_INVALIDCALL);
    // A stride of 8 is smaller than the vertex size, so the draw must be refused.
    device->SetStreamSource(0, vb, 0, 8);  // stride below the vertex size
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
    device->SetStreamSource(0, vb, 0, sizeof(PreviewVertex));
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);  // untransformed vertices are not offered
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
    device->SetFVF(kPreviewFvf);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);

    void* data = nullptr;
    // An offset of 70 plus a size of 20 is 90, which runs past the 80 bytes.
    EXPECT_EQ(vb->Lock(70, 20, &data, 0), D3DERR_INVALIDCALL);  // 80-byte buffer
    EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);

    Com<IDirect3DTexture9> texture;
    EXPECT_EQ(
        device->CreateTexture(351, 288, 1, 0, D3DFMT_UYVY, D3DPOOL_MANAGED, &texture, nullptr),
        D3DERR_INVALIDCALL);  // UYVY needs an even width
    EXPECT_EQ(
        device->CreateTexture(0, 288, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3DERR_INVALIDCALL);
    // The only depth buffer asked for is D16, which has no stencil bits to clear.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // A vertex buffer passed as a shader is refused, as is a vertex buffer passed as a texture
    // below.
    EXPECT_EQ(device->SetVertexShader(reinterpret_cast<IDirect3DVertexShader9*>(vb.p)),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTexture(0, reinterpret_cast<IDirect3DBaseTexture9*>(vb.p)),
              D3DERR_INVALIDCALL);  // not a texture of this device

    // Creation arguments.
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    D3DPRESENT_PARAMETERS params{};
    params.Windowed = TRUE;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    Com<IDirect3DDevice9> other;
    // 0x999 is not a window this test created.
    EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(0x999),
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &other),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, 0, &params, &other),
              D3DERR_INVALIDCALL);  // no vertex processing chosen
    // A full-screen request is reported as not available, unlike the invalid-argument cases above.
    params.Windowed = FALSE;
    EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                 &params, &other),
              D3DERR_NOTAVAILABLE);
    // After every failed creation the output pointer is left null.
    EXPECT_EQ(other.p, nullptr);
}

TEST_F(D3D9Device, FailureInjectionAndLostDevices) {
    using platform::d3d9test::FailCall;
    // The fault covers only the next call, so the second Direct3DCreate9 below succeeds.
    FailCall(Call::kDirect3DCreate9, E_FAIL);
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
    Com<IDirect3D9> again;
    again.p = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_NE(again.p, nullptr);

    // Each injected code comes back unchanged and leaves the device pointer null. The plain
    // CreateDevice after the loop succeeds, because each fault was used up by one call.
    for (HRESULT hr : {D3DERR_INVALIDCALL, D3DERR_NOTAVAILABLE, D3DERR_OUTOFVIDEOMEMORY}) {
        FailCall(Call::kCreateDevice, hr);
        Com<IDirect3DDevice9> device;
        EXPECT_EQ(CreateDevice(10, 10, &device), hr);
        EXPECT_EQ(device.p, nullptr);
    }
    Com<IDirect3DDevice9> device;
    ASSERT_EQ(CreateDevice(10, 10, &device), D3D_OK);

    // The UYVY format can be taken away, so that callers fall back to RGB.
    platform::d3d9test::SetTextureFormatSupported(D3DFMT_UYVY, false);
    Com<IDirect3DTexture9> uyvy, rgb;
    EXPECT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_UYVY, D3DPOOL_MANAGED, &uyvy, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &rgb, nullptr),
              D3D_OK);

    // Skip and count: the second lock fails twice, then locks work again.
    FailCall(Call::kTextureLockRect, D3DERR_WASSTILLDRAWING, {.skip = 1, .times = 2});
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(rgb->LockRect(0, &locked, nullptr, 0), D3D_OK);
    rgb->UnlockRect(0);
    EXPECT_EQ(rgb->LockRect(0, &locked, nullptr, 0), D3DERR_WASSTILLDRAWING);
    EXPECT_EQ(rgb->LockRect(0, &locked, nullptr, 0), D3DERR_WASSTILLDRAWING);
    EXPECT_EQ(rgb->LockRect(0, &locked, nullptr, 0), D3D_OK);
    rgb->UnlockRect(0);
    // All four LockRect calls of this test are counted, including the two that were refused.
    EXPECT_EQ(platform::d3d9test::CallCount(Call::kTextureLockRect), 4);

    // kAlways keeps both faults active for every call until ClearFaults removes them.
    FailCall(Call::kClear, D3DERR_INVALIDCALL, {.times = platform::FaultCount::kAlways});
    FailCall(Call::kBeginScene, D3DERR_INVALIDCALL, {.times = platform::FaultCount::kAlways});
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    platform::d3d9test::ClearFaults();
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);

    // A lost device stays lost.
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // After loss, Present and TestCooperativeLevel report DEVICELOST on all three tries.
    platform::d3d9test::LoseAllDevices();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
        EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    }
    Com<IDirect3DDevice9> fresh;
    // A device created after the loss presents normally; only devices that existed at the time
    // stay lost.
    ASSERT_EQ(CreateDevice(10, 10, &fresh), D3D_OK);
    EXPECT_EQ(fresh->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    // Present to a window that is gone.
    DestroyWindow(window_);
    EXPECT_EQ(fresh->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    // A new window is created for TearDown's DestroyWindow to act on.
    window_ = platform::CreateSurfaceWindow(8, 8);
}

TEST_F(D3D9Device, ObjectsLiveUntilTheirLastReference) {
    const int before = platform::d3d9test::LiveObjects();
    {
        Com<IDirect3DDevice9> device;
        ASSERT_EQ(CreateDevice(10, 10, &device), D3D_OK);
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(
            device->CreateTexture(8, 8, 1, 0, D3DFMT_UYVY, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
        device->SetTexture(0, texture);
        // SetTexture keeps a reference, so the texture still has one after the test's own release.
        EXPECT_EQ(texture->Release(), 1u);  // the device still holds it
        IUnknown* unknown = nullptr;
        // QueryInterface adds a reference; releasing it leaves the one held by `device`.
        ASSERT_EQ(device->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        EXPECT_EQ(unknown->Release(), 1u);
        void* none = nullptr;
        EXPECT_EQ(device->QueryInterface(IID_IDirect3DTexture9, &none), E_NOINTERFACE);
        // The two extra objects are the device and its texture.
        EXPECT_EQ(platform::d3d9test::LiveObjects(), before + 2);
    }
    // Releasing the device also drops the texture it held, so the count returns to where it
    // started.
    EXPECT_EQ(platform::d3d9test::LiveObjects(), before);
}

// One thread draws and presents while another reads the window surface.
TEST_F(D3D9Device, DrawingThreadAgainstSurfaceReader) {
    Com<IDirect3DDevice9> device;
    ASSERT_EQ(CreateDevice(64, 48, &device), D3D_OK);
    const PreviewVertex quad[] = {{0, 0, 0, 1, 0xFF00FF00},
                                  {64, 0, 0, 1, 0xFF00FF00},
                                  {0, 48, 0, 1, 0xFF00FF00},
                                  {64, 48, 0, 1, 0xFF00FF00}};
    Com<IDirect3DVertexBuffer9> vb;
    vb.p = Buffer(device, kPreviewFvf, quad);
    // Set by the drawing thread when it finishes, so the reading loop knows when to stop.
    std::atomic<bool> done{false};
    // Draws a full green quad 50 times and presents each frame doubled, from 64 x 48 to 128 x 96,
    // while the main thread locks and reads the window.
    std::thread drawer([&] {
        for (int i = 0; i < 50; ++i) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
            device->BeginScene();
            device->SetFVF(kPreviewFvf);
            device->SetStreamSource(0, vb, 0, sizeof(PreviewVertex));
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
            device->EndScene();
            const RECT dest{0, 0, 128, 96};
            device->Present(nullptr, &dest, nullptr, nullptr);
        }
        done = true;
    });
    // Each pass takes and drops a surface lock while presents run. The sum only gives the read a
    // use; no value is checked from it.
    std::uint64_t seen = 0;
    while (!done) {
        platform::SurfaceLock surface = platform::LockWindowSurface(window_);
        seen += surface.at(10, 10);
    }
    drawer.join();
    // After the join, the last pixel of the 128 x 96 destination must hold the final frame's
    // green.
    EXPECT_EQ(platform::LockWindowSurface(window_).at(127, 95), 0x00FF00u);
    (void)seen;
}

}  // namespace
