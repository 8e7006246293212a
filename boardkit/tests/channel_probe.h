// The parts of a board channel that only tests look into or set directly: the preview thread and
// its arguments, the preview surface's Direct3D objects, the masks, areas and OSD as the drawing
// reads them, the host decoder, the original-image handshake, the locks and the mailbox.
#pragma once

#include <atomic>
#include <mutex>

#include "board_channel.h"

namespace boardkit {

class ChannelProbe {
  public:
    explicit ChannelProbe(CChannel& channel) : c_(channel) {}

    std::atomic<LONG>& capture_running() { return c_.m_lCaptureRunning; }
    HANDLE preview_thread() const { return c_.m_PreviewThread.get(); }
    HWND window() const { return c_.m_hWnd; }
    const RECT& dest() const { return c_.m_rcDest; }
    int reserved1() const { return c_.m_nReserved1; }
    int reserved3() const { return c_.m_nReserved3; }
    std::mutex& preview_lock() { return c_.m_PreviewLock; }
    const PreviewMailbox& mailbox() const { return c_.m_PreviewMailbox; }
    PreviewOverlays& overlays() { return c_.m_Overlays; }
    OsdState& osd() { return c_.m_Osd; }
    const PreviewSurface& surface() const { return c_.m_Surface; }
    const PreviewDecoder& decoder() const { return c_.m_Decoder; }
    BYTE* decoded_picture() { return c_.m_Decoder.m_pPicture.get(); }
    bool& decoder_tried() { return c_.m_Decoder.m_bDecoderTried; }
    OriginalImageRequest& original_image() { return c_.m_OriginalImage; }

  private:
    CChannel& c_;
};

// Found by argument-dependent lookup: Probe(channel).osd().
inline ChannelProbe Probe(CChannel& channel) {
    return ChannelProbe(channel);
}

}  // namespace boardkit
