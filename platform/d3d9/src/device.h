// The software device: a back buffer (0x00RRGGBB) with an optional D16 depth buffer, the
// pipeline state set by SetTexture/SetFVF/SetStreamSource/SetRenderState, and Present into the
// window's client-area surface. Primitives go to the rectangle fast path first and to the
// general rasterizer when it declines; a clear of the whole target only marks its rows pending
// (rasterizer.h), and they are stored when something other than the fast path needs them. One
// lock serialises every call, so that the device may be used from several threads; bound
// textures and vertex buffers are referenced until unbound.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "area_scaler.h"
#include "com_object.h"
#include "d3d9/d3d9.h"
#include "d3d9/test_hooks.h"
#include "rasterizer.h"
#include "rect_rasterizer.h"

namespace platform::d3d9detail {

class Texture;
class VertexBuffer;

class Device final : public ComObject<IDirect3DDevice9> {
  public:
    // Checks the arguments like CreateDevice; nullptr with *result set on refusal.
    static Device* Create(const d3d9test::DeviceRecord& record, HWND window, UINT width,
                          UINT height, HRESULT* result);
    ~Device() override;

    // The software device behind an interface, or nullptr for a foreign object.
    static Device* From(IDirect3DDevice9* device);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                            D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DTexture9** texture,
                                            HANDLE* shared_handle) override;
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                 IDirect3DVertexBuffer9** buffer,
                                                 HANDLE* shared_handle) override;
    HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color,
                                    float z, DWORD stencil) override;
    HRESULT STDMETHODCALLTYPE BeginScene() override;
    HRESULT STDMETHODCALLTYPE EndScene() override;
    HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND override_window,
                                      const RGNDATA* dirty_region) override;
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) override;
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* fvf) override;
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer,
                                              UINT offset, UINT stride) override;
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex,
                                            UINT primitive_count) override;

    // For the font and the hooks.
    void Lose() { lost_ = true; }
    bool lost() const { return lost_; }
    d3d9test::Image CopyBackBuffer();
    // Blends a glyph's coverage into the back buffer, clipped to clip.
    void BlendGlyph(int x, int y, const std::uint8_t* coverage, int width, int height, int pitch,
                    D3DCOLOR color, const RECT& clip);

  private:
    Device() = default;
    Target TargetLocked();
    void UnbindAllLocked();

    std::mutex mutex_;
    std::atomic<bool> lost_{false};
    HWND window_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> color_;
    std::vector<float> depth_;  // empty without a depth buffer
    LazyRows lazy_;             // rows of colour_ and depth_ whose value is not stored yet
    bool in_scene_ = false;
    DWORD fvf_ = 0;
    Texture* textures_[8] = {};       // referenced
    VertexBuffer* stream_ = nullptr;  // referenced
    UINT stream_offset_ = 0;
    UINT stream_stride_ = 0;
    std::map<DWORD, DWORD> render_states_;
    RectRasterizer rect_;                     // the fast path's tables and scratch rows
    AreaScaler scaler_;                       // Present's scaling into the window
    std::vector<std::uint32_t> present_row_;  // a row of it under a window above
};

}  // namespace platform::d3d9detail
