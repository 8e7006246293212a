// One encoder channel of a board (boardkit::CChannel, not the capture engine's channel): its
// capture index and capture state, its video signal word and picture sizes, and its preview,
// made of parts of their own: the encoder settings, the OSD, the masks and virtual areas, the
// Direct3D preview surface, the host decoder of the decoded preview and the original-image
// handshake. Owned by its board object, which embeds four. Reached from application threads
// (exports), the board's primary thread (signal word, capture index, raw preview pictures), the
// capture engine's delivery thread (decoded preview) and its own preview thread, which draws;
// the fields shared between threads are atomic or kept under the preview lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "encoder_settings.h"
#include "original_image.h"
#include "osd_state.h"
#include "picture_loss.h"
#include "preview_decoder.h"
#include "preview_mailbox.h"
#include "preview_overlays.h"
#include "preview_surface.h"
#include "resolution.h"
#include "win32/owned_handle.h"
#include "win32/types.h"
#include "zkv/packet_stream.h"

namespace boardkit {

class CBoardSdk;
class CDeviceManager;

class CChannel {
  public:
    CChannel();
    ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Back to the closed state: no capture index, no capture, no preview thread, the encoder
    // settings, masks, areas and OSD switch at their defaults and the picture sizes of the
    // standard now; releases nothing, sends nothing.
    void Reset();
    void SetCaptureIndex(int index) { m_nCaptureIndex.store(index); }
    // The board that embeds this channel; set once by the board's construction.
    void SetOwner(CDeviceManager* owner) { m_pOwner = owner; }
    // Stops preview and capture, then resets. Always 0.
    HRESULT Close();
    // Opens the capture engine's gate for this channel with its stream description.
    HRESULT StartCapture();
    HRESULT StopCapture();
    HRESULT SetStreamType(int type);
    HRESULT GetStreamType(short* type);
    // Hands the next drawn preview frame to `buffer`; 1 when an argument is NULL, 2 when no frame
    // was drawn within the request's time limit of real time, else 0 (the size is set only when
    // a frame was copied, not when a reset withdrew the request).
    int GetOriginalImage(BYTE* buffer, int* size);

    // The run-time settings (channel_commands.cpp): E_FAIL without a board (no owner), nothing
    // sent; else the board's operation of the same name for this channel.
    HRESULT SetVideoPara(int brightness, int contrast, int saturation, int hue);
    HRESULT SetIBPMode(int keyFrameInterval, int bFrames, int reserved, int frameRate);
    HRESULT SetBitrateControlMode(int mode);
    // S_OK without effect unless the bit-rate mode is by rate (checked before the board).
    HRESULT SetupBitrateControl(int maxRate, int rate);
    // S_OK without effect unless the bit-rate mode is by quantiser (checked before the board).
    HRESULT SetDefaultQuant(int q1, int q2, int q3);
    HRESULT CaptureIFrame();
    HRESULT SetupMask(const RECT* rects, int count);
    // Clears the masks also without a board.
    HRESULT StopMask();
    HRESULT SetOsd(BOOL enable);
    HRESULT SetOsdDisplayMode(int colour, int boxMode, int reserved, const WORD* line1,
                              const WORD* line2);
    // The capture engine is told first (when the channel is open), then the board.
    HRESULT StartMotionDetection();
    HRESULT StopMotionDetection();

    // What the board's commands leave on the preview (channel_commands.cpp), each under the
    // preview lock: the first `count` aligned mask rectangles stored with StoreMaskRect become
    // the active masks; no mask; the OSD switched; the OSD set up (see OsdState::Configure).
    void StoreMaskRect(int k, const RECT& aligned) { m_Overlays.m_MaskRects[k] = aligned; }
    const RECT& MaskRect(int k) const { return m_Overlays.m_MaskRects[k]; }
    void ShowMasks(int count);
    void ClearMasks();
    void SwitchOsd(BOOL enable);
    void ConfigureOsd(int colour, int boxMode, bool text_on, bool clock_on,
                      std::span<const BYTE> text, const int text_origin[2],
                      const int clock_origin[2]);

    // The stream description StartCapture passes to the capture engine.
    ZKV_STREAM_INFO StreamInfo() const;

    // Preview (preview_renderer.cpp). StartPreview and StopPreview run on application threads,
    // one at a time and never beside Close (the preview control lock), InitPreview and
    // ReleasePreview on the channel's preview thread, RenderPreviewFrame and DecodePreviewFrame
    // on the thread that delivers the picture.
    HRESULT StartPreview(HWND wnd, const RECT* dest, BYTE reserved1, int reserved2, int reserved3);
    HRESULT StopPreview();
    HRESULT InitPreview();
    HRESULT ReleasePreview();
    // Draws `picture` at once on the calling thread (its kind from the preview mode).
    HRESULT RenderPreviewFrame(const BYTE* picture);
    // Hands a copy of `picture` (UYVY, or 4:2:0 when `decoded`) to the preview thread, which
    // draws the newest picture offered; never waits for a draw. False while no preview runs.
    bool OfferPreviewFrame(const BYTE* picture, bool decoded);
    HRESULT DecodePreviewFrame(const BYTE* packet, int length, int packetType);
    // The preview thread's drawing loop: draws offered pictures until the stop event is set.
    void DrawOfferedPictures();
    // Offered pictures not drawn (replaced by a newer one before the preview thread came to
    // them, or taken while the kit's drawing share was spent), and pictures it drew, since
    // construction.
    std::uint64_t PreviewPicturesSkipped() const;
    std::uint64_t PreviewPicturesDrawn() const { return m_nPreviewDrawn.load(); }
    HRESULT SetVirtualArea(const RECT* rects, int count, int selected);

