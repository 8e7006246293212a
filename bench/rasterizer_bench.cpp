// The software Direct3D device drawing preview pictures, in milliseconds per picture, against
// libswscale converting the same UYVY picture to RGB32 at the same output size, measured in the
// same run (vs_swscale = libswscale's time / the device's time): a D1 picture as a textured quad
// into a D1 surface, and a CIF picture into a 352 x 288 cell of a D1 surface, each on the fast
// path and on the general path. Then a channel preview's whole frame as the board SDK draws it
// (upload, clear, picture quad, two masks, an outline, the OSD box and text, present into a
// cell of a window: the picture's own size, a cell of the demo's 4 x 4 grid, the whole window),
// with the share of one core that 16 such previews at 25 fps would take.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "d3d9/d3d9.h"
#include "d3d9/d3dx9.h"
#include "d3d9/test_hooks.h"
#include "picture_noise.h"
#include "win32/window.h"

namespace {

constexpr DWORD kPreviewFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr DWORD kTexturedFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct PlainVertex {
    float x, y, z, rhw;
    DWORD color;
};
struct TexturedVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};

using zkv_bench::Noise;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// libswscale's UYVY to RGB32 conversion of one picture, the yardstick.
class SwscaleYardstick {
  public:
    SwscaleYardstick(int src_w, int src_h, int dst_w, int dst_h, const std::vector<BYTE>& uyvy)
        : context_(sws_getContext(src_w, src_h, AV_PIX_FMT_UYVY422, dst_w, dst_h, AV_PIX_FMT_RGB32,
                                  SWS_POINT, nullptr, nullptr, nullptr)),
          src_h_(src_h),
          rgb_(static_cast<std::size_t>(dst_w) * dst_h * 4) {
        src_[0] = uyvy.data();
        src_stride_[0] = src_w * 2;
        dst_[0] = rgb_.data();
        dst_stride_[0] = dst_w * 4;
    }
    ~SwscaleYardstick() { sws_freeContext(context_); }
    bool ok() const { return context_ != nullptr; }
    void Convert() {
        sws_scale(context_, src_, src_stride_, 0, src_h_, dst_, dst_stride_);
        benchmark::DoNotOptimize(rgb_.data());
    }

  private:
    SwsContext* context_;
    int src_h_;
    std::vector<BYTE> rgb_;
    const std::uint8_t* src_[4] = {};
    int src_stride_[4] = {};
    std::uint8_t* dst_[4] = {};
    int dst_stride_[4] = {};
};

// Runs the benchmark's loop with the drawing and the yardstick's conversion taking turns, so
// that both meet the same load on the machine, and reports each one's milliseconds and the
// ratio.
template <typename Draw>
void TimeAgainstSwscale(benchmark::State& state, Draw draw, SwscaleYardstick& yardstick) {
    draw();  // the fast path's tables are made at the first draw of a geometry
    yardstick.Convert();
    double drawing = 0, converting = 0;
    long long rounds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        draw();
        const auto between = std::chrono::steady_clock::now();
        yardstick.Convert();
        drawing += std::chrono::duration<double>(between - begin).count();
        converting += Seconds(between);
        ++rounds;
    }
    const double ms = drawing * 1e3 / static_cast<double>(rounds);
    const double swscale_ms = converting * 1e3 / static_cast<double>(rounds);
    state.counters["ms"] = ms;
    state.counters["swscale_ms"] = swscale_ms;
    state.counters["vs_swscale"] = swscale_ms / ms;
}

