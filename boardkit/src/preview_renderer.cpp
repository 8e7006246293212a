// The channel preview: preview thread, Direct3D objects, drawing and the virtual-area outlines.
#include "preview_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "d3d9/d3d9.h"
#include "d3d9/d3dx9.h"
#include "debug_print.h"
#include "device_manager.h"
#include "live_audio.h"
#include "pixel_convert.h"
#include "video_standard.h"
#include "vidunit/vidunit.h"
#include "win32/kernel.h"
#include "win32/strings.h"
#include "zkv/boardkit.h"

namespace boardkit {

const std::uint32_t OsdPalette[41] = {
    0x000000,                                                                        // no colour
    0x040404, 0xA03002, 0x283400, 0x003305, 0x003466, 0x050067, 0x3531A0, 0x333333,  // 1-8
    0x750600, 0xFF6500, 0x7F8100, 0x177304, 0x008381, 0x0100FE, 0x656797, 0x868686,  // 9-16
    0xFA0300, 0xFE9900, 0x98CB00, 0x369869, 0x33CBCC, 0x3366FF, 0x81007F, 0x969696,  // 17-24
    0xFE00FE, 0xFECC00, 0xFFFF00, 0x00FF05, 0x00FFFD, 0x00CCFF, 0x993365, 0xC0C0C0,  // 25-32
    0xF69DCD, 0xFFC9A7, 0xFDFF9A, 0xCDFFD1, 0xC9FFFF, 0x99CFF1, 0xCD98FF, 0xFFFFFF,  // 33-40
};

std::uint32_t OsdTextColour(int index) {
    return 0xFF000000u | OsdPalette[std::clamp(index, 1, 40)];
}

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
constexpr std::size_t kClockTextUnits = 125;
constexpr std::size_t kOsdTextUnits = 50;

template <typename T>
void ReleaseCom(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// Copies `size` bytes into the start of a vertex buffer.
HRESULT Fill(IDirect3DVertexBuffer9* buffer, const void* data, UINT size) {
    if (!buffer) return E_POINTER;
    void* target = nullptr;
    HRESULT hr = buffer->Lock(0, size, &target, 0);
    if (FAILED(hr)) return hr;
    if (target) std::memcpy(target, data, size);
    const HRESULT unlocked = buffer->Unlock();
    return target ? unlocked : E_FAIL;
}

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

std::size_t BoundedLength(const WCHAR* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n] != 0) ++n;
    return n;
}

int OverlayCount(int count) {
    return std::clamp(count, 0, kMaxOverlays);
}

}  // namespace

namespace {

std::atomic<PreviewDrawHook> g_draw_hook{nullptr};

}  // namespace

void SetPreviewDrawHook(PreviewDrawHook hook) {
    g_draw_hook.store(hook);
}

DWORD WINAPI PreviewThreadProc(LPVOID parameter) {
    auto* channel = static_cast<CChannel*>(parameter);
    if (!channel) return kPreviewExitNoChannel;
    if (FAILED(channel->InitPreview())) return kPreviewExitInitFailed;
    channel->DrawOfferedPictures();
    return FAILED(channel->ReleasePreview()) ? kPreviewExitReleaseFailed : kPreviewExitStopped;
}

void CChannel::DrawOfferedPictures() {
    const HANDLE waits[2] = {m_hPreviewStopEvent, m_PreviewMailbox.ready_event()};
    // The stop event comes first: a stop is never held up by pictures that keep coming.
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        const PreviewMailbox::Picture picture = m_PreviewMailbox.Take();
        if (!picture.data) continue;
        if (const PreviewDrawHook hook = g_draw_hook.load()) hook(*this);
        RenderPicture(picture.data, picture.decoded);
        m_nPreviewDrawn.fetch_add(1, std::memory_order_relaxed);
    }
}

bool CChannel::OfferPreviewFrame(const BYTE* picture, bool decoded) {
    if (m_lPreviewRunning.load() == 0) return false;
    const std::size_t bytes = decoded ? I420PictureBytes(m_nPreviewWidth, m_nPreviewHeight)
                                      : UyvyPictureBytes(m_nPreviewWidth, m_nPreviewHeight);
    return m_PreviewMailbox.Offer(picture, bytes, decoded);
}

std::uint64_t CChannel::PreviewPicturesSkipped() const {
    return m_PreviewMailbox.skipped();
}

