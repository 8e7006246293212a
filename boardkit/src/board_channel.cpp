// One encoder channel of a board.
#include "board_channel.h"
#include "board_sdk.h"

#include "device_manager.h"
#include "win32/kernel.h"
#include "zkv/boardkit.h"
#include "zkv/capture.h"
#include "zkv/packet_reader.h"

namespace boardkit {

namespace {

// The buffers are sized for the largest preview a later reset can choose: the standard may change
// between construction and a close, and a reset takes the size from the standard of its time.
std::size_t LargestPreviewWidth() {
    return static_cast<std::size_t>(CaptureSize(0, true).width);
}
std::size_t LargestPreviewHeight() {
    return static_cast<std::size_t>(CaptureSize(0, true).height);
}

}  // namespace

CChannel::CChannel()
    : m_nBufferWidth(LargestPreviewWidth()),
      m_nBufferHeight(LargestPreviewHeight()),
      // A missing buffer only disables the preview paths that need it; they test for it.
      m_Surface(BufferPixels()),
      m_Decoder(BufferPixels() * 2) {
    Reset();
}

CChannel::~CChannel() {
    StopPreview();  // the preview thread uses this object and its events
}

CBoardSdk& CChannel::Sdk() const {
    return m_pOwner ? m_pOwner->Sdk() : ProcessSdk();
}

void CChannel::Reset() {
    m_hWnd = nullptr;
    m_lPreviewRunning.store(0);
    m_Surface.Reset();
    m_lCaptureRunning.store(0);
    m_Overlays.Reset();
    m_Osd.Reset();
    m_nCaptureIndex.store(-1);
    m_Settings = EncoderSettings{};
    m_nVideoSignal.store(1);
    // A pending request is withdrawn; one being copied completes first.
    m_OriginalImage.Withdraw();
    const bool pal = Sdk().PalStandard() == 1;
    const PictureSize preview = CaptureSize(m_Settings.m_nPreviewFormat == 0 ? 0 : 1, pal);
    m_nPreviewWidth = preview.width;
    m_nPreviewHeight = preview.height;
    SetCaptureSize(CaptureSize(m_Settings.m_nEncodeRes == 0 ? 0 : 1, pal));
}

void CChannel::SetCaptureSize(PictureSize size) {
    m_nCaptureWidth = size.width;
    m_nCaptureHeight = size.height;
}

HRESULT CChannel::Close() {
    // Held to the end: a preview started from another thread meanwhile would run on the state
    // the reset below clears.
    std::lock_guard control(m_PreviewControlLock);
    // Also a preview thread that has not finished its start: left running, it would create
    // Direct3D objects on a channel that the reset below has forgotten.
    if (m_PreviewThread) StopPreviewLocked();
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
    return zkv::CardStreamInfo(static_cast<std::uint32_t>(m_nCaptureWidth),
                               static_cast<std::uint32_t>(m_nCaptureHeight));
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
    if (index < ZKV_CHANNELS_PER_BOARD) *type = static_cast<short>(m_pOwner->m_StreamType[index]);
    return 0;
}

int CChannel::GetOriginalImage(BYTE* buffer, int* size) {
    if (!buffer || !size) return 1;
    const auto outcome = m_OriginalImage.Await(
        buffer, [this, size] { *size = m_nPreviewWidth * m_nPreviewHeight * 2; });
    return outcome == OriginalImageRequest::Outcome::kTimedOut ? 2 : 0;
}

void CChannel::ShowMasks(int count) {
    // A running preview draws the quads on another thread.
    std::lock_guard preview(m_PreviewLock);
    m_Overlays.ShowMasks(count);
}

void CChannel::ClearMasks() {
    std::lock_guard preview(m_PreviewLock);
    m_Overlays.ClearMasks();
}

void CChannel::SwitchOsd(BOOL enable) {
    // A running raw preview draws the OSD on the preview thread.
    std::lock_guard preview(m_PreviewLock);
    m_Osd.Switch(enable);
}

void CChannel::ConfigureOsd(int colour, int boxMode, bool text_on, bool clock_on,
                            std::span<const BYTE> text, const int text_origin[2],
                            const int clock_origin[2]) {
    std::lock_guard preview(m_PreviewLock);
    m_Osd.Configure(colour, boxMode, text_on, clock_on, text, text_origin, clock_origin);
}

}  // namespace boardkit
