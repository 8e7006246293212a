// One encoder channel of a board (boardkit::CChannel, not the capture engine's channel): its
// capture index, capture and preview state, cached picture and encoder settings, OSD, mask and
// outline state, Direct3D preview objects and host decoder. Owned by its board object, which
// embeds four. Reached from application threads (exports), the board's primary thread (signal
// word, capture index, raw preview drawing), the capture engine's delivery thread (decoded
// preview) and its own preview thread; the fields shared between threads are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "picture_loss.h"
#include "preview_mailbox.h"
#include "win32/types.h"
#include "zkv/packet_stream.h"

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DTexture9;
struct IDirect3DVertexBuffer9;
struct ID3DXFont;

namespace boardkit {

class CDeviceManager;

// A vertex of the preview overlays (XYZRHW | DIFFUSE).
struct PREVIEW_VERTEX {
    float x, y, z, rhw;
    std::uint32_t colour;
};
static_assert(sizeof(PREVIEW_VERTEX) == 20, "PREVIEW_VERTEX is 20 bytes");

inline constexpr std::uint32_t kOverlayColour = 0xFFC1CC0Cu;
inline constexpr std::uint32_t kOsdBoxColour = 0xFFFFFFFFu;

// The original-image handshake states. The drawing side moves a request to "copying" while it
// writes the caller's buffer, so neither a reset nor the request's time limit can end the request
// (and free the buffer) under the copy.
enum OriginalImageState : int {
    kOriginalIdle = 0,
    kOriginalRequested = 1,
    kOriginalCopied = 2,
    kOriginalCopying = 3,
};

class CChannel {
  public:
    CChannel();
    virtual ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Back to the closed state: see the field comments; releases nothing, sends nothing.
    void Reset();
    void SetCaptureIndex(int index) { m_nCaptureIndex.store(index); }
    // Stops preview and capture, then resets. Always 0.
    HRESULT Close();
    // Opens the capture engine's gate for this channel with its stream description.
    HRESULT StartCapture();
    HRESULT StopCapture();
    HRESULT SetStreamType(int type);
    HRESULT GetStreamType(short* type);
    // Hands the next drawn preview frame to `buffer`; 1 when an argument is NULL, 2 when no frame
    // was drawn within m_nOriginalImageWaitMs of real time, else 0 (the size is set only when a
    // frame was copied, not when a reset withdrew the request). The limit is real time, not the
    // platform clock: it guards the caller against a preview that never draws, whatever the
    // clock does.
    int GetOriginalImage(BYTE* buffer, int* size);

    // The run-time settings (channel_commands.cpp): E_FAIL without a board (m_pOwner NULL),
    // nothing sent; else the board's operation of the same name for this channel.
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

    // The stream description StartCapture passes to the capture engine.
    ZKV_STREAM_INFO StreamInfo() const;

    // Preview (preview_renderer.cpp). StartPreview and StopPreview run on application threads,
    // one at a time and never beside Close (m_PreviewControlLock), InitPreview and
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

