// One encoder channel of a board.
#include "board_channel.h"

#include <chrono>
#include <new>
#include <thread>

#include "device_manager.h"
#include "resolution.h"
#include "video_standard.h"
#include "vidunit/vidunit.h"
#include "win32/kernel.h"
#include "zkv/boardkit.h"
#include "zkv/capture.h"

namespace boardkit {

namespace {

constexpr std::uint32_t kFourCcH264 = 0x34363248u;  // 'H264'

void ResetVertices(PREVIEW_VERTEX* vertices, int count, std::uint32_t colour) {
    for (int i = 0; i < count; ++i) vertices[i] = PREVIEW_VERTEX{0.0f, 0.0f, 0.0f, 1.0f, colour};
}

std::unique_ptr<BYTE[]> AllocateBuffer(std::size_t size) {
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[size]());
}

}  // namespace

CChannel::CChannel() {
    Reset();
    // Sized for the largest preview a later reset can choose: the standard may change between
    // construction and a close, and a reset takes the size from the standard of its time.
    const PictureSize largest = CaptureSize(0, true);
    m_nBufferWidth = static_cast<std::size_t>(largest.width);
    m_nBufferHeight = static_cast<std::size_t>(largest.height);
    // A missing buffer only disables the preview paths that need it; they test for it.
    m_pConvertBuffer = AllocateBuffer(m_nBufferWidth * m_nBufferHeight * 3);
    m_pPicture = AllocateBuffer(m_nBufferWidth * m_nBufferHeight * 2);
    m_pOriginalImage = nullptr;
    m_hFrameDoneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hPreviewStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_pOwner = nullptr;
    m_nOsdColour = 0;
    m_nOsdBoxMode = 0;
    m_bKeyFrameSeen = 0;
    // The decoder is opened by the first decoded preview picture: a channel previewed raw, or
    // not at all, never holds one.
    m_hDecoder = nullptr;
}

CChannel::~CChannel() {
    StopPreview();  // the preview thread uses this object and its events
    if (m_hFrameDoneEvent) CloseHandle(m_hFrameDoneEvent);
    if (m_hPreviewStopEvent) CloseHandle(m_hPreviewStopEvent);
    if (m_hDecoder) {
        CloseDecoder(m_hDecoder);
        m_hDecoder = nullptr;
    }
}

void CChannel::Reset() {
    m_pFont = nullptr;
    m_pD3D = nullptr;
    m_pDevice = nullptr;
    m_pTexture = nullptr;
    m_pQuadVB = nullptr;
    m_hWnd = nullptr;
    m_lPreviewRunning.store(0);
    m_bUyvyTexture = 0;
    m_hPreviewThread = nullptr;
    m_lCaptureRunning.store(0);
    for (RECT& rect : m_MaskRects) rect = RECT{};
    m_nMaskCount = 0;
    m_nAreaCount = 0;
    for (auto& quad : m_MaskQuads) ResetVertices(quad, 4, kOverlayColour);
    for (auto& outline : m_AreaOutlines) ResetVertices(outline, 5, kOverlayColour);
    for (auto*& vb : m_pMaskVB) vb = nullptr;
    for (auto*& vb : m_pAreaVB) vb = nullptr;
    m_pOsdBoxVB = nullptr;
    ResetVertices(m_OsdBoxQuad, 4, kOsdBoxColour);
    m_bOsdConfigured = 0;
    m_bOsdEnabled = 0;
    m_bOsdTextShown = 0;
    m_bOsdClockShown = 0;
    for (WCHAR& c : m_szOsdText) c = 0;
    m_nCaptureIndex.store(-1);
    m_nPreviewFormat = 0;
    m_nBitrateMode = 1;
    m_nVideoSignal.store(1);
    m_nOsdTextLength = 0;
    m_nEncodeRes = 0;
    m_nBrightness = 134;
    m_nContrast = 80;
    m_nHue = 138;
    m_nSaturation = 128;
    // A pending request is withdrawn; one being copied completes first.
    int requested = kOriginalRequested;
    m_nOriginalImageState.compare_exchange_strong(requested, kOriginalIdle);
    const bool pal = bPALStandard.load() == 1;
    const PictureSize preview = CaptureSize(m_nPreviewFormat == 0 ? 0 : 1, pal);
    m_nPreviewWidth = preview.width;
    m_nPreviewHeight = preview.height;
    const PictureSize capture = CaptureSize(m_nEncodeRes == 0 ? 0 : 1, pal);
    m_nCaptureWidth = capture.width;
    m_nCaptureHeight = capture.height;
}