HRESULT CChannel::StartPreview(HWND wnd, const RECT* dest, BYTE reserved1, int reserved2,
                               int reserved3) {
    // A handle that names no window (stale, or an X window id cast to one) is refused like NULL.
    if (!wnd || !IsWindow(wnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return E_HANDLE;
    }
    if (!dest) return E_POINTER;
    std::lock_guard control(m_PreviewControlLock);
    if (m_hPreviewThread) {
        // A thread still running owns the Direct3D fields: refuse. One that ended (its start
        // failed) is collected so that the preview can be tried again.
        if (WaitForSingleObject(m_hPreviewThread, 0) != WAIT_OBJECT_0) return E_FAIL;
        StopPreviewLocked();
    }
    m_hWnd = wnd;
    m_rcDest = *dest;
    m_nReserved1 = reserved1;
    m_nReserved2 = reserved2;
    m_nReserved3 = reserved3;
    ResetEvent(m_hPreviewStopEvent);
    HANDLE thread = CreateThread(nullptr, 0, PreviewThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (!thread) return E_FAIL;
    m_hPreviewThread = thread;
    // Drawing runs on what the stream's threads (the reader, the delivery) leave of the
    // processor, as much of it as there is: the stream never waits for a draw, and a preview
    // skips a picture only when a newer one came before it could draw it.
    SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
    SetThreadDescription(
        thread, platform::Utf8ToUtf16("preview " + std::to_string(m_nCaptureIndex.load())).c_str());
    ResumeThread(thread);
    m_bKeyFrameSeen = 0;
    return 0;
}

HRESULT CChannel::StopPreview() {
    std::lock_guard control(m_PreviewControlLock);
    return StopPreviewLocked();
}

HRESULT CChannel::StopPreviewLocked() {
    // Before the thread is told to stop: a start that has not reached the capture engine yet
    // must not turn on live audio on its way out.
    DropLiveAudioRequest(*this);
    if (!m_hPreviewThread) {
        m_bKeyFrameSeen = 0;
        return 1;
    }
    SetEvent(m_hPreviewStopEvent);
    WaitForSingleObject(m_hPreviewThread, INFINITE);
    CloseHandle(m_hPreviewThread);
    m_hPreviewThread = nullptr;
    // A thread whose start failed never took the signal; the next start must not find it.
    ResetEvent(m_hPreviewStopEvent);
    m_bKeyFrameSeen = 0;
    return 0;
}

HRESULT CChannel::InitPreview() {
    const int width = m_nPreviewWidth;
    const int height = m_nPreviewHeight;
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!m_pD3D) return E_FAIL;

    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = width > 1 ? static_cast<UINT>(width - 1) : 0;
    params.BackBufferHeight = height > 1 ? static_cast<UINT>(height - 1) : 0;
    params.BackBufferFormat = D3DFMT_UNKNOWN;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D16;
    HRESULT hr = m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd,
                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                      &params, &m_pDevice);
    if (FAILED(hr)) {
        m_pDevice = nullptr;
        ReleaseCom(m_pD3D);
        LogDeviceFailure(hr);
        return hr;
    }

    hr = m_pDevice->CreateTexture(width, height, 1, 0, D3DFMT_UYVY, D3DPOOL_MANAGED, &m_pTexture,
                                  nullptr);
    if (SUCCEEDED(hr)) {
        m_bUyvyTexture = 1;
    } else {
        m_pTexture = nullptr;
        hr = m_pDevice->CreateTexture(width, height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                      &m_pTexture, nullptr);
        if (FAILED(hr)) {
            m_pTexture = nullptr;
            ReleasePreviewObjects();
            return hr;
        }
        m_bUyvyTexture = 0;
    }
    D3DSURFACE_DESC desc{};
    hr = m_pTexture->GetLevelDesc(0, &desc);
    if (FAILED(hr)) {
        ReleasePreviewObjects();
        return hr;
    }

    // Without the picture quad nothing could be drawn: the start fails.
    TEXTURED_VERTEX quad[4];
    BuildPictureQuad(width, height, quad);
    hr = m_pDevice->CreateVertexBuffer(kQuadBytes, 0, kTexturedVertexFvf, D3DPOOL_DEFAULT,
                                       &m_pQuadVB, nullptr);
    if (SUCCEEDED(hr)) hr = Fill(m_pQuadVB, quad, kQuadBytes);
    if (FAILED(hr)) {
        ReleasePreviewObjects();
        return hr;
    }

    {
        // The overlay buffers are published under the lock: the settings operations fill them.
        std::lock_guard lock(m_PreviewLock);
        m_nTextureWidth = static_cast<int>(desc.Width);
        m_nTextureHeight = static_cast<int>(desc.Height);
        // A buffer that cannot be created stays NULL and its overlay is not drawn.
        for (int k = 0; k < kMaxOverlays; ++k) {
            if (FAILED(m_pDevice->CreateVertexBuffer(kMaskBytes, 0, kPreviewVertexFvf,
                                                     D3DPOOL_DEFAULT, &m_pMaskVB[k], nullptr)))
                m_pMaskVB[k] = nullptr;
            else if (k < m_nMaskCount)
                Fill(m_pMaskVB[k], m_MaskQuads[k], kMaskBytes);
            if (FAILED(m_pDevice->CreateVertexBuffer(kAreaBytes, 0, kPreviewVertexFvf,
                                                     D3DPOOL_DEFAULT, &m_pAreaVB[k], nullptr)))
                m_pAreaVB[k] = nullptr;
            else if (k < m_nAreaCount)
                Fill(m_pAreaVB[k], m_AreaOutlines[k], kAreaBytes);
        }
        if (FAILED(m_pDevice->CreateVertexBuffer(kOsdBoxBytes, 0, kPreviewVertexFvf,
                                                 D3DPOOL_DEFAULT, &m_pOsdBoxVB, nullptr)))
            m_pOsdBoxVB = nullptr;
        // Without a font the OSD text is not drawn; the picture still is.
        if (FAILED(D3DXCreateFontW(m_pDevice, 11, 0, FW_BOLD, 1, FALSE, ANSI_CHARSET,
                                   OUT_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, u"DotumChe",
                                   &m_pFont)))
            m_pFont = nullptr;
    }

    // Room for the pictures offered to this thread: raw UYVY is the larger of the two kinds.
    m_nOfferedAtStart = m_PreviewMailbox.offered();
    m_nSkippedAtStart = PreviewPicturesSkipped();
    if (!m_PreviewMailbox.Open(UyvyPictureBytes(width, height))) {
        std::lock_guard lock(m_PreviewLock);
        ReleasePreviewObjects();
        return E_OUTOFMEMORY;
    }

    // The engine learns of the preview here, and a live-audio request made since the start
    // takes effect with it.
    AnnouncePreview(*this, m_nCaptureIndex.load(), m_hWnd);

    std::lock_guard lock(m_PreviewLock);
    SetEvent(m_hFrameDoneEvent);
    LONG idle = 0;
    m_lPreviewRunning.compare_exchange_strong(idle, 1);
    return 0;
}