    int m_nPreviewFormat = 0;
    int m_nEncodeRes = 0;
    int m_nBrightness = 134;
    int m_nContrast = 80;
    int m_nHue = 138;
    int m_nSaturation = 128;
    std::atomic<int> m_nOriginalImageState{kOriginalIdle};
    int m_nBitrateMode = 1;
    HANDLE m_hPreviewStopEvent = nullptr;
    HANDLE m_hPreviewThread = nullptr;
    PREVIEW_VERTEX m_MaskQuads[5][4] = {};
    PREVIEW_VERTEX m_AreaOutlines[5][5] = {};
    PREVIEW_VERTEX m_OsdBoxQuad[4] = {};
    int m_nMaskCount = 0;
    int m_nAreaCount = 0;
    RECT m_MaskRects[5] = {};
    IDirect3DVertexBuffer9* m_pMaskVB[5] = {};
    IDirect3DVertexBuffer9* m_pAreaVB[5] = {};
    IDirect3DVertexBuffer9* m_pOsdBoxVB = nullptr;
    WCHAR m_szOsdText[50] = {};
    int m_nOsdTextLength = 0;
    int m_bOsdEnabled = 0;
    int m_bOsdTextShown = 0;
    int m_bOsdClockShown = 0;
    int m_bOsdConfigured = 0;
    int m_ptOsdClock[2] = {0, 0};
    int m_ptOsdText[2] = {0, 0};
    int m_nOsdColour = 0;
    int m_nOsdBoxMode = 0;
    int m_bUyvyTexture = 0;
    std::unique_ptr<BYTE[]> m_pConvertBuffer;
    BYTE* m_pOriginalImage = nullptr;
    int m_nOriginalImageWaitMs = 5000;
    std::unique_ptr<BYTE[]> m_pPicture;
    // Written by a channel's reset and its settings, read by the board's reader and preview
    // threads.
    std::atomic<int> m_nPreviewWidth{352};
    std::atomic<int> m_nPreviewHeight{240};
    std::atomic<int> m_nCaptureWidth{352};
    std::atomic<int> m_nCaptureHeight{240};
    CDeviceManager* m_pOwner = nullptr;
    HANDLE m_hFrameDoneEvent = nullptr;
    std::atomic<LONG> m_lPreviewRunning{0};
    std::atomic<LONG> m_lCaptureRunning{0};
    std::atomic<int> m_nCaptureIndex{-1};
    HWND m_hWnd = nullptr;
    RECT m_rcDest = {};
    int m_nReserved1 = 0;
    int m_nReserved2 = 0;
    int m_nReserved3 = 0;
    ID3DXFont* m_pFont = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DTexture9* m_pTexture = nullptr;
    IDirect3DVertexBuffer9* m_pQuadVB = nullptr;
    std::atomic<int> m_nVideoSignal{1};
    // Opened by the first decoded preview picture after a key frame (the delivery thread), once.
    HANDLE m_hDecoder = nullptr;
    bool m_bDecoderTried = false;
    std::atomic<BYTE> m_bKeyFrameSeen{0};

    // Serialises the preview's start and stop and the channel's close, whatever threads call
    // them: a close never resets the preview state under a preview thread that is starting, and
    // two stops never close the same thread handle. Never taken by the preview thread.
    std::mutex m_PreviewControlLock;
    // Keeps a draw and the release of the Direct3D objects apart, and serialises draws; writers
    // of the overlay state (mask quads, outlines, OSD fields and their vertex buffers) hold it
    // too while the preview may run.
    std::mutex m_PreviewLock;
    // The preview texture's size as created (0 while there is none).
    int m_nTextureWidth = 0;
    int m_nTextureHeight = 0;
    // The capture engine knows this channel's preview window: set by the preview thread after
    // CAP_StartVideoPreview, cleared with CAP_StopVideoPreview. Read and written under the
    // live-audio lock only (live_audio.h).
    bool m_bPreviewAnnounced = false;
    // Pictures on their way to the preview thread.
    PreviewMailbox m_PreviewMailbox;
    std::atomic<std::uint64_t> m_nPreviewDrawn{0};
    // The mailbox's counts when the running preview started (its preview thread's own).
    std::uint64_t m_nOfferedAtStart = 0;
    std::uint64_t m_nSkippedAtStart = 0;
    // Pictures the board dropped from this channel's stream while it captured.
    PictureLossMonitor m_PictureLoss;

  private:
    // StopPreview with m_PreviewControlLock held.
    HRESULT StopPreviewLocked();
    // One draw under the preview lock (preview_renderer.cpp).
    HRESULT RenderPicture(const BYTE* picture, bool decoded);
    // Preview internals (preview_renderer.cpp); the caller holds m_PreviewLock.
    HRESULT DrawPreviewFrame(const BYTE* picture, bool decoded);
    void DrawOsdLine(HDC dc, const WCHAR* text, std::size_t capacity, const int origin[2],
                     std::uint32_t colour);
    void ReleasePreviewObjects();
    // Copies the picture as received to a pending original-image request, if there is one.
    void ServeOriginalImage(const BYTE* picture);
    std::size_t BufferPixels() const { return m_nBufferWidth * m_nBufferHeight; }

    // Picture size the buffers allocated at construction hold (the largest a reset can choose).
    std::size_t m_nBufferWidth = 0;
    std::size_t m_nBufferHeight = 0;
};

}  // namespace boardkit