template <typename T>
struct Com {
    T* p = nullptr;
    ~Com() { reset(); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

struct Surface {
    HWND window = nullptr;
    Com<IDirect3D9> d3d;
    Com<IDirect3DDevice9> device;
    Com<IDirect3DTexture9> texture;

    Surface(int window_w, int window_h, int width, int height, int tex_w, int tex_h) {
        window = platform::CreateSurfaceWindow(window_w, window_h);
        d3d.p = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS params{};
        params.BackBufferWidth = static_cast<UINT>(width);
        params.BackBufferHeight = static_cast<UINT>(height);
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D16;
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                          D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &params,
                          &device);
        if (device.p)
            device->CreateTexture(tex_w, tex_h, 1, 0, D3DFMT_UYVY, D3DPOOL_MANAGED, &texture,
                                  nullptr);
    }
    ~Surface() {
        texture.reset();
        device.reset();
        DestroyWindow(window);
    }
    void Upload(const std::vector<BYTE>& picture, int w, int h) {
        D3DLOCKED_RECT locked{};
        if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) return;
        for (int y = 0; y < h; ++y)
            std::memcpy(
                static_cast<BYTE*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                &picture[static_cast<std::size_t>(y) * w * 2], static_cast<std::size_t>(w) * 2);
        texture->UnlockRect(0);
    }
    template <typename V, std::size_t N>
    IDirect3DVertexBuffer9* Buffer(const V (&vertices)[N], DWORD fvf) {
        IDirect3DVertexBuffer9* buffer = nullptr;
        device->CreateVertexBuffer(sizeof vertices, 0, fvf, D3DPOOL_DEFAULT, &buffer, nullptr);
        void* data = nullptr;
        buffer->Lock(0, 0, &data, 0);
        std::memcpy(data, vertices, sizeof vertices);
        buffer->Unlock();
        return buffer;
    }
};

// state.range: picture width, height; quad left, top; surface width, height; 1 for the fast
// path, 0 for the general one.
void BM_PictureQuad(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto left = static_cast<float>(state.range(2));
    const auto top = static_cast<float>(state.range(3));
    const int surface_w = static_cast<int>(state.range(4));
    const int surface_h = static_cast<int>(state.range(5));
    platform::d3d9test::SetFastPathEnabled(state.range(6) == 1);
    const std::vector<BYTE> picture = Noise(static_cast<std::size_t>(w) * h * 2);
    Surface surface(surface_w, surface_h, surface_w, surface_h, w, h);
    if (!surface.texture.p) {
        state.SkipWithError("no device");
        return;
    }
    surface.Upload(picture, w, h);
    const float right = left + static_cast<float>(w), bottom = top + static_cast<float>(h);
    const TexturedVertex quad[] = {{left, top, 0, 1, 0xFFFFFFFF, 0, 0},
                                   {right, top, 0, 1, 0xFFFFFFFF, 1, 0},
                                   {left, bottom, 0, 1, 0xFFFFFFFF, 0, 1},
                                   {right, bottom, 0, 1, 0xFFFFFFFF, 1, 1}};
    Com<IDirect3DVertexBuffer9> vb;
    vb.p = surface.Buffer(quad, kTexturedFvf);
    IDirect3DDevice9* device = surface.device;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    auto draw = [&] {
        device->BeginScene();
        device->SetTexture(0, surface.texture);
        device->SetFVF(kTexturedFvf);
        device->SetStreamSource(0, vb, 0, sizeof(TexturedVertex));
        device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        device->SetTexture(0, nullptr);
        device->EndScene();
    };
    SwscaleYardstick yardstick(w, h, w, h, picture);
    TimeAgainstSwscale(state, draw, yardstick);
    platform::d3d9test::SetFastPathEnabled(true);
}

BENCHMARK(BM_PictureQuad)
    ->ArgNames({"w", "h", "left", "top", "surf_w", "surf_h", "fast"})
    ->Args({704, 576, 0, 0, 704, 576, 1})
    ->Args({352, 288, 352, 288, 704, 576, 1})
    ->MinTime(1.0)
    ->UseRealTime();

BENCHMARK(BM_PictureQuad)
    ->ArgNames({"w", "h", "left", "top", "surf_w", "surf_h", "fast"})
    ->Args({704, 576, 0, 0, 704, 576, 0})
    ->Args({352, 288, 352, 288, 704, 576, 0})
    ->Iterations(10)
    ->UseRealTime();

