// The software device.
#include "device.h"

#include <algorithm>
#include <cstring>

#include "resources.h"
#include "win32/window.h"

namespace platform::d3d9detail {

namespace {

// The largest back-buffer width or height that Create accepts.
constexpr UINT kMaxSide = 8192;

// The new object is referenced before the old one is released, so rebinding the object already in
// the slot never drops its count to zero in between.
template <typename T>
void Rebind(T*& slot, T* value) {
    if (value) value->AddRef();
    if (slot) slot->Release();
    slot = value;
}

// Vertices fetched for one draw, decoded from the stream's bytes.
bool FetchVertices(VertexBuffer& buffer, DWORD fvf, UINT offset, UINT stride, UINT first,
                   UINT count, std::vector<Vertex>& out) {
    // The layout read here is a 16-byte position with rhw, then a 4-byte diffuse colour if
    // D3DFVF_DIFFUSE, then two texture floats if D3DFVF_TEX1. The rhw is read but not kept.
    const UINT size = VertexSize(fvf);
    if (size == 0 || stride < size || count == 0) return false;
    // Computed in 64 bits so that a large offset plus first * stride cannot wrap.
    const std::uint64_t begin = offset + static_cast<std::uint64_t>(first) * stride;
    // The last vertex needs only its own size, not a whole stride: three vertices of size 24 at
    // stride 28 read 2 * 28 + 24 = 80 bytes.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count - 1) * stride + size;
    std::vector<std::uint8_t> raw;
    if (!buffer.Read(begin, bytes, raw)) return false;
    out.resize(count);
    for (UINT i = 0; i < count; ++i) {
        const std::uint8_t* p = raw.data() + static_cast<std::size_t>(i) * stride;
        Vertex& v = out[i];
        float rhw;
        std::memcpy(&v.x, p, 4);
        std::memcpy(&v.y, p + 4, 4);
        std::memcpy(&v.z, p + 8, 4);
        std::memcpy(&rhw, p + 12, 4);
        p += 16;
        if (fvf & D3DFVF_DIFFUSE) {
            std::memcpy(&v.diffuse, p, 4);
            p += 4;
        }
        if (fvf & D3DFVF_TEX1) {
            std::memcpy(&v.u, p, 4);
            std::memcpy(&v.v, p + 4, 4);
        }
    }
    return true;
}

// Counts in 64 bits so that primitive counts near the UINT limit cannot wrap, then refuses more
// than 0xFFFFFF vertices. A strip or fan of 2 primitives needs 4 vertices. Unknown types fail.
bool VertexCount(D3DPRIMITIVETYPE type, UINT primitives, UINT* count) {
    const std::uint64_t n = primitives;
    std::uint64_t vertices = 0;
    switch (type) {
        case D3DPT_POINTLIST:
            vertices = n;
            break;
        case D3DPT_LINELIST:
            vertices = 2 * n;
            break;
        case D3DPT_LINESTRIP:
            vertices = n + 1;
            break;
        case D3DPT_TRIANGLELIST:
            vertices = 3 * n;
            break;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            vertices = n + 2;
            break;
        default:
            return false;
    }
    if (vertices > 0xFFFFFFu) return false;
    *count = static_cast<UINT>(vertices);
    return true;
}

}  // namespace

Device* Device::Create(const d3d9test::DeviceRecord& record, HWND window, UINT width, UINT height,
                       HRESULT* result) {
    const auto& params = record.params;
    // Exactly one of the three vertex-processing flags must be set; none, or two together, fail.
    const DWORD processing = record.behavior_flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                                      D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                                      D3DCREATE_MIXED_VERTEXPROCESSING);
    *result = D3DERR_INVALIDCALL;
    // Bad arguments return D3DERR_INVALIDCALL. From the windowed check on, unsupported modes and
    // formats return D3DERR_NOTAVAILABLE instead.
    if (record.adapter != D3DADAPTER_DEFAULT) return nullptr;
    if (record.type != D3DDEVTYPE_HAL && record.type != D3DDEVTYPE_REF) return nullptr;
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_MIXED_VERTEXPROCESSING)
        return nullptr;
    if (width > kMaxSide || height > kMaxSide || params.BackBufferCount > 3) return nullptr;
    if (params.SwapEffect < D3DSWAPEFFECT_DISCARD || params.SwapEffect > D3DSWAPEFFECT_COPY)
        return nullptr;
    if (params.EnableAutoDepthStencil && params.AutoDepthStencilFormat != D3DFMT_D16 &&
        params.AutoDepthStencilFormat != D3DFMT_D24S8)
        return nullptr;
    *result = D3DERR_NOTAVAILABLE;
    if (!params.Windowed || params.MultiSampleType != D3DMULTISAMPLE_NONE) return nullptr;
    if (params.BackBufferFormat != D3DFMT_UNKNOWN && params.BackBufferFormat != D3DFMT_X8R8G8B8 &&
        params.BackBufferFormat != D3DFMT_A8R8G8B8)
        return nullptr;

    auto* device = new Device;
    device->window_ = window;
    // A zero width or height becomes 1, so the buffers are never empty.
    device->width_ = static_cast<int>(std::max(width, 1u));
    device->height_ = static_cast<int>(std::max(height, 1u));
    const std::size_t pixels = static_cast<std::size_t>(device->width_) * device->height_;
    device->color_.assign(pixels, 0);
    // A depth buffer exists only with an automatic depth-stencil, and every value starts at 1.0.
    if (params.EnableAutoDepthStencil) device->depth_.assign(pixels, 1.0f);
    const auto rows = static_cast<std::size_t>(device->height_);
    // Holds one entry per row: a pending flag and a value for colour, and the same for depth.
    // Whole-target clears fill these instead of the pixels.
    device->lazy_ = LazyRows{std::vector<std::uint8_t>(rows, 0), std::vector<std::uint32_t>(rows),
                             std::vector<std::uint8_t>(rows, 0), std::vector<float>(rows)};
    // The initial render states.
    device->render_states_[D3DRS_ZENABLE] =
        params.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    device->render_states_[D3DRS_ZWRITEENABLE] = TRUE;
    device->render_states_[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    device->render_states_[D3DRS_CULLMODE] = D3DCULL_CCW;
    device->render_states_[D3DRS_ALPHABLENDENABLE] = FALSE;
    device->render_states_[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    device->render_states_[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    device->render_states_[D3DRS_LIGHTING] = TRUE;
    // Registered only once fully set up; every earlier return has allocated nothing.
    RegisterDevice(device, record);
    *result = D3D_OK;
    return device;
}

// Unregistered first; the stage and stream references are then dropped.
Device::~Device() {
    UnregisterDevice(this);
    UnbindAllLocked();  // no other reference exists any more
}

// Returns null for any interface not implemented by this device class, which is how callers reject
// foreign devices.
Device* Device::From(IDirect3DDevice9* device) {
    return dynamic_cast<Device*>(device);
}

HRESULT Device::QueryInterface(REFIID iid, void** object) {
    return Answer(iid, object, {&IID_IDirect3DDevice9});
}

HRESULT Device::TestCooperativeLevel() {
    return lost_ ? D3DERR_DEVICELOST : D3D_OK;
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared_handle) {
    if (HRESULT hr = Enter(d3d9test::Call::kCreateTexture); FAILED(hr)) return hr;
    if (!texture || shared_handle) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    HRESULT result = D3D_OK;
    *texture = Texture::Create(width, height, levels, usage, format, pool, &result);
    return result;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE* shared_handle) {
    if (HRESULT hr = Enter(d3d9test::Call::kCreateVertexBuffer); FAILED(hr)) return hr;
    if (!buffer || shared_handle) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    HRESULT result = D3D_OK;
    *buffer = VertexBuffer::Create(length, usage, fvf, pool, &result);
    return result;
}

// A view of the buffers for drawing, with a null depth when there is no depth buffer. Taken under
// mutex_.
Target Device::TargetLocked() {
    return Target{width_, height_, color_.data(), depth_.empty() ? nullptr : depth_.data(), &lazy_};
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD) {
    if (HRESULT hr = Enter(d3d9test::Call::kClear); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    // Stencil clears fail since there is no stencil. Depth clears without a depth buffer fail too,
    // as does a depth outside [0, 1].
    if ((count > 0 && !rects) || (flags & D3DCLEAR_STENCIL) ||
        ((flags & D3DCLEAR_ZBUFFER) && depth_.empty()) || z < 0.0f || z > 1.0f)
        return D3DERR_INVALIDCALL;
    // Rectangle edges are clamped to the target, and x2, y2 are exclusive. An empty or wholly
    // outside rectangle writes nothing. The colour loses its top byte.
    auto clear_area = [&](int x0, int y0, int x1, int y1) {
        x0 = std::clamp(x0, 0, width_);
        x1 = std::clamp(x1, 0, width_);
        y0 = std::clamp(y0, 0, height_);
        y1 = std::clamp(y1, 0, height_);
        if (x0 >= x1) return;
        for (int y = y0; y < y1; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * width_;
            if (flags & D3DCLEAR_TARGET)
                std::fill(color_.begin() + row + x0, color_.begin() + row + x1,
                          color & 0x00FFFFFFu);
            if (flags & D3DCLEAR_ZBUFFER)
                std::fill(depth_.begin() + row + x0, depth_.begin() + row + x1, z);
        }
    };
    // A whole-target clear costs one value per row rather than one per pixel.
    if (count == 0) {
        // The whole target: each row holds the value without it being stored yet.
        if (flags & D3DCLEAR_TARGET) {
            std::fill(lazy_.color_pending.begin(), lazy_.color_pending.end(), 1);
            std::fill(lazy_.color.begin(), lazy_.color.end(), color & 0x00FFFFFFu);
        }
        if (flags & D3DCLEAR_ZBUFFER) {
            std::fill(lazy_.depth_pending.begin(), lazy_.depth_pending.end(), 1);
            std::fill(lazy_.depth.begin(), lazy_.depth.end(), z);
        }
    } else {
        // Pending whole-target clears are written out first. Otherwise, storing them later would
        // paint over these rectangles.
        StoreRows(TargetLocked());
        for (DWORD i = 0; i < count; ++i)
            clear_area(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    }
    return D3D_OK;
}

HRESULT Device::BeginScene() {
    if (HRESULT hr = Enter(d3d9test::Call::kBeginScene); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    // Scenes do not nest.
    if (in_scene_) return D3DERR_INVALIDCALL;
    in_scene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (HRESULT hr = Enter(d3d9test::Call::kEndScene); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    if (!in_scene_) return D3DERR_INVALIDCALL;
    in_scene_ = false;
    return D3D_OK;
}

HRESULT Device::Present(const RECT* source, const RECT* dest, HWND override_window,
                        const RGNDATA*) {
    if (HRESULT hr = Enter(d3d9test::Call::kPresent); FAILED(hr)) return hr;
    // A lost device fails before anything is locked or validated.
    if (lost_) return D3DERR_DEVICELOST;
    std::lock_guard lock(mutex_);
    RECT src{0, 0, width_, height_};
    // A source rectangle must be non-empty and lie inside the back buffer.
    if (source) {
        if (source->left < 0 || source->top < 0 || source->right > width_ ||
            source->bottom > height_ || source->left >= source->right ||
            source->top >= source->bottom)
            return D3DERR_INVALIDCALL;
        src = *source;
    }
    platform::SurfaceLock surface =
        platform::LockWindowSurface(override_window ? override_window : window_);
    if (!surface) return D3DERR_INVALIDCALL;
    RECT dst{0, 0, surface.width(), surface.height()};
    // A destination may reach outside the window. Its full size sets the scale, and only the part
    // inside the window is written.
    if (dest) dst = *dest;
    // Computed in 64 bits, since right - left of two LONG values can overflow 32 bits.
    const std::int64_t dst_w = static_cast<std::int64_t>(dst.right) - dst.left;
    const std::int64_t dst_h = static_cast<std::int64_t>(dst.bottom) - dst.top;
    if (dst_w <= 0 || dst_h <= 0) return D3D_OK;  // nothing to show
    const std::int64_t src_w = src.right - src.left;
    const std::int64_t src_h = src.bottom - src.top;
    // The scaler is given window pixels relative to the destination's corner: with dst.left = -10,
    // x0 is 0 and the scaler starts at destination column 10.
    const int x0 = std::max<LONG>(dst.left, 0), x1 = std::min<LONG>(dst.right, surface.width());
    const int y0 = std::max<LONG>(dst.top, 0), y1 = std::min<LONG>(dst.bottom, surface.height());
    if (x0 >= x1 || y0 >= y1) return D3D_OK;  // wholly outside the window
    // Scaled by area (area_scaler.h), so that text and one-pixel lines stay in the picture at
    // every size. Windows above the destination (a popup menu) keep their pixels: rows that
    // they cross go through a scratch row and only the uncovered runs are written.
    const Target target = TargetLocked();
    // The scaler reads color_ directly, so rows with a pending clear are stored first.
    for (int y = src.top; y < src.bottom; ++y) StoreColorRow(target, y);
    const AreaScaler::Axis columns{static_cast<int>(src.left), static_cast<int>(src_w),
                                   static_cast<int>(dst_w)};
    const AreaScaler::Axis rows{static_cast<int>(src.top), static_cast<int>(src_h),
                                static_cast<int>(dst_h)};
    const bool covered = !surface.covered().empty();
    if (covered) present_row_.resize(static_cast<std::size_t>(x1 - x0));
    const int dx = static_cast<int>(dst.left), dy = static_cast<int>(dst.top);
    std::uint32_t* scratch = present_row_.data();
    // The row callback is asked for rows in increasing order. Each time, the previous scratch row
    // is written out before the scratch is handed out again, and once more after Scale returns.
    int pending = -1;  // a scratch row not written out yet
    auto flush = [&] {
        if (pending < 0) return;
        std::uint32_t* out = surface.row(pending);
        surface.ForEachUncovered(pending, x0, x1, [&](int begin, int end) {
            std::memcpy(out + begin, scratch + (begin - x0),
                        static_cast<std::size_t>(end - begin) * 4);
        });
        pending = -1;
    };
    scaler_.Scale(color_.data(), width_, columns, rows, x0 - dx, x1 - dx, y0 - dy, y1 - dy,
                  [&](int y) -> std::uint32_t* {
                      // With nothing covering the window, the scaler writes straight into the
                      // window row, offset to x0, which is where its column x_first lands.
                      if (!covered) return surface.row(y + dy) + x0;
                      flush();
                      pending = y + dy;
                      return scratch;
                  });
    flush();
    return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (HRESULT hr = Enter(d3d9test::Call::kSetRenderState); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    // Any state and value are stored unchecked.
    render_states_[state] = value;
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!value) return D3DERR_INVALIDCALL;
    std::lock_guard lock(mutex_);
    auto it = render_states_.find(state);
    *value = it == render_states_.end() ? 0 : it->second;
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    if (HRESULT hr = Enter(d3d9test::Call::kSetTexture); FAILED(hr)) return hr;
    auto* ours = dynamic_cast<Texture*>(texture);
    // There are eight stages, and only this device's own textures are accepted. A null texture
    // unbinds the stage.
    if (stage >= 8 || (texture && !ours)) return D3DERR_INVALIDCALL;
    std::lock_guard lock(mutex_);
    Rebind(textures_[stage], ours);
    return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
    if (HRESULT hr = Enter(d3d9test::Call::kSetFVF); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    fvf_ = fvf;
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
    if (!fvf) return D3DERR_INVALIDCALL;
    std::lock_guard lock(mutex_);
    *fvf = fvf_;
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                UINT stride) {
    if (HRESULT hr = Enter(d3d9test::Call::kSetStreamSource); FAILED(hr)) return hr;
    auto* ours = dynamic_cast<VertexBuffer*>(buffer);
    // Only stream 0 exists. Offset and stride are checked at draw time, when vertices are fetched.
    if (stream != 0 || (buffer && !ours)) return D3DERR_INVALIDCALL;
    std::lock_guard lock(mutex_);
    Rebind(stream_, ours);
    stream_offset_ = offset;
    stream_stride_ = stride;
    return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
    if (HRESULT hr = Enter(d3d9test::Call::kSetVertexShader); FAILED(hr)) return hr;
    return shader ? D3DERR_INVALIDCALL : D3D_OK;  // no shaders exist; NULL selects the FVF path
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) {
    if (HRESULT hr = Enter(d3d9test::Call::kDrawPrimitive); FAILED(hr)) return hr;
    const bool fast_path = FastPathEnabled();
    std::lock_guard lock(mutex_);
    UINT count = 0;
    // Drawing needs an open scene and a bound stream. After that, a zero primitive count succeeds
    // without reading any vertices.
    if (!in_scene_ || !stream_ || !VertexCount(type, primitive_count, &count))
        return D3DERR_INVALIDCALL;
    if (primitive_count == 0) return D3D_OK;
    std::vector<Vertex> vertices;
    if (!FetchVertices(*stream_, fvf_, stream_offset_, stream_stride_, start_vertex, count,
                       vertices))
        return D3DERR_INVALIDCALL;
    if (lost_) return D3D_OK;  // a lost device draws nothing until it is released

    TextureView view;
    DrawState state;
    // Only stage 0's texture is sampled.
    if (textures_[0]) {
        view = textures_[0]->View();
        state.texture = &view;
    }
    state.cull = render_states_[D3DRS_CULLMODE];
    state.blend = render_states_[D3DRS_ALPHABLENDENABLE] != FALSE;
    state.src_blend = render_states_[D3DRS_SRCBLEND];
    state.dest_blend = render_states_[D3DRS_DESTBLEND];
    // Depth testing is off whenever the device has no depth buffer, whatever D3DRS_ZENABLE says.
    state.z_test = render_states_[D3DRS_ZENABLE] != D3DZB_FALSE && !depth_.empty();
    state.z_write = render_states_[D3DRS_ZWRITEENABLE] != FALSE;
    state.z_func = render_states_[D3DRS_ZFUNC];
    const Target target = TargetLocked();
    const auto& v = vertices;
    // `fast` stays true only if no part of the draw fell back to the general path, and CountDraw
    // records which way it went.
    bool fast = fast_path;
    // The fast path keeps rows pending; the general path finds every row stored.
    const auto general = [&] {
        StoreRows(target);
        fast = false;
    };
    switch (type) {
        case D3DPT_POINTLIST:
            // Points take the general path as zero-length lines.
            general();
            for (UINT i = 0; i < count; ++i) DrawLine(target, state, v[i], v[i]);
            break;
        case D3DPT_LINELIST:
        case D3DPT_LINESTRIP: {
            // A list takes pairs (0,1), (2,3); a strip takes (0,1), (1,2). Each segment tries the
            // fast path first and falls back on its own when the fast path declines.
            const UINT step = type == D3DPT_LINELIST ? 2 : 1;
            for (UINT i = 0; i + 1 < count; i += step) {
                if (fast_path && rect_.DrawLine(target, state, v[i], v[i + 1])) continue;
                general();
                DrawLine(target, state, v[i], v[i + 1]);
            }
            break;
        }
        case D3DPT_TRIANGLELIST:
            general();
            for (UINT i = 0; i + 2 < count; i += 3)
                DrawTriangle(target, state, v[i], v[i + 1], v[i + 2]);
            break;
        case D3DPT_TRIANGLESTRIP:
            // Only a four-vertex strip, a single quad, is tried on the fast path.
            if (fast_path && count == 4 && rect_.DrawQuad(target, state, {v[0], v[1], v[2], v[3]}))
                break;
            // Odd triangles are taken in swapped order, so that every triangle keeps the
            // winding of the first.
            general();
            for (UINT i = 0; i + 2 < count; ++i) {
                if (i % 2 == 0)
                    DrawTriangle(target, state, v[i], v[i + 1], v[i + 2]);
                else
                    DrawTriangle(target, state, v[i + 1], v[i], v[i + 2]);
            }
            break;
        case D3DPT_TRIANGLEFAN:
            general();
            // Every fan triangle shares vertex 0: (0,1,2), (0,2,3) and so on.
            for (UINT i = 1; i + 1 < count; ++i) DrawTriangle(target, state, v[0], v[i], v[i + 1]);
            break;
    }
    CountDraw(fast);
    return D3D_OK;
}

d3d9test::Image Device::CopyBackBuffer() {
    std::lock_guard lock(mutex_);
    // Pending clears are stored so the copy shows them.
    StoreRows(TargetLocked());
    return d3d9test::Image{width_, height_, color_};
}

void Device::BlendGlyph(int x, int y, const std::uint8_t* coverage, int width, int height,
                        int pitch, D3DCOLOR color, const RECT& clip) {
    std::lock_guard lock(mutex_);
    if (lost_) return;
    const Target target = TargetLocked();
    // Only the rows the glyph covers, clamped to the target, have their pending colour stored
    // before blending.
    for (int row = std::max(y, 0); row < std::min(y + height, height_); ++row)
        StoreColorRow(target, row);
    BlendCoverage(target, x, y, coverage, width, height, pitch, color, clip);
}

void Device::UnbindAllLocked() {
    // Drops the references held by the texture stages and the stream.
    for (auto*& texture : textures_) Rebind<Texture>(texture, nullptr);
    Rebind<VertexBuffer>(stream_, nullptr);
}

}  // namespace platform::d3d9detail
