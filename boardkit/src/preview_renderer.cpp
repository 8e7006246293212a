// The channel preview: preview thread, surface, drawing and the virtual-area outlines.
#include "preview_renderer.h"
#include "board_sdk.h"

#include <atomic>
#include <string>

#include "debug_print.h"
#include "device_manager.h"
#include "live_audio.h"
#include "pixel_convert.h"
#include "win32/kernel.h"
#include "win32/strings.h"
#include "zkv/boardkit.h"

namespace boardkit {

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
    const HANDLE waits[2] = {m_PreviewStopEvent.get(), m_PreviewMailbox.ready_event()};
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
    if (m_PreviewThread) {
        // A thread still running owns the preview surface: refuse. One that ended (its start
        // failed) is collected so that the preview can be tried again.
        if (WaitForSingleObject(m_PreviewThread.get(), 0) != WAIT_OBJECT_0) return E_FAIL;
        StopPreviewLocked();
    }
    m_hWnd = wnd;
    m_rcDest = *dest;
    m_nReserved1 = reserved1;
    m_nReserved2 = reserved2;
    m_nReserved3 = reserved3;
    m_PreviewStopEvent.Reset();
    platform::JoinedThread started(PreviewThreadProc, this, CREATE_SUSPENDED);
    if (!started) return E_FAIL;
    m_PreviewThread = std::move(started);
    const HANDLE thread = m_PreviewThread.get();
    // Drawing runs on what the stream's threads (the reader, the delivery) leave of the
    // processor, as much of it as there is: the stream never waits for a draw, and a preview
    // skips a picture only when a newer one came before it could draw it.
    SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
    SetThreadDescription(
        thread, platform::Utf8ToUtf16("preview " + std::to_string(m_nCaptureIndex.load())).c_str());
    ResumeThread(thread);
    m_Decoder.ForgetKeyFrame();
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
    if (!m_PreviewThread) {
        m_Decoder.ForgetKeyFrame();
        return 1;
    }
    m_PreviewStopEvent.Set();
    m_PreviewThread.Join();
    // A thread whose start failed never took the signal; the next start must not find it.
    m_PreviewStopEvent.Reset();
    m_Decoder.ForgetKeyFrame();
    return 0;
}

HRESULT CChannel::InitPreview() {
    const int width = m_nPreviewWidth;
    const int height = m_nPreviewHeight;
    const HRESULT hr = m_Surface.Create(m_hWnd, width, height);
    if (FAILED(hr)) return hr;
    {
        // The overlay buffers are published under the lock: the settings operations fill them.
        std::lock_guard lock(m_PreviewLock);
        m_Surface.AddOverlays(m_Overlays);
    }

    // Room for the pictures offered to this thread: raw UYVY is the larger of the two kinds.
    m_nOfferedAtStart = m_PreviewMailbox.offered();
    m_nSkippedAtStart = PreviewPicturesSkipped();
    if (!m_PreviewMailbox.Open(UyvyPictureBytes(width, height))) {
        std::lock_guard lock(m_PreviewLock);
        m_Surface.Release();
        return E_OUTOFMEMORY;
    }

    // The engine learns of the preview here, and a live-audio request made since the start
    // takes effect with it.
    AnnouncePreview(*this, m_nCaptureIndex.load(), m_hWnd);

    std::lock_guard lock(m_PreviewLock);
    m_FrameDoneEvent.Set();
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
        WaitForSingleObject(m_FrameDoneEvent.get(), INFINITE);
    m_Surface.Release();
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

HRESULT CChannel::RenderPreviewFrame(const BYTE* picture) {
    return RenderPicture(picture, Sdk().PreviewMode() == ZKV_PREVIEW_DECODED);
}

HRESULT CChannel::RenderPicture(const BYTE* picture, bool decoded) {
    std::lock_guard lock(m_PreviewLock);
    if (m_lPreviewRunning.load() == 0) return 0;
    m_FrameDoneEvent.Reset();
    const HRESULT hr = DrawPreviewFrame(picture, decoded);
    m_FrameDoneEvent.Set();
    return hr;
}

HRESULT CChannel::DrawPreviewFrame(const BYTE* picture, bool decoded) {
    const int width = m_nPreviewWidth;
    const int height = m_nPreviewHeight;
    if (!picture) return E_POINTER;
    // The texture and the scratch buffer must hold the picture the channel describes now.
    if (!m_Surface.Holds(width, height)) return E_FAIL;
    const PreviewSurface::Upload upload = m_Surface.Take(
        {picture, width, height, decoded, !decoded && m_Settings.m_nPreviewFormat != 0});
    if (!upload.locked) return upload.result;
    ServeOriginalImage(picture);
    if (!upload.written) return E_FAIL;
    if (!m_Surface.device()) return upload.result;
    PreviewSurface::Scene scene;
    if (!decoded) {
        scene.overlays = &m_Overlays;
        scene.osd = &m_Osd;
        scene.clock_text = m_pOwner ? m_pOwner->m_OsdClockText : nullptr;
    }
    return m_Surface.Draw(scene, m_rcDest);
}

void CChannel::ServeOriginalImage(const BYTE* picture) {
    const auto bytes =
        static_cast<std::size_t>(m_nPreviewWidth) * static_cast<std::size_t>(m_nPreviewHeight) * 2;
    if (!picture || bytes > BufferPixels() * 2) return;
    m_OriginalImage.Serve(picture, bytes);
}

HRESULT CChannel::DecodePreviewFrame(const BYTE* packet, int length, int packetType) {
    const std::size_t bytes = I420PictureBytes(m_nPreviewWidth, m_nPreviewHeight);
    if (const BYTE* decoded = m_Decoder.Decode(packet, length, packetType, bytes))
        OfferPreviewFrame(decoded, true);
    return 0;
}

HRESULT CChannel::SetVirtualArea(const RECT* rects, int count, int selected) {
    std::lock_guard lock(m_PreviewLock);
    const int made = m_Overlays.SetAreas(rects, count, selected);
    for (int k = 0; k < made; ++k) m_Surface.FillArea(k, m_Overlays.m_AreaOutlines[k]);
    return 0;
}

}  // namespace boardkit
