// The Direct3D 9 side of a board channel's preview.
#include "preview_surface.h"

#include <cstring>
#include <new>

#include "d3d9/d3d9.h"
#include "d3d9/d3dx9.h"
#include "debug_print.h"
#include "pixel_convert.h"

namespace boardkit {

// The corners are in triangle-strip order (top-left, top-right, bottom-left, bottom-right), and
// texture coordinates 0 to 1 span the whole texture. For 704 x 576 the far corner is (703, 575).
void BuildPictureQuad(int width, int height, TEXTURED_VERTEX quad[4]) {
    const float right = width > 0 ? static_cast<float>(width - 1) : 0.0f;
    const float bottom = height > 0 ? static_cast<float>(height - 1) : 0.0f;
    quad[0] = {0.0f, 0.0f, 0.0f, 1.0f, kPictureVertexColour, 0.0f, 0.0f};
    quad[1] = {right, 0.0f, 0.0f, 1.0f, kPictureVertexColour, 1.0f, 0.0f};
    quad[2] = {0.0f, bottom, 0.0f, 1.0f, kPictureVertexColour, 0.0f, 1.0f};
    quad[3] = {right, bottom, 0.0f, 1.0f, kPictureVertexColour, 1.0f, 1.0f};
}

namespace {

constexpr UINT kQuadBytes = 4 * sizeof(TEXTURED_VERTEX);   // 112
constexpr UINT kMaskBytes = 4 * sizeof(PREVIEW_VERTEX);    // 80
constexpr UINT kAreaBytes = 5 * sizeof(PREVIEW_VERTEX);    // 100
constexpr UINT kOsdBoxBytes = 4 * sizeof(PREVIEW_VERTEX);  // 80
// The longest clock text scanned for its length; the scan stops earlier at a NUL.
constexpr std::size_t kClockTextUnits = 125;

// Copies `size` bytes into the start of a vertex buffer.
HRESULT Fill(IDirect3DVertexBuffer9* buffer, const void* data, UINT size) {
    if (!buffer) return E_POINTER;
    void* target = nullptr;
    // A `size` of 0 would lock the whole buffer; every call passes the exact byte count of its
    // vertices.
    HRESULT hr = buffer->Lock(0, size, &target, 0);
    if (FAILED(hr)) return hr;
    // A NULL pointer from a successful Lock still gets its Unlock, but the fill reports E_FAIL.
    if (target) std::memcpy(target, data, size);
    const HRESULT unlocked = buffer->Unlock();
    return target ? unlocked : E_FAIL;
}

// A vertex buffer of `bytes` in the overlays' format, or none (a failed call's out value is no
// reference of ours).
platform::com::ComPtr<IDirect3DVertexBuffer9> OverlayBuffer(IDirect3DDevice9* device, UINT bytes) {
    platform::com::ComPtr<IDirect3DVertexBuffer9> buffer;
    if (FAILED(device->CreateVertexBuffer(bytes, 0, kPreviewVertexFvf, D3DPOOL_DEFAULT,
                                          buffer.put(), nullptr)))
        buffer.Detach();
    return buffer;
}

// Three device errors are printed with their name; any other result is printed as its hex value
// only.
void LogDeviceFailure(HRESULT hr) {
    const auto code = static_cast<unsigned>(hr);
    switch (code) {
        case static_cast<unsigned>(D3DERR_INVALIDCALL):
            DebugPrint(u"[WDM]failed hr = D3DERR_INVALIDCALL0x%8x\n", code);
            break;
        case static_cast<unsigned>(D3DERR_NOTAVAILABLE):
            DebugPrint(u"[WDM]failed hr = D3DERR_NOTAVAILABLE0x%8x\n", code);
            break;
        case static_cast<unsigned>(D3DERR_OUTOFVIDEOMEMORY):
            DebugPrint(u"[WDM]failed hr = D3DERR_OUTOFVIDEOMEMORY0x%8x\n", code);
            break;
        default:
            DebugPrint(u"[WDM]failed hr = 0x%8x\n", code);
            break;
    }
}

// The count stops at `capacity` even when there is no terminator: 125 units without a NUL give
// 125.
std::size_t BoundedLength(const WCHAR* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n] != 0) ++n;
    return n;
}

void ResetBoxQuad(PREVIEW_VERTEX (&quad)[4]) {
    for (PREVIEW_VERTEX& v : quad) v = PREVIEW_VERTEX{0.0f, 0.0f, 0.0f, 1.0f, kOsdBoxColour};
}

}  // namespace