HRESULT CChannel::ReleasePreview() {
    WithdrawPreview(*this, m_nCaptureIndex.load());
    std::lock_guard lock(m_PreviewLock);
    LONG running = 1;
    // Draws complete under the lock and signal the event before they leave it, so this wait
    // only confirms that no draw is in progress.
    if (m_lPreviewRunning.compare_exchange_strong(running, 0))
        WaitForSingleObject(m_hFrameDoneEvent, INFINITE);
    ReleasePreviewObjects();
    m_hWnd = nullptr;
    m_PreviewMailbox.Close();
    const std::uint64_t offered = m_PreviewMailbox.offered() - m_nOfferedAtStart;
    const std::uint64_t skipped = PreviewPicturesSkipped() - m_nSkippedAtStart;
    if (skipped)
        DebugPrint(u"[ZKVSDK]preview of channel %d skipped %llu of %llu pictures!!\n",
                   m_nCaptureIndex.load(), static_cast<unsigned long long>(skipped),
                   static_cast<unsigned long long>(offered));
    return 0;
}

void CChannel::ReleasePreviewObjects() {
    ReleaseCom(m_pFont);
    ReleaseCom(m_pQuadVB);
    for (auto*& buffer : m_pMaskVB) ReleaseCom(buffer);
    for (auto*& buffer : m_pAreaVB) ReleaseCom(buffer);
    ReleaseCom(m_pOsdBoxVB);
    ReleaseCom(m_pTexture);
    ReleaseCom(m_pDevice);
    ReleaseCom(m_pD3D);
    m_nTextureWidth = 0;
    m_nTextureHeight = 0;
}

HRESULT CChannel::RenderPreviewFrame(const BYTE* picture) {
    return RenderPicture(picture, nPreviewMode.load() == ZKV_PREVIEW_DECODED);
}

HRESULT CChannel::RenderPicture(const BYTE* picture, bool decoded) {
    std::lock_guard lock(m_PreviewLock);
    if (m_lPreviewRunning.load() == 0) return 0;
    ResetEvent(m_hFrameDoneEvent);
    const HRESULT hr = DrawPreviewFrame(picture, decoded);
    SetEvent(m_hFrameDoneEvent);
    return hr;
}