HRESULT CChannel::Close() {
    // Held to the end: a preview started from another thread meanwhile would run on the state
    // the reset below clears.
    std::lock_guard control(m_PreviewControlLock);
    // Also a preview thread that has not finished its start: left running, it would create
    // Direct3D objects on a channel that the reset below has forgotten.
    if (m_hPreviewThread) StopPreviewLocked();
    const int index = m_nCaptureIndex.load();
    if (m_lCaptureRunning.load() == 1 && index != -1) {
        if (CAP_StopVideoCapture(index) >= 0) {
            LONG running = 1;
            m_lCaptureRunning.compare_exchange_strong(running, 0);
        }
    }
    Reset();
    return 0;
}

ZKV_STREAM_INFO CChannel::StreamInfo() const {
    ZKV_STREAM_INFO info{};
    info.width = static_cast<std::uint32_t>(m_nCaptureWidth);
    info.height = static_cast<std::uint32_t>(m_nCaptureHeight);
    info.bit_count = 12;
    info.compression = kFourCcH264;
    info.bit_rate = 0;
    info.avg_bytes_per_sec = 3000;
    info.samples_per_sec = 1500;
    info.channels = 1;
    info.bits_per_sample = 16;
    return info;
}

HRESULT CChannel::StartCapture() {
    const int index = m_nCaptureIndex.load();
    if (index == -1) return E_FAIL;
    const ZKV_STREAM_INFO info = StreamInfo();
    // Before the first record of this capture can count: the time since the last one (a stop, a
    // closed channel) is no loss.
    m_PictureLoss.CaptureStarted();
    if (CAP_StartVideoCapture(index, &info) < 0) return E_FAIL;
    LONG idle = 0;
    m_lCaptureRunning.compare_exchange_strong(idle, 1);
    return 0;
}

HRESULT CChannel::StopCapture() {
    const int index = m_nCaptureIndex.load();
    if (index == -1 || CAP_StopVideoCapture(index) < 0) return E_FAIL;
    LONG running = 1;
    m_lCaptureRunning.compare_exchange_strong(running, 0);
    return 0;
}

HRESULT CChannel::SetStreamType(int type) {
    if (m_pOwner) m_pOwner->ApplyStreamType(this, type);
    const int index = m_nCaptureIndex.load();
    if (index == -1) return E_FAIL;
    return CAP_SetStreamType(index, type);
}

HRESULT CChannel::GetStreamType(short* type) {
    if (!m_pOwner || !type) return 0;
    const int index = m_pOwner->GetChannelIndex(this);
    if (index < 4) *type = static_cast<short>(m_pOwner->m_StreamType[index]);
    return 0;
}

int CChannel::GetOriginalImage(BYTE* buffer, int* size) {
    if (!buffer || !size) return 1;
    m_pOriginalImage = buffer;
    m_nOriginalImageState.store(kOriginalRequested);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nOriginalImageWaitMs);
    for (;;) {
        const int state = m_nOriginalImageState.load();
        if (state == kOriginalCopied) {
            *size = m_nPreviewWidth * m_nPreviewHeight * 2;
            m_nOriginalImageState.store(kOriginalIdle);
            return 0;
        }
        if (state == kOriginalIdle) return 0;  // a reset withdrew the request
        // Past the limit a request no frame took is withdrawn; one being copied is waited for.
        int requested = kOriginalRequested;
        if (std::chrono::steady_clock::now() >= deadline &&
            m_nOriginalImageState.compare_exchange_strong(requested, kOriginalIdle))
            return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace boardkit