// The scratch buffer holds 3 bytes per pixel, the RGB24 size and the largest of the conversions it
// serves, and is zero-filled. With nothrow it is NULL when the memory cannot be had, and Holds
// then refuses every picture.
PreviewSurface::PreviewSurface(std::size_t max_pixels)
    : m_nMaxPixels(max_pixels), m_pConvertBuffer(new (std::nothrow) BYTE[max_pixels * 3]()) {
    ResetBoxQuad(m_OsdBoxQuad);
}

PreviewSurface::~PreviewSurface() = default;

HRESULT PreviewSurface::Create(HWND window, int width, int height) {
    m_pD3D = ComPtr<IDirect3D9>::Adopt(Direct3DCreate9(D3D_SDK_VERSION));
    if (!m_pD3D) return E_FAIL;

    D3DPRESENT_PARAMETERS params{};
    // For a 704 x 576 preview the back buffer is 703 x 575; a width or height of 1 or less asks
    // for 0.
    params.BackBufferWidth = width > 1 ? static_cast<UINT>(width - 1) : 0;
    params.BackBufferHeight = height > 1 ? static_cast<UINT>(height - 1) : 0;
    params.BackBufferFormat = D3DFMT_UNKNOWN;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D16;
    HRESULT hr = m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                      &params, m_pDevice.put());
    if (FAILED(hr)) {
        // The Direct3D object is dropped too, so device() stays NULL and DrawPreviewFrame stops
        // before Draw.
        m_pDevice.Detach();
        m_pD3D.Reset();
        LogDeviceFailure(hr);
        return hr;
    }

    // UYVY is tried first. m_bUyvyTexture then picks Take's path: a direct row copy, or a
    // conversion to RGB24 widened to 4 bytes per pixel.
    hr = m_pDevice->CreateTexture(width, height, 1, 0, D3DFMT_UYVY, D3DPOOL_MANAGED,
                                  m_pTexture.put(), nullptr);
    if (SUCCEEDED(hr)) {
        m_bUyvyTexture = 1;
    } else {
        m_pTexture.Detach();
        hr = m_pDevice->CreateTexture(width, height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                      m_pTexture.put(), nullptr);
        if (FAILED(hr)) {
            m_pTexture.Detach();
            Release();
            return hr;
        }
        m_bUyvyTexture = 0;
    }
    D3DSURFACE_DESC desc{};
    // Holds compares later pictures with the size this level really has, not the size asked for;
    // when they differ nothing is drawn.
    hr = m_pTexture->GetLevelDesc(0, &desc);
    if (FAILED(hr)) {
        Release();
        return hr;
    }
    m_nLevelWidth = static_cast<int>(desc.Width);
    m_nLevelHeight = static_cast<int>(desc.Height);

    // Without the picture quad nothing could be drawn: the start fails.
    TEXTURED_VERTEX quad[4];
    BuildPictureQuad(width, height, quad);
    hr = m_pDevice->CreateVertexBuffer(kQuadBytes, 0, kTexturedVertexFvf, D3DPOOL_DEFAULT,
                                       m_pQuadVB.put(), nullptr);
    // The quad is filled only when its buffer exists; a failure of either step releases everything
    // made so far.
    if (SUCCEEDED(hr)) hr = Fill(m_pQuadVB.get(), quad, kQuadBytes);
    if (FAILED(hr)) Release();
    return hr;
}

void PreviewSurface::AddOverlays(const PreviewOverlays& overlays) {
    // This is set before any buffer is made, so Holds can succeed even when none of the overlay
    // buffers could be created.
    m_bTexturePublished = true;
    IDirect3DDevice9* device = m_pDevice.get();
    for (int k = 0; k < kMaxOverlays; ++k) {
        // All five buffers of each kind are made whatever the counts. Masks and areas turned on
        // later are filled into them by Draw (masks, every frame) and by FillArea (areas).
        m_pMaskVB[k] = OverlayBuffer(device, kMaskBytes);
        if (m_pMaskVB[k] && k < overlays.m_nMaskCount)
            Fill(m_pMaskVB[k].get(), overlays.m_MaskQuads[k], kMaskBytes);
        m_pAreaVB[k] = OverlayBuffer(device, kAreaBytes);
        if (m_pAreaVB[k] && k < overlays.m_nAreaCount)
            Fill(m_pAreaVB[k].get(), overlays.m_AreaOutlines[k], kAreaBytes);
    }
    m_pOsdBoxVB = OverlayBuffer(device, kOsdBoxBytes);
    // Without a font the OSD text is not drawn; the picture still is.
    if (FAILED(D3DXCreateFontW(device, 11, 0, FW_BOLD, 1, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                               DEFAULT_QUALITY, FF_SWISS, u"DotumChe", m_pFont.put())))
        m_pFont.Detach();
}