HRESULT CChannel::DrawPreviewFrame(const BYTE* picture, bool decoded) {
    const int width = m_nPreviewWidth;
    const int height = m_nPreviewHeight;
    if (!picture) return E_POINTER;
    // The texture and the scratch buffer must hold the picture the channel describes now.
    if (!m_pTexture || !m_pConvertBuffer || width <= 0 || height <= 0 || width != m_nTextureWidth ||
        height != m_nTextureHeight ||
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > BufferPixels())
        return E_FAIL;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    BYTE* scratch = m_pConvertBuffer.get();

    D3DLOCKED_RECT locked{};
    HRESULT hr = m_pTexture->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr)) return hr;
    auto* surface = static_cast<BYTE*>(locked.pBits);
    const auto pitch = static_cast<std::size_t>(locked.Pitch > 0 ? locked.Pitch : 0);
    bool uploaded = false;
    if (m_bUyvyTexture) {
        const BYTE* source = picture;
        bool ready = true;
        if (decoded) {
            ready = ConvertI420ToUYVY(height, scratch, picture, width);
            source = scratch;
        } else if (m_nPreviewFormat != 0) {
            ready = WeaveFields(width, height, picture, scratch);
            source = scratch;
        }
        // Rows go one by one: the texture's pitch may be wider than a row.
        if (ready && surface && pitch >= w * 2) {
            for (std::size_t y = 0; y < h; ++y)
                std::memcpy(surface + y * pitch, source + y * w * 2, w * 2);
            uploaded = true;
        }
    } else {
        const bool ready = decoded ? ConvertI420ToRGB24(scratch, width, picture, height)
                                   : ConvertUYVYToRGB24(width, height, scratch, picture);
        if (ready && surface && pitch >= w * 4) {
            for (std::size_t y = 0; y < h; ++y) {
                const BYTE* in = scratch + y * w * 3;
                BYTE* out = surface + y * pitch;
                for (std::size_t x = 0; x < w; ++x) {
                    out[4 * x] = in[3 * x];
                    out[4 * x + 1] = in[3 * x + 1];
                    out[4 * x + 2] = in[3 * x + 2];
                    out[4 * x + 3] = 0;
                }
            }
            uploaded = true;
        }
    }
    ServeOriginalImage(picture);
    hr = m_pTexture->UnlockRect(0);
    if (!uploaded) return E_FAIL;
    if (!m_pDevice) return hr;

    hr = m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFFu, 1.0f, 0);
    if (FAILED(hr)) return hr;
    hr = m_pDevice->BeginScene();
    if (FAILED(hr)) return hr;

    m_pDevice->SetTexture(0, m_pTexture);
    m_pDevice->SetFVF(kTexturedVertexFvf);
    m_pDevice->SetStreamSource(0, m_pQuadVB, 0, sizeof(TEXTURED_VERTEX));
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    m_pDevice->SetTexture(0, nullptr);
    m_pDevice->SetVertexShader(nullptr);

    if (!decoded) {
        for (int k = 0; k < OverlayCount(m_nMaskCount); ++k) {
            if (!m_pMaskVB[k]) continue;
            // The masks may have moved since the buffers were made: take the current quads.
            if (FAILED(Fill(m_pMaskVB[k], m_MaskQuads[k], kMaskBytes))) continue;
            m_pDevice->SetFVF(kPreviewVertexFvf);
            m_pDevice->SetStreamSource(0, m_pMaskVB[k], 0, sizeof(PREVIEW_VERTEX));
            m_pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
        for (int k = 0; k < OverlayCount(m_nAreaCount); ++k) {
            if (!m_pAreaVB[k]) continue;
            m_pDevice->SetFVF(kPreviewVertexFvf);
            m_pDevice->SetStreamSource(0, m_pAreaVB[k], 0, sizeof(PREVIEW_VERTEX));
            m_pDevice->DrawPrimitive(D3DPT_LINESTRIP, 0, 4);
        }
        if (m_bOsdEnabled && m_bOsdConfigured && m_pFont) {
            HDC dc = m_pFont->GetDC();
            const std::uint32_t colour = OsdTextColour(m_nOsdColour);
            if (m_bOsdClockShown && m_pOwner)
                DrawOsdLine(dc, m_pOwner->m_OsdClockText, kClockTextUnits, m_ptOsdClock, colour);
            if (m_bOsdTextShown) DrawOsdLine(dc, m_szOsdText, kOsdTextUnits, m_ptOsdText, colour);
        }
    }

    m_pDevice->EndScene();
    return m_pDevice->Present(nullptr, &m_rcDest, nullptr, nullptr);
}