// One CIF channel's preview frame as the board SDK draws it, into a cell of a D1 window:
// state.range(0) x state.range(1), the cell of a 2 x 2 grid (the picture's own size) or of the
// demo's 4 x 4 grid (scaled down), or the whole window (scaled up).
void BM_PreviewFrame(benchmark::State& state) {
    constexpr int W = 352, H = 288;
    const std::vector<BYTE> picture = Noise(static_cast<std::size_t>(W) * H * 2);
    Surface surface(704, 576, W - 1, H - 1, W, H);
    if (!surface.texture.p) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* device = surface.device;
    const TexturedVertex quad[] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                                   {W - 1, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                   {0, H - 1, 0, 1, 0xFFFFFFFF, 0, 1},
                                   {W - 1, H - 1, 0, 1, 0xFFFFFFFF, 1, 1}};
    const PlainVertex mask1[] = {{40, 60, 0, 1, 0xFFC1CC0C},
                                 {120, 60, 0, 1, 0xFFC1CC0C},
                                 {40, 120, 0, 1, 0xFFC1CC0C},
                                 {120, 120, 0, 1, 0xFFC1CC0C}};
    const PlainVertex mask2[] = {{250, 30, 0, 1, 0xFFC1CC0C},
                                 {330, 30, 0, 1, 0xFFC1CC0C},
                                 {250, 70, 0, 1, 0xFFC1CC0C},
                                 {330, 70, 0, 1, 0xFFC1CC0C}};
    const PlainVertex area[] = {{180, 150, 0, 1, 0xFFFAFAFA},
                                {300, 150, 0, 1, 0xFFFAFAFA},
                                {300, 250, 0, 1, 0xFFFAFAFA},
                                {180, 250, 0, 1, 0xFFFAFAFA},
                                {180, 150, 0, 1, 0xFFFAFAFA}};
    Com<ID3DXFont> font;
    D3DXCreateFontW(device, 11, 0, FW_BOLD, 1, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, FF_SWISS, u"DotumChe", &font);
    const char16_t text[] = u"2024-05-17 12:34:56";
    SIZE extent{};
    if (font.p) GetTextExtentPoint32W(font->GetDC(), text, 19, &extent);
    RECT text_rect{8, 8, 8 + extent.cx, 8 + extent.cy};
    const float l = 8, t = 8, r = static_cast<float>(text_rect.right);
    const float b = static_cast<float>(text_rect.bottom);
    const PlainVertex box[] = {{l, t, 0, 1, 0xFFFFFFFF},
                               {r, t, 0, 1, 0xFFFFFFFF},
                               {l, b, 0, 1, 0xFFFFFFFF},
                               {r, b, 0, 1, 0xFFFFFFFF}};
    Com<IDirect3DVertexBuffer9> quad_vb, mask1_vb, mask2_vb, area_vb, box_vb;
    quad_vb.p = surface.Buffer(quad, kTexturedFvf);
    mask1_vb.p = surface.Buffer(mask1, kPreviewFvf);
    mask2_vb.p = surface.Buffer(mask2, kPreviewFvf);
    area_vb.p = surface.Buffer(area, kPreviewFvf);
    box_vb.p = surface.Buffer(box, kPreviewFvf);
    const int cell_w = static_cast<int>(state.range(0)), cell_h = static_cast<int>(state.range(1));
    const RECT cell{704 - cell_w, 0, 704, cell_h};
    auto frame = [&] {
        surface.Upload(picture, W, H);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
        device->BeginScene();
        device->SetTexture(0, surface.texture);
        device->SetFVF(kTexturedFvf);
        device->SetStreamSource(0, quad_vb, 0, sizeof(TexturedVertex));
        device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        device->SetTexture(0, nullptr);
        device->SetFVF(kPreviewFvf);
        for (IDirect3DVertexBuffer9* mask : {mask1_vb.p, mask2_vb.p}) {
            device->SetStreamSource(0, mask, 0, sizeof(PlainVertex));
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
        device->SetStreamSource(0, area_vb, 0, sizeof(PlainVertex));
        device->DrawPrimitive(D3DPT_LINESTRIP, 0, 4);
        device->SetStreamSource(0, box_vb, 0, sizeof(PlainVertex));
        device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        if (font.p) font->DrawTextW(nullptr, text, 19, &text_rect, 0, 0xFF0100FE);
        device->EndScene();
        device->Present(nullptr, &cell, nullptr, nullptr);
    };
    SwscaleYardstick yardstick(W, H, W, H, picture);
    TimeAgainstSwscale(state, frame, yardstick);
    state.counters["cores_16x25fps"] = state.counters["ms"] * 16 * 25 / 1e3;
}

BENCHMARK(BM_PreviewFrame)
    ->ArgNames({"cell_w", "cell_h"})
    ->Args({352, 288})
    ->Args({180, 129})
    ->Args({704, 576})
    ->MinTime(1.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
