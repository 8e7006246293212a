// The Video Mixing Renderer 7 (CLSID_VideoMixingRenderer) in windowless mode: one input pin
// that accepts Video / FORMAT_VideoInfo in IYUV, YV12, UYVY, YUY2 or RGB32; each picture due is
// scaled from the source rectangle to the destination rectangle (letter-boxed in the border
// colour when asked) and drawn into the clipping window's RGB32 surface; the last picture is
// kept for RepaintVideo and GetCurrentImage. It answers IVMRFilterConfig, IVMRWindowlessControl
// (in windowless mode), IVideoFrameStep and IQualProp. A sample shorter than a picture of the
// connection's type is dropped. A test hook makes it propose a wider row stride to its upstream
// pin when it connects.
//
// Threads: pictures are drawn on the upstream streaming thread; the windowless control is called
// from application and window threads. The picture lock guards the picture, the window, the
// rectangles and the conversions; it is held while a picture is drawn, never while waiting.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "dshow/qualprop.h"
#include "dshow/vmr.h"
#include "renderers/picture_layout.h"
#include "renderers/picture_scaler.h"
#include "renderers/renderer_filter.h"

namespace platform::dshow::renderers {

class VideoMixingRenderer final : public RendererFilter,
                                  public IVMRFilterConfig,
                                  public IVMRWindowlessControl,
                                  public IVideoFrameStep,
                                  public IQualProp {
  public:
    VideoMixingRenderer(LPUNKNOWN outer, HRESULT* result);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // IVMRFilterConfig
    HRESULT STDMETHODCALLTYPE SetImageCompositor(IVMRImageCompositor* compositor) override;
    HRESULT STDMETHODCALLTYPE SetNumberOfStreams(DWORD streams) override;
    HRESULT STDMETHODCALLTYPE GetNumberOfStreams(DWORD* streams) override;
    HRESULT STDMETHODCALLTYPE SetRenderingPrefs(DWORD prefs) override;
    HRESULT STDMETHODCALLTYPE GetRenderingPrefs(DWORD* prefs) override;
    HRESULT STDMETHODCALLTYPE SetRenderingMode(DWORD mode) override;
    HRESULT STDMETHODCALLTYPE GetRenderingMode(DWORD* mode) override;

    // IVMRWindowlessControl
    HRESULT STDMETHODCALLTYPE GetNativeVideoSize(LONG* width, LONG* height, LONG* aspect_width,
                                                 LONG* aspect_height) override;
    HRESULT STDMETHODCALLTYPE GetMinIdealVideoSize(LONG* width, LONG* height) override;
    HRESULT STDMETHODCALLTYPE GetMaxIdealVideoSize(LONG* width, LONG* height) override;
    HRESULT STDMETHODCALLTYPE SetVideoPosition(const RECT* source,
                                               const RECT* destination) override;
    HRESULT STDMETHODCALLTYPE GetVideoPosition(RECT* source, RECT* destination) override;
    HRESULT STDMETHODCALLTYPE GetAspectRatioMode(DWORD* mode) override;
    HRESULT STDMETHODCALLTYPE SetAspectRatioMode(DWORD mode) override;
    HRESULT STDMETHODCALLTYPE SetVideoClippingWindow(HWND window) override;
    HRESULT STDMETHODCALLTYPE RepaintVideo(HWND window, HDC dc) override;
    HRESULT STDMETHODCALLTYPE DisplayModeChanged() override;
    HRESULT STDMETHODCALLTYPE GetCurrentImage(BYTE** dib) override;
    HRESULT STDMETHODCALLTYPE SetBorderColor(COLORREF color) override;
    HRESULT STDMETHODCALLTYPE GetBorderColor(COLORREF* color) override;
    HRESULT STDMETHODCALLTYPE SetColorKey(COLORREF color) override;
    HRESULT STDMETHODCALLTYPE GetColorKey(COLORREF* color) override;

    // IVideoFrameStep: `filter` must be NULL (this renderer).
    HRESULT STDMETHODCALLTYPE Step(DWORD frames, IUnknown* filter) override;
    HRESULT STDMETHODCALLTYPE CanStep(LONG multiple, IUnknown* filter) override;
    HRESULT STDMETHODCALLTYPE CancelStep() override;

    // IQualProp: frames drawn and dropped; the timing statistics are not kept (E_NOTIMPL).
    HRESULT STDMETHODCALLTYPE get_FramesDroppedInRenderer(int* frames) override;
    HRESULT STDMETHODCALLTYPE get_FramesDrawn(int* frames) override;
    HRESULT STDMETHODCALLTYPE get_AvgFrameRate(int* rate) override;
    HRESULT STDMETHODCALLTYPE get_Jitter(int* jitter) override;
    HRESULT STDMETHODCALLTYPE get_AvgSyncOffset(int* offset) override;
    HRESULT STDMETHODCALLTYPE get_DevSyncOffset(int* deviation) override;

  protected:
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT OnSetMediaType(const CMediaType* type) override;
    HRESULT OnCompleteConnect(IPin* peer) override;
    void OnBreakConnect() override;
    HRESULT PrepareSample(IMediaSample* sample) override;
    void RenderSample(IMediaSample* sample, bool cue, REFERENCE_TIME early) override;

  private:
    // Draws the kept picture into `window` (or the border colour where there is none yet).
    void DrawLocked(HWND window, bool without_picture);
    // The source rectangle in buffer coordinates.
    RECT SourceInBufferLocked() const;

    DWORD mode_ = VMRMode_Windowed;  // under the filter lock
    DWORD streams_ = 0;
    DWORD prefs_ = 0;

    std::mutex picture_mutex_;             // guards what follows
    std::optional<PictureLayout> layout_;  // of the connection's type
    HWND window_ = nullptr;
    RECT source_{};  // in native picture coordinates; empty: the whole picture
    RECT destination_{};
    DWORD aspect_mode_ = VMR_ARMODE_NONE;
    COLORREF border_ = 0;
    COLORREF color_key_ = 0;
    std::vector<std::uint8_t> picture_;  // the last picture drawn, and the scalers' padding
    std::optional<PictureLayout> picture_layout_;
    std::vector<std::uint32_t> image_;  // picture_ as a bottom-up RGB32 bitmap, when valid
    bool image_valid_ = false;
    PictureScaler window_scaler_;
    std::vector<std::uint32_t> covered_scratch_;  // the picture, when windows lie over it
    PictureScaler image_scaler_;
};

}  // namespace platform::dshow::renderers