void CChannel::ServeOriginalImage(const BYTE* picture) {
    const auto bytes =
        static_cast<std::size_t>(m_nPreviewWidth) * static_cast<std::size_t>(m_nPreviewHeight) * 2;
    if (!picture || bytes > BufferPixels() * 2) return;
    int requested = kOriginalRequested;
    // The buffer pointer is read only after the request is taken: it was stored before it.
    if (m_nOriginalImageState.compare_exchange_strong(requested, kOriginalCopying)) {
        std::memcpy(m_pOriginalImage, picture, bytes);
        m_nOriginalImageState.store(kOriginalCopied);
    }
}

void CChannel::DrawOsdLine(HDC dc, const WCHAR* text, std::size_t capacity, const int origin[2],
                           std::uint32_t colour) {
    const int length = static_cast<int>(BoundedLength(text, capacity));
    SIZE extent{};
    if (!GetTextExtentPoint32W(dc, text, length, &extent)) return;
    RECT rect{origin[0], origin[1], origin[0] + extent.cx, origin[1] + extent.cy};
    if (m_nOsdBoxMode == 0 && m_pOsdBoxVB) {
        const float left = static_cast<float>(rect.left), top = static_cast<float>(rect.top);
        const float right = static_cast<float>(rect.right);
        const float bottom = static_cast<float>(rect.bottom);
        m_OsdBoxQuad[0].x = left, m_OsdBoxQuad[0].y = top;
        m_OsdBoxQuad[1].x = right, m_OsdBoxQuad[1].y = top;
        m_OsdBoxQuad[2].x = left, m_OsdBoxQuad[2].y = bottom;
        m_OsdBoxQuad[3].x = right, m_OsdBoxQuad[3].y = bottom;
        if (SUCCEEDED(Fill(m_pOsdBoxVB, m_OsdBoxQuad, kOsdBoxBytes))) {
            m_pDevice->SetFVF(kPreviewVertexFvf);
            m_pDevice->SetStreamSource(0, m_pOsdBoxVB, 0, sizeof(PREVIEW_VERTEX));
            m_pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
    }
    m_pFont->DrawTextW(nullptr, text, length, &rect, 0, colour);
}

HRESULT CChannel::DecodePreviewFrame(const BYTE* packet, int length, int packetType) {
    if (!packet || length <= 0 || (!m_hDecoder && m_bDecoderTried)) return 0;
    if (packetType == ZKV_FRAME_TYPE_I) m_bKeyFrameSeen = 1;
    if (!m_bKeyFrameSeen) return 0;
    if (length - ZKV_FRAME_HEADER_SIZE <= 0) return 0;
    const std::size_t bytes = I420PictureBytes(m_nPreviewWidth, m_nPreviewHeight);
    if (!m_pPicture || bytes == 0 || bytes > BufferPixels() * 2) return 0;
    if (!m_hDecoder) {
        // Once: a decoder that cannot be opened leaves the decoded preview blank, as before.
        m_bDecoderTried = true;
        m_hDecoder = OpenDecoder();
        if (!m_hDecoder) return 0;
    }
    // The decoder gets the address of a copy: it cannot move the channel's own pointer.
    BYTE* target = m_pPicture.get();
    if (Decode(m_hDecoder, packet + ZKV_FRAME_HEADER_SIZE, length - ZKV_FRAME_HEADER_SIZE, &target,
               static_cast<int>(bytes)) != 0)
        OfferPreviewFrame(m_pPicture.get(), true);
    return 0;
}

HRESULT CChannel::SetVirtualArea(const RECT* rects, int count, int selected) {
    std::lock_guard lock(m_PreviewLock);
    m_nAreaCount = 0;
    const int n = std::min(count, kMaxOverlays);
    if (n <= 0 || !rects) {
        m_nAreaCount = rects ? n : 0;
        return 0;
    }
    for (int k = 0; k < n; ++k) {
        const RECT r = rects[k];
        const float left = static_cast<float>(r.left / 2), top = static_cast<float>(r.top / 2);
        const float right = static_cast<float>(r.right / 2);
        const float bottom = static_cast<float>(r.bottom / 2);
        const std::uint32_t colour = k == selected ? kSelectedAreaColour : kAreaColour;
        PREVIEW_VERTEX* outline = m_AreaOutlines[k];
        outline[0] = {left, top, 0.0f, 1.0f, colour};
        outline[1] = {right, top, 0.0f, 1.0f, colour};
        outline[2] = {right, bottom, 0.0f, 1.0f, colour};
        outline[3] = {left, bottom, 0.0f, 1.0f, colour};
        outline[4] = {left, top, 0.0f, 1.0f, colour};
        if (m_pAreaVB[k]) Fill(m_pAreaVB[k], outline, kAreaBytes);
    }
    m_nAreaCount = n;
    return 0;
}

}  // namespace boardkit
