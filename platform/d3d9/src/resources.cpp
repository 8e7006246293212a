// Textures and vertex buffers.
#include "resources.h"

#include <cstring>

namespace platform::d3d9detail {

namespace {

// Creates and serves the software device's textures and vertex buffers. Texture::Create checks
// size, format and pool, then allocates one zeroed level whose rows are padded to the pitch
// alignment. LockRect hands out a pointer into that storage and refuses a second lock until
// UnlockRect. VertexBuffer::Lock copies the published bytes into staging_ and returns a pointer
// into the copy. Unlock swaps the copy in, so Read, which takes the same mutex, sees either the
// old or the new contents whole.
constexpr UINT kMaxTextureSide = 8192;
constexpr UINT kMaxBufferBytes = 64u << 20;

// 0 marks a format this device does not store, and Create refuses it; UYVY and YUY2 pack two
// texels into four bytes, hence 2.
int BytesPerTexel(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_UYVY:
        case D3DFMT_YUY2:
            return 2;
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8R8G8B8:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

// 16 bytes of position and RHW, 4 of diffuse colour, 8 of one u,v pair; XYZRHW|DIFFUSE|TEX1 gives
// 28, while any other bit or a missing XYZRHW gives 0.
UINT VertexSize(DWORD fvf) {
    if ((fvf & ~(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1)) != 0) return 0;
    if (!(fvf & D3DFVF_XYZRHW)) return 0;
    UINT size = 16;
    if (fvf & D3DFVF_DIFFUSE) size += 4;
    if (fvf & D3DFVF_TEX1) size += 8;
    return size;
}

Texture* Texture::Create(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                         D3DPOOL pool, HRESULT* result) {
    const int bytes = BytesPerTexel(format);
    // Two texels of a packed pair share their chroma, so these formats also need an even width.
    const bool packed_pairs = format == D3DFMT_UYVY || format == D3DFMT_YUY2;
    if (width == 0 || height == 0 || width > kMaxTextureSide || height > kMaxTextureSide ||
        levels > 1 || (usage & D3DUSAGE_RENDERTARGET) || pool > D3DPOOL_SCRATCH || bytes == 0 ||
        !FormatSupported(format) || (packed_pairs && (width & 1))) {
        *result = D3DERR_INVALIDCALL;
        return nullptr;
    }
    auto* texture = new Texture;
    texture->desc_ = D3DSURFACE_DESC{
        format, D3DRTYPE_TEXTURE, usage, pool, D3DMULTISAMPLE_NONE, 0, width, height};
    texture->bytes_per_texel_ = bytes;
    const UINT alignment = PitchAlignment();
    const UINT row = width * static_cast<UINT>(bytes);
    // Rounds the row up to a multiple of the alignment; with an alignment of 64, a 100-texel
    // X8R8G8B8 row of 400 bytes gets a pitch of 448.
    texture->pitch_ = static_cast<int>((row + alignment - 1) / alignment * alignment);
    texture->bits_.assign(static_cast<std::size_t>(texture->pitch_) * height, 0);
    *result = D3D_OK;
    return texture;
}

HRESULT Texture::QueryInterface(REFIID iid, void** object) {
    return Answer(iid, object, {&IID_IDirect3DBaseTexture9, &IID_IDirect3DTexture9});
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (HRESULT hr = Enter(d3d9test::Call::kTextureGetLevelDesc); FAILED(hr)) return hr;
    if (level != 0 || !desc) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
    if (HRESULT hr = Enter(d3d9test::Call::kTextureLockRect); FAILED(hr)) return hr;
    if (level != 0 || !locked) return D3DERR_INVALIDCALL;
    RECT area{0, 0, static_cast<LONG>(desc_.Width), static_cast<LONG>(desc_.Height)};
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
            rect->top >= rect->bottom || rect->right > area.right || rect->bottom > area.bottom)
            return D3DERR_INVALIDCALL;
        // A 2-byte format's left edge must be even, so the pointer lands on the first texel of a
        // pair.
        if (bytes_per_texel_ == 2 && (rect->left & 1)) return D3DERR_INVALIDCALL;
        area = *rect;
    }
    // The arguments are checked before the lock is taken; locked_ is read and set only under the
    // mutex.
    std::lock_guard lock(mutex_);
    if (locked_) return D3DERR_INVALIDCALL;
    locked_ = true;
    locked->Pitch = pitch_;
    // Points at the area's top-left texel; Pitch stays the full padded row, so the caller steps
    // rows with it.
    locked->pBits = bits_.data() + static_cast<std::size_t>(area.top) * pitch_ +
                    static_cast<std::size_t>(area.left) * bytes_per_texel_;
    return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT level) {
    if (HRESULT hr = Enter(d3d9test::Call::kTextureUnlockRect); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    if (level != 0 || !locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
}

TextureView Texture::View() const {
    return TextureView{desc_.Format, static_cast<int>(desc_.Width), static_cast<int>(desc_.Height),
                       pitch_, bits_.data()};
}

VertexBuffer* VertexBuffer::Create(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   HRESULT* result) {
    // fvf 0 means raw bytes, so any nonzero length up to the limit is accepted.
    const UINT vertex = fvf ? VertexSize(fvf) : 1;
    if (length == 0 || length > kMaxBufferBytes || pool > D3DPOOL_SCRATCH || vertex == 0 ||
        length < vertex) {
        *result = D3DERR_INVALIDCALL;
        return nullptr;
    }
    auto* buffer = new VertexBuffer;
    buffer->desc_ =
        D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf};
    buffer->data_.assign(length, 0);
    *result = D3D_OK;
    return buffer;
}

HRESULT VertexBuffer::QueryInterface(REFIID iid, void** object) {
    return Answer(iid, object, {&IID_IDirect3DVertexBuffer9});
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD) {
    if (HRESULT hr = Enter(d3d9test::Call::kVertexBufferLock); FAILED(hr)) return hr;
    if (!data) return D3DERR_INVALIDCALL;
    const std::uint64_t length = desc_.Size;
    // The sum is taken in 64 bits so offset + size cannot wrap around UINT.
    if (offset >= length || static_cast<std::uint64_t>(offset) + size > length)
        return D3DERR_INVALIDCALL;
    std::lock_guard lock(mutex_);
    if (locked_) return D3DERR_INVALIDCALL;
    locked_ = true;
    // Staging starts as a full copy, so bytes the caller leaves alone keep their published values.
    staging_ = data_;
    *data = staging_.data() + offset;
    return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
    if (HRESULT hr = Enter(d3d9test::Call::kVertexBufferUnlock); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    // The swap publishes the new bytes; the old ones stay in staging_ until the next Lock
    // overwrites them.
    data_.swap(staging_);
    return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return D3D_OK;
}

bool VertexBuffer::Read(std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>& out) {
    std::lock_guard lock(mutex_);
    // Written as a subtraction so offset + size cannot overflow; offset equal to the size with
    // size 0 yields an empty copy and true.
    if (offset > data_.size() || size > data_.size() - offset) return false;
    out.assign(data_.begin() + static_cast<std::ptrdiff_t>(offset),
               data_.begin() + static_cast<std::ptrdiff_t>(offset + size));
    return true;
}

}  // namespace platform::d3d9detail