    // The global channel number given to ZKV_ChannelOpen, -1 while closed.
    int CaptureIndex() const { return m_nCaptureIndex.load(); }
    // 1 between a successful capture start and its stop, else 0.
    LONG CaptureRunning() const { return m_lCaptureRunning.load(); }
    // 1 while the preview surface's Direct3D objects exist and pictures are drawn, else 0.
    LONG PreviewRunning() const { return m_lPreviewRunning.load(); }
    // A preview thread was started and not yet collected by a stop or a close.
    bool PreviewStarted() const { return m_PreviewThread.joinable(); }
    // The video signal word as the driver last reported it.
    int VideoSignal() const { return m_nVideoSignal.load(); }
    void SetVideoSignal(int word) { m_nVideoSignal.store(word); }
    CDeviceManager* Owner() const { return m_pOwner; }
    // The board SDK of the channel's board (the process's while it has none).
    CBoardSdk& Sdk() const;
    EncoderSettings& Settings() { return m_Settings; }
    const EncoderSettings& Settings() const { return m_Settings; }
    PictureLossMonitor& PictureLoss() { return m_PictureLoss; }
    // Written by a channel's reset and its settings, read by the board's reader and preview
    // threads.
    int PreviewWidth() const { return m_nPreviewWidth.load(); }
    int PreviewHeight() const { return m_nPreviewHeight.load(); }
    int CaptureWidth() const { return m_nCaptureWidth.load(); }
    int CaptureHeight() const { return m_nCaptureHeight.load(); }
    void SetCaptureSize(PictureSize size);
    // The capture engine knows this channel's preview window: set by the preview thread after
    // CAP_StartVideoPreview, cleared with CAP_StopVideoPreview. Read and written under the
    // live-audio lock only (live_audio.h).
    bool PreviewAnnounced() const { return m_bPreviewAnnounced; }
    void SetPreviewAnnounced(bool announced) { m_bPreviewAnnounced = announced; }

  private:
    friend class ChannelProbe;  // tests reach the parts through it

    // StopPreview with the preview control lock held.
    HRESULT StopPreviewLocked();
    // One draw under the preview lock (preview_renderer.cpp).
    HRESULT RenderPicture(const BYTE* picture, bool decoded);
    // Preview internals (preview_renderer.cpp); the caller holds m_PreviewLock.
    HRESULT DrawPreviewFrame(const BYTE* picture, bool decoded);
    // Copies the picture as received to a pending original-image request, if there is one.
    void ServeOriginalImage(const BYTE* picture);
    std::size_t BufferPixels() const { return m_nBufferWidth * m_nBufferHeight; }

    // Picture size the buffers allocated at construction hold (the largest a reset can choose).
    const std::size_t m_nBufferWidth;
    const std::size_t m_nBufferHeight;

    CDeviceManager* m_pOwner = nullptr;
    std::atomic<int> m_nCaptureIndex{-1};
    std::atomic<LONG> m_lCaptureRunning{0};
    std::atomic<int> m_nVideoSignal{1};
    std::atomic<int> m_nPreviewWidth{352};
    std::atomic<int> m_nPreviewHeight{240};
    std::atomic<int> m_nCaptureWidth{352};
    std::atomic<int> m_nCaptureHeight{240};
    EncoderSettings m_Settings;
    // Pictures the board dropped from this channel's stream while it captured.
    PictureLossMonitor m_PictureLoss;

    // The preview: its thread (while it runs) and the event that ends it; the window and the
    // destination rectangle of Present; the last three arguments of ZKV_StartVideoPreview, kept
    // and never used.
    platform::OwnedEvent m_PreviewStopEvent{false};
    platform::JoinedThread m_PreviewThread;
    HWND m_hWnd = nullptr;
    RECT m_rcDest = {};
    int m_nReserved1 = 0;
    int m_nReserved2 = 0;
    int m_nReserved3 = 0;
    // 1 while the Direct3D objects exist; changed only by compare-exchange.
    std::atomic<LONG> m_lPreviewRunning{0};
    // Signalled whenever no draw is in progress.
    platform::OwnedEvent m_FrameDoneEvent{false};
    // Serialises the preview's start and stop and the channel's close, whatever threads call
    // them: a close never resets the preview state under a preview thread that is starting, and
    // two stops never close the same thread handle. Never taken by the preview thread.
    std::mutex m_PreviewControlLock;
    // Keeps a draw and the release of the Direct3D objects apart, and serialises draws; writers
    // of the overlay state (masks, areas, OSD and their vertex buffers) hold it too while the
    // preview may run.
    std::mutex m_PreviewLock;
    PreviewOverlays m_Overlays;
    OsdState m_Osd;
    PreviewSurface m_Surface;
    PreviewDecoder m_Decoder;
    OriginalImageRequest m_OriginalImage;
    // The capture engine knows the preview window (PreviewAnnounced).
    bool m_bPreviewAnnounced = false;
    // Pictures on their way to the preview thread.
    PreviewMailbox m_PreviewMailbox;
    std::atomic<std::uint64_t> m_nPreviewDrawn{0};
    // The mailbox's counts when the running preview started (its preview thread's own).
    std::uint64_t m_nOfferedAtStart = 0;
    std::uint64_t m_nSkippedAtStart = 0;
};

}  // namespace boardkit