// Clearing the published flag makes Holds false until the next AddOverlays, so a draw that races
// the release refuses the picture.
void PreviewSurface::Release() {
    m_pFont.Reset();
    m_pQuadVB.Reset();
    for (auto& buffer : m_pMaskVB) buffer.Reset();
    for (auto& buffer : m_pAreaVB) buffer.Reset();
    m_pOsdBoxVB.Reset();
    m_pTexture.Reset();
    m_pDevice.Reset();
    m_pD3D.Reset();
    m_bTexturePublished = false;
}

// The level size and the published flag are left alone; Release already cleared the flag.
void PreviewSurface::Reset() {
    m_bUyvyTexture = 0;
    ResetBoxQuad(m_OsdBoxQuad);
}

bool PreviewSurface::Holds(int width, int height) const {
    // The size_t product avoids int overflow. Holds(704, 576) needs a 704 x 576 level and 405504
    // pixels within m_nMaxPixels.
    return m_pTexture && m_pConvertBuffer && width > 0 && height > 0 && m_bTexturePublished &&
           width == m_nLevelWidth && height == m_nLevelHeight &&
           static_cast<std::size_t>(width) * static_cast<std::size_t>(height) <= m_nMaxPixels;
}

PreviewSurface::Upload PreviewSurface::Take(const Picture& picture) {
    const auto w = static_cast<std::size_t>(picture.width);
    const auto h = static_cast<std::size_t>(picture.height);
    BYTE* scratch = m_pConvertBuffer.get();
    Upload upload;
    D3DLOCKED_RECT locked{};
    upload.result = m_pTexture->LockRect(0, &locked, nullptr, 0);
    if (FAILED(upload.result)) return upload;
    upload.locked = true;
    auto* surface = static_cast<BYTE*>(locked.pBits);
    // A negative pitch becomes 0, which fails the row checks below: nothing is written, but the
    // texture is still unlocked.
    const auto pitch = static_cast<std::size_t>(locked.Pitch > 0 ? locked.Pitch : 0);
    if (m_bUyvyTexture) {
        const BYTE* source = picture.data;
        bool ready = true;
        if (picture.decoded) {
            ready = ConvertI420ToUYVY(picture.height, scratch, picture.data, picture.width);
            source = scratch;
        } else if (picture.fields) {
            ready = WeaveFields(picture.width, picture.height, picture.data, scratch);
            source = scratch;
        }
        // Rows go one by one: the texture's pitch may be wider than a row.
        if (ready && surface && pitch >= w * 2) {
            for (std::size_t y = 0; y < h; ++y)
                std::memcpy(surface + y * pitch, source + y * w * 2, w * 2);
            upload.written = true;
        }
    } else {
        const bool ready =
            picture.decoded
                ? ConvertI420ToRGB24(scratch, picture.width, picture.data, picture.height)
                : ConvertUYVYToRGB24(picture.width, picture.height, scratch, picture.data);
        // Each pixel takes 4 bytes here, so a 704-wide row needs a pitch of at least 2816 bytes.
        if (ready && surface && pitch >= w * 4) {
            for (std::size_t y = 0; y < h; ++y) {
                const BYTE* in = scratch + y * w * 3;
                BYTE* out = surface + y * pitch;
                for (std::size_t x = 0; x < w; ++x) {
                    out[4 * x] = in[3 * x];
                    out[4 * x + 1] = in[3 * x + 1];
                    out[4 * x + 2] = in[3 * x + 2];
                    // The fourth byte of each X8R8G8B8 pixel is unused by the format and is
                    // written as 0.
                    out[4 * x + 3] = 0;
                }
            }
            upload.written = true;
        }
    }
    // Every successful lock is undone here, written or not, and the lock's result is replaced by
    // the unlock's.
    upload.result = m_pTexture->UnlockRect(0);
    return upload;
}

