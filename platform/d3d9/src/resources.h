// Textures and vertex buffers of the software device. A texture is one level of
// width x height texels, rows at a pitch padded to the hooks' alignment; it is locked in place.
// A vertex buffer hands out a staging copy on Lock and publishes it on Unlock, so that a draw on
// another thread always reads a whole, consistent buffer.
#pragma once

#include <mutex>
#include <vector>

#include "com_object.h"
#include "d3d9/d3d9.h"
#include "rasterizer.h"

namespace platform::d3d9detail {

class Texture final : public ComObject<IDirect3DTexture9> {
  public:
    // Checks the arguments; nullptr with *result set on refusal.
    static Texture* Create(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                           D3DPOOL pool, HRESULT* result);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                       DWORD flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override;

    // The texels for sampling; valid while the texture lives.
    TextureView View() const;

  private:
    Texture() = default;
    D3DSURFACE_DESC desc_{};
    int bytes_per_texel_ = 0;
    int pitch_ = 0;
    std::vector<std::uint8_t> bits_;
    std::mutex mutex_;
    bool locked_ = false;
};

class VertexBuffer final : public ComObject<IDirect3DVertexBuffer9> {
  public:
    static VertexBuffer* Create(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, HRESULT* result);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Unlock() override;
    HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

    // A copy of the published bytes [offset, offset + size); false when out of range.
    bool Read(std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>& out);

  private:
    VertexBuffer() = default;
    D3DVERTEXBUFFER_DESC desc_{};
    std::mutex mutex_;
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> staging_;
    bool locked_ = false;
};

// Vertex size of a flexible vertex format this device draws: XYZRHW, optionally DIFFUSE and
// TEX1; 0 for any other format.
UINT VertexSize(DWORD fvf);

}  // namespace platform::d3d9detail