HRESULT PreviewSurface::Draw(const Scene& scene, const RECT& dest) {
    IDirect3DDevice9* device = m_pDevice.get();
    HRESULT hr =
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFFu, 1.0f, 0);
    if (FAILED(hr)) return hr;
    hr = device->BeginScene();
    if (FAILED(hr)) return hr;

    device->SetTexture(0, m_pTexture.get());
    device->SetFVF(kTexturedVertexFvf);
    device->SetStreamSource(0, m_pQuadVB.get(), 0, sizeof(TEXTURED_VERTEX));
    device->SetVertexShader(nullptr);
    // Two triangles from the four quad vertices.
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    // With the texture unset, the overlays are drawn untextured in their vertex colours.
    device->SetTexture(0, nullptr);
    device->SetVertexShader(nullptr);

    if (const PreviewOverlays* overlays = scene.overlays) {
        for (int k = 0; k < OverlayCount(overlays->m_nMaskCount); ++k) {
            if (!m_pMaskVB[k]) continue;
            // The masks may have moved since the buffers were made: take the current quads.
            if (FAILED(Fill(m_pMaskVB[k].get(), overlays->m_MaskQuads[k], kMaskBytes))) continue;
            device->SetFVF(kPreviewVertexFvf);
            device->SetStreamSource(0, m_pMaskVB[k].get(), 0, sizeof(PREVIEW_VERTEX));
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
        for (int k = 0; k < OverlayCount(overlays->m_nAreaCount); ++k) {
            if (!m_pAreaVB[k]) continue;
            device->SetFVF(kPreviewVertexFvf);
            device->SetStreamSource(0, m_pAreaVB[k].get(), 0, sizeof(PREVIEW_VERTEX));
            // Four line segments through the five vertices; the repeated first vertex closes the
            // outline.
            device->DrawPrimitive(D3DPT_LINESTRIP, 0, 4);
        }
    }
    // Without a font the OSD is skipped, while the picture and the overlays are still presented.
    if (const OsdState* osd = scene.osd; osd && osd->Drawn() && m_pFont) {
        HDC dc = m_pFont->GetDC();
        const std::uint32_t colour = OsdTextColour(osd->m_nOsdColour);
        if (osd->m_bOsdClockShown && scene.clock_text)
            DrawOsdLine(dc, scene.clock_text, kClockTextUnits, osd->m_ptOsdClock, colour,
                        osd->m_nOsdBoxMode);
        if (osd->m_bOsdTextShown)
            DrawOsdLine(dc, osd->m_szOsdText, OsdState::kTextUnits, osd->m_ptOsdText, colour,
                        osd->m_nOsdBoxMode);
    }

    // EndScene's result is not checked; the result returned is Present's.
    device->EndScene();
    // A NULL source rectangle presents the whole back buffer into `dest` of the window.
    return device->Present(nullptr, &dest, nullptr, nullptr);
}

void PreviewSurface::DrawOsdLine(HDC dc, const WCHAR* text, std::size_t capacity,
                                 const int origin[2], std::uint32_t colour, int box_mode) {
    const int length = static_cast<int>(BoundedLength(text, capacity));
    SIZE extent{};
    // If the text cannot be measured, the line is skipped: no box and no text.
    if (!GetTextExtentPoint32W(dc, text, length, &extent)) return;
    // An origin of (10, 20) with a 60 x 13 extent gives the rectangle 10, 20, 70, 33.
    RECT rect{origin[0], origin[1], origin[0] + extent.cx, origin[1] + extent.cy};
    // Box mode 0 puts the white box behind the text; any other mode draws the text alone.
    if (box_mode == 0 && m_pOsdBoxVB) {
        const float left = static_cast<float>(rect.left), top = static_cast<float>(rect.top);
        const float right = static_cast<float>(rect.right);
        const float bottom = static_cast<float>(rect.bottom);
        m_OsdBoxQuad[0].x = left, m_OsdBoxQuad[0].y = top;
        m_OsdBoxQuad[1].x = right, m_OsdBoxQuad[1].y = top;
        m_OsdBoxQuad[2].x = left, m_OsdBoxQuad[2].y = bottom;
        m_OsdBoxQuad[3].x = right, m_OsdBoxQuad[3].y = bottom;
        if (SUCCEEDED(Fill(m_pOsdBoxVB.get(), m_OsdBoxQuad, kOsdBoxBytes))) {
            m_pDevice->SetFVF(kPreviewVertexFvf);
            m_pDevice->SetStreamSource(0, m_pOsdBoxVB.get(), 0, sizeof(PREVIEW_VERTEX));
            m_pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
    }
    // With no format flags, the text is clipped to `rect`, which is exactly its measured extent.
    m_pFont->DrawTextW(nullptr, text, length, &rect, 0, colour);
}

void PreviewSurface::FillArea(int k, const PREVIEW_VERTEX (&outline)[5]) {
    // `k` is not checked; SetVirtualArea passes only indices below the number of outlines made, at
    // most 5.
    if (m_pAreaVB[k]) Fill(m_pAreaVB[k].get(), outline, kAreaBytes);
}

}  // namespace boardkit
