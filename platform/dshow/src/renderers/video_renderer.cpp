// The Video Mixing Renderer 7 in windowless mode; see video_renderer.h.
#include "renderers/video_renderer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "com/taskmem.h"
#include "dshow/errors.h"
#include "renderers/renderer_hooks.h"
#include "win32/window.h"

namespace platform::dshow::renderers {

namespace {

// Destination rectangles larger than this in either dimension are refused.
constexpr LONG kMaxDestination = 16384;
// The largest image GetCurrentImage hands out.
constexpr std::uint64_t kMaxImageBytes = 0x7FFFFFFF;

// Zero or negative width or height counts as empty, so degenerate and inverted rectangles are
// treated alike.
bool IsEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// An empty overlap becomes all zeros, so callers test it with IsEmpty. Example: {0,0,10,10} and
// {20,0,30,10} give {20,0,10,10}, which becomes {0,0,0,0}.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (IsEmpty(r)) return RECT{0, 0, 0, 0};
    return r;
}

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A COLORREF (0x00BBGGRR) as a surface pixel (0x00RRGGBB).
std::uint32_t PixelOf(COLORREF color) {
    // Red and blue swap places, green stays. Example: 0x00112233 (red 0x33) becomes 0x00332211.
    return ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
}

void Fill(const platform::SurfaceLock& surface, const RECT& area, std::uint32_t pixel) {
    // Clipped to the surface first, so an area partly or wholly outside the window fills only what
    // lies inside, and an empty clip fills nothing.
    const RECT r = Intersect(area, RECT{0, 0, surface.width(), surface.height()});
    for (LONG y = r.top; y < r.bottom; ++y) {
        std::uint32_t* row = surface.row(y);
        // Windows above the video (a popup menu) keep their pixels.
        surface.ForEachUncovered(
            static_cast<int>(y), static_cast<int>(r.left), static_cast<int>(r.right),
            [&](int begin, int end) { std::fill(row + begin, row + end, pixel); });
    }
}

// The largest rectangle of the source's shape centred in `area`.
RECT LetterBox(const RECT& area, LONG source_width, LONG source_height) {
    // Example: area {0,0,800,600} and a 640x360 source. 800*360 is not above 600*640, so the width
    // stays 800 and h = 800*360/640 = 450, giving {0,75,800,525}.
    const std::int64_t aw = area.right - area.left, ah = area.bottom - area.top;
    std::int64_t w = aw, h = ah;
    // Aspect ratios are compared by cross-multiplying in 64 bits, without division. When this
    // holds, the area is wider than the source, so the height fills and the width shrinks.
    if (aw * source_height > ah * source_width)
        w = ah * source_width / source_height;
    else
        h = aw * source_height / source_width;
    const LONG left = area.left + static_cast<LONG>((aw - w) / 2);
    const LONG top = area.top + static_cast<LONG>((ah - h) / 2);
    return RECT{left, top, left + static_cast<LONG>(w), top + static_cast<LONG>(h)};
}

// The part of `source` that lands in `shown` when `source` is scaled onto `video`.
RECT SourcePart(const RECT& source, const RECT& video, const RECT& shown) {
    // Left and top edges round down and right and bottom round up, so every source pixel touching
    // `shown` is included. Example: a 640-wide source on video -100..1180, shown 0..1180: left =
    // 100*640/1280 = 50, right = (1280*640+1279)/1280 = 640.
    const std::int64_t sw = source.right - source.left, sh = source.bottom - source.top;
    const std::int64_t vw = video.right - video.left, vh = video.bottom - video.top;
    RECT part{
        source.left + static_cast<LONG>((shown.left - video.left) * sw / vw),
        source.top + static_cast<LONG>((shown.top - video.top) * sh / vh),
        source.left + static_cast<LONG>(((shown.right - video.left) * sw + vw - 1) / vw),
        source.top + static_cast<LONG>(((shown.bottom - video.top) * sh + vh - 1) / vh),
    };
    // The result is clamped to the source; if nothing is left, the whole source is drawn.
    part = Intersect(part, source);
    return IsEmpty(part) ? source : part;
}

}  // namespace

VideoMixingRenderer::VideoMixingRenderer(LPUNKNOWN outer, HRESULT* result)
    : RendererFilter("video mixing renderer", outer, CLSID_VideoMixingRenderer, result) {}

HRESULT VideoMixingRenderer::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IVMRFilterConfig)
        return GetInterface(static_cast<IVMRFilterConfig*>(this), object);
    // The interface is offered only in windowless mode. The mode is read under the filter lock,
    // the lock SetRenderingMode changes it under.
    if (riid == IID_IVMRWindowlessControl) {
        CAutoLock lock(&filter_lock_);
        if (mode_ != VMRMode_Windowless) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return GetInterface(static_cast<IVMRWindowlessControl*>(this), object);
    }
    if (riid == IID_IVideoFrameStep)
        return GetInterface(static_cast<IVideoFrameStep*>(this), object);
    if (riid == IID_IQualProp) return GetInterface(static_cast<IQualProp*>(this), object);
    return RendererFilter::NonDelegatingQueryInterface(riid, object);
}

// --- IVMRFilterConfig ------------------------------------------------------------------------

HRESULT VideoMixingRenderer::SetImageCompositor(IVMRImageCompositor* compositor) {
    // Clearing the compositor succeeds; installing one is not supported.
    return compositor ? E_NOTIMPL : S_OK;
}

HRESULT VideoMixingRenderer::SetNumberOfStreams(DWORD streams) {
    if (streams == 0) return E_INVALIDARG;
    // Zero is refused outright, more than one is not supported, so streams_ can only be set to 1.
    if (streams > 1) return E_NOTIMPL;  // one input pin: no mixing of several streams
    CAutoLock lock(&filter_lock_);
    streams_ = streams;
    return S_OK;
}

HRESULT VideoMixingRenderer::GetNumberOfStreams(DWORD* streams) {
    if (!streams) return E_POINTER;
    CAutoLock lock(&filter_lock_);
    *streams = streams_;
    return S_OK;
}

HRESULT VideoMixingRenderer::SetRenderingPrefs(DWORD prefs) {
    CAutoLock lock(&filter_lock_);
    prefs_ = prefs;
    return S_OK;
}

HRESULT VideoMixingRenderer::GetRenderingPrefs(DWORD* prefs) {
    if (!prefs) return E_POINTER;
    CAutoLock lock(&filter_lock_);
    *prefs = prefs_;
    return S_OK;
}

HRESULT VideoMixingRenderer::SetRenderingMode(DWORD mode) {
    // Renderless mode is not supported; any other value outside the two known modes is an invalid
    // argument.
    if (mode == VMRMode_Renderless) return E_NOTIMPL;
    if (mode != VMRMode_Windowless && mode != VMRMode_Windowed) return E_INVALIDARG;
    CAutoLock lock(&filter_lock_);
    // Asking for the current mode succeeds even while connected; a real change needs an
    // unconnected pin.
    if (mode == mode_) return S_OK;
    if (InputPin()->IsConnected()) return VFW_E_WRONG_STATE;
    mode_ = mode;
    return S_OK;
}

HRESULT VideoMixingRenderer::GetRenderingMode(DWORD* mode) {
    if (!mode) return E_POINTER;
    CAutoLock lock(&filter_lock_);
    *mode = mode_;
    return S_OK;
}

// --- IVMRWindowlessControl -------------------------------------------------------------------

HRESULT VideoMixingRenderer::GetNativeVideoSize(LONG* width, LONG* height, LONG* aspect_width,
                                                LONG* aspect_height) {
    // All four outputs come from the connection's layout, with aspect equal to native size.
    // Unconnected, the non-null outputs are still filled with 0 and the call returns
    // VFW_E_NOT_CONNECTED.
    std::lock_guard lock(picture_mutex_);
    const LONG w = layout_ ? layout_->width() : 0;
    const LONG h = layout_ ? layout_->height() : 0;
    for (LONG* out : {width, aspect_width})
        if (out) *out = w;
    for (LONG* out : {height, aspect_height})
        if (out) *out = h;
    return layout_ ? S_OK : VFW_E_NOT_CONNECTED;
}

// Minimum and maximum ideal sizes both report the native size.
HRESULT VideoMixingRenderer::GetMinIdealVideoSize(LONG* width, LONG* height) {
    return GetNativeVideoSize(width, height, nullptr, nullptr);
}

HRESULT VideoMixingRenderer::GetMaxIdealVideoSize(LONG* width, LONG* height) {
    return GetNativeVideoSize(width, height, nullptr, nullptr);
}

HRESULT VideoMixingRenderer::SetVideoPosition(const RECT* source, const RECT* destination) {
    if (!source && !destination) return E_POINTER;
    std::lock_guard lock(picture_mutex_);
    // Both rectangles are checked before either is stored, so one bad rectangle leaves the other
    // unchanged. Before a connection, a source is checked only for its origin and for being
    // non-empty.
    if (source) {
        if (source->left < 0 || source->top < 0 || IsEmpty(*source)) return E_INVALIDARG;
        if (layout_ && (source->right > layout_->width() || source->bottom > layout_->height()))
            return E_INVALIDARG;
    }
    // An empty destination is accepted and simply draws nothing. An inverted one, or one wider or
    // taller than kMaxDestination, is refused.
    if (destination) {
        if (destination->right < destination->left || destination->bottom < destination->top ||
            destination->right - destination->left > kMaxDestination ||
            destination->bottom - destination->top > kMaxDestination)
            return E_INVALIDARG;
    }
    if (source) source_ = *source;
    if (destination) destination_ = *destination;
    // Redraws at once with the kept picture; DrawLocked does nothing before the first picture or
    // without a clipping window.
    DrawLocked(window_, false);
    return S_OK;
}

HRESULT VideoMixingRenderer::GetVideoPosition(RECT* source, RECT* destination) {
    if (!source && !destination) return E_POINTER;
    std::lock_guard lock(picture_mutex_);
    if (source) {
        *source = source_;
        // An empty source_ stands for the whole picture and is reported as the native size.
        if (IsEmpty(source_) && layout_) *source = RECT{0, 0, layout_->width(), layout_->height()};
    }
    if (destination) *destination = destination_;
    return S_OK;
}

HRESULT VideoMixingRenderer::GetAspectRatioMode(DWORD* mode) {
    if (!mode) return E_POINTER;
    std::lock_guard lock(picture_mutex_);
    *mode = aspect_mode_;
    return S_OK;
}

HRESULT VideoMixingRenderer::SetAspectRatioMode(DWORD mode) {
    if (mode != VMR_ARMODE_NONE && mode != VMR_ARMODE_LETTER_BOX) return E_INVALIDARG;
    std::lock_guard lock(picture_mutex_);
    aspect_mode_ = mode;
    return S_OK;
}

HRESULT VideoMixingRenderer::SetVideoClippingWindow(HWND window) {
    // A null window is accepted; with no window set, drawing stops.
    if (window && !IsWindow(window)) return E_INVALIDARG;
    std::lock_guard lock(picture_mutex_);
    window_ = window;
    return S_OK;
}

HRESULT VideoMixingRenderer::RepaintVideo(HWND window, HDC) {
    if (!window) return E_POINTER;
    if (!IsWindow(window)) return E_INVALIDARG;
    std::lock_guard lock(picture_mutex_);
    // Forced: before any picture, the destination is still filled with the border colour. The HDC
    // is not used.
    DrawLocked(window, true);
    return S_OK;
}

HRESULT VideoMixingRenderer::DisplayModeChanged() {
    return S_OK;
}

HRESULT VideoMixingRenderer::GetCurrentImage(BYTE** dib) {
    if (!dib) return E_POINTER;
    *dib = nullptr;
    std::lock_guard lock(picture_mutex_);
    if (!picture_layout_) return E_FAIL;  // nothing shown yet
    const PictureLayout& layout = *picture_layout_;
    const std::uint64_t width = static_cast<std::uint64_t>(layout.width());
    const std::uint64_t height = static_cast<std::uint64_t>(layout.height());
    const std::uint64_t pixels = width * height;
    // BITMAPINFOHEADER plus 4 bytes a pixel; a 1920x1080 picture needs 40 + 8,294,400 bytes.
    // Anything past kMaxImageBytes is refused before allocating.
    const std::uint64_t bytes = sizeof(BITMAPINFOHEADER) + pixels * 4;
    if (bytes > kMaxImageBytes) return E_OUTOFMEMORY;
    // The converted image is kept until RenderSample or OnBreakConnect clears image_valid_, so
    // repeated calls reuse it.
    if (!image_valid_) {
        image_.resize(static_cast<std::size_t>(pixels));
        // Bottom-up: the picture's first row is the bitmap's last.
        if (!image_scaler_.Draw(
                layout, picture_.data(), layout.visible, image_.data() + (height - 1) * width,
                -static_cast<std::ptrdiff_t>(width), layout.width(), layout.height()))
            return E_FAIL;
        image_valid_ = true;
    }
    // Allocated with CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
    auto* memory = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<SIZE_T>(bytes)));
    if (!memory) return E_OUTOFMEMORY;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = layout.width();
    header.biHeight = layout.height();
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(pixels * 4);
    std::memcpy(memory, &header, sizeof header);
    std::memcpy(memory + sizeof header, image_.data(), static_cast<std::size_t>(pixels * 4));
    *dib = memory;
    return S_OK;
}

HRESULT VideoMixingRenderer::SetBorderColor(COLORREF color) {
    std::lock_guard lock(picture_mutex_);
    // The top byte is dropped, so only the RGB part is kept and reported back.
    border_ = color & 0x00FFFFFFu;
    return S_OK;
}

HRESULT VideoMixingRenderer::GetBorderColor(COLORREF* color) {
    if (!color) return E_POINTER;
    std::lock_guard lock(picture_mutex_);
    *color = border_;
    return S_OK;
}

HRESULT VideoMixingRenderer::SetColorKey(COLORREF color) {
    std::lock_guard lock(picture_mutex_);
    color_key_ = color;  // kept for the caller: there is no overlay to key
    return S_OK;
}

HRESULT VideoMixingRenderer::GetColorKey(COLORREF* color) {
    if (!color) return E_POINTER;
    std::lock_guard lock(picture_mutex_);
    *color = color_key_;
    return S_OK;
}

// --- IVideoFrameStep, IQualProp --------------------------------------------------------------

HRESULT VideoMixingRenderer::Step(DWORD frames, IUnknown* filter) {
    // Only this filter itself can be stepped; naming any filter is refused.
    if (filter) return E_INVALIDARG;
    return StepFrames(frames);
}

HRESULT VideoMixingRenderer::CanStep(LONG, IUnknown* filter) {
    if (filter) return E_INVALIDARG;
    // Any frame count is accepted once the pin is connected.
    return InputPin()->IsConnected() ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT VideoMixingRenderer::CancelStep() {
    return CancelFrameStep();
}

HRESULT VideoMixingRenderer::get_FramesDroppedInRenderer(int* frames) {
    if (!frames) return E_POINTER;
    *frames = frames_dropped_;
    return S_OK;
}

HRESULT VideoMixingRenderer::get_FramesDrawn(int* frames) {
    if (!frames) return E_POINTER;
    *frames = frames_drawn_;
    return S_OK;
}

HRESULT VideoMixingRenderer::get_AvgFrameRate(int* rate) {
    // These statistics are not kept: a valid pointer gets E_NOTIMPL, a null one E_POINTER.
    return rate ? E_NOTIMPL : E_POINTER;
}

HRESULT VideoMixingRenderer::get_Jitter(int* jitter) {
    return jitter ? E_NOTIMPL : E_POINTER;
}

HRESULT VideoMixingRenderer::get_AvgSyncOffset(int* offset) {
    return offset ? E_NOTIMPL : E_POINTER;
}

HRESULT VideoMixingRenderer::get_DevSyncOffset(int* deviation) {
    return deviation ? E_NOTIMPL : E_POINTER;
}

// --- the renderer's part ---------------------------------------------------------------------

HRESULT VideoMixingRenderer::CheckInputType(const CMediaType* type) {
    // PictureLayoutOf decides what is accepted; a type it cannot lay out is answered with S_FALSE.
    return PictureLayoutOf(*type) ? S_OK : S_FALSE;
}

HRESULT VideoMixingRenderer::OnSetMediaType(const CMediaType* type) {
    std::lock_guard lock(picture_mutex_);
    layout_ = PictureLayoutOf(*type);
    // A new type resets the source rectangle to the whole picture.
    source_ = RECT{0, 0, 0, 0};
    return layout_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoMixingRenderer::OnCompleteConnect(IPin* peer) {
    const int alignment = SurfaceAlignment();
    // Acts only when a test has set an alignment above 1. Example: stride 1000 with alignment 64
    // becomes (1000+63)/64*64 = 1024.
    if (alignment <= 1 || !peer) return S_OK;
    std::optional<PictureLayout> current;
    {
        std::lock_guard lock(picture_mutex_);
        // A copy of the layout is taken, so picture_mutex_ is not held while the peer is asked.
        current = layout_;
    }
    if (!current) return S_OK;
    const LONG stride = (current->stride + alignment - 1) / alignment * alignment;
    // A stride already aligned, or one past kMaxPictureDimension after rounding, keeps the
    // connection as it is.
    if (stride == current->stride || stride > kMaxPictureDimension) return S_OK;

    // The connection's type with wider rows; the visible picture keeps its size.
    CMediaType proposal(InputPin()->CurrentMediaType());
    VIDEOINFOHEADER* info = VideoInfoOf(&proposal);
    if (!info) return S_OK;
    // biWidth widens every row to the stride, while rcSource and rcTarget keep the visible picture
    // at its native size.
    info->bmiHeader.biWidth = stride;
    info->rcSource = RECT{0, 0, current->width(), current->height()};
    info->rcTarget = info->rcSource;
    const std::optional<PictureLayout> wider = PictureLayoutOf(proposal);
    if (!wider) return S_OK;
    // The image and sample sizes follow the wider rows.
    info->bmiHeader.biSizeImage = static_cast<DWORD>(wider->frame_bytes);
    proposal.SetSampleSize(static_cast<ULONG>(wider->frame_bytes));
    // Any answer but S_OK, S_FALSE included, keeps the old type.
    if (peer->QueryAccept(&proposal) != S_OK) return S_OK;  // rows stay as they were
    InputPin()->ReplaceMediaType(proposal);
    std::lock_guard lock(picture_mutex_);
    layout_ = wider;
    return S_OK;
}

void VideoMixingRenderer::OnBreakConnect() {
    std::lock_guard lock(picture_mutex_);
    layout_.reset();
    picture_layout_.reset();
    picture_.clear();
    image_valid_ = false;
}

HRESULT VideoMixingRenderer::PrepareSample(IMediaSample* sample) {
    AM_MEDIA_TYPE* changed = nullptr;
    // A sample carries a type only when the upstream pin changed it. The copy is freed at once,
    // even when copying failed.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        // The input pin has accepted the new type; its pictures follow it from this sample on.
        CMediaType type;
        const bool copied = SUCCEEDED(type.Set(*changed));
        DeleteMediaType(changed);
        const std::optional<PictureLayout> layout =
            copied ? PictureLayoutOf(type) : std::optional<PictureLayout>();
        // A type that cannot be laid out drops this sample and leaves the old type and layout in
        // place.
        if (!layout) return S_FALSE;
        {
            // The pin's type is replaced under the filter lock, the lock the connection hooks run
            // under. The layout is replaced under picture_mutex_, which drawing holds.
            CAutoLock lock(&filter_lock_);
            InputPin()->ReplaceMediaType(type);
        }
        std::lock_guard lock(picture_mutex_);
        layout_ = layout;
        source_ = RECT{0, 0, 0, 0};
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_FALSE;
    const LONG actual = sample->GetActualDataLength();
    std::lock_guard lock(picture_mutex_);
    // Too short for the current layout, so the sample is dropped before scheduling and counted by
    // the base filter.
    if (!layout_ || actual < 0 || static_cast<std::uint64_t>(actual) < layout_->frame_bytes)
        return S_FALSE;  // shorter than a picture of the connection's type
    return S_OK;
}

void VideoMixingRenderer::RenderSample(IMediaSample* sample, bool, REFERENCE_TIME) {
    BYTE* data = nullptr;
    // The same checks run again under picture_mutex_ at render time; a sample that fails here has
    // been scheduled already, so it is counted as dropped here.
    if (FAILED(sample->GetPointer(&data)) || !data) return CountDropped();
    const LONG actual = sample->GetActualDataLength();
    std::lock_guard lock(picture_mutex_);
    if (!layout_ || actual < 0 || static_cast<std::uint64_t>(actual) < layout_->frame_bytes)
        return CountDropped();
    // The scalers may read a little past the picture's end.
    const std::size_t bytes = static_cast<std::size_t>(layout_->frame_bytes);
    picture_.resize(bytes + PictureScaler::kInputPadding);
    std::memcpy(picture_.data(), data, bytes);
    // The picture is drawn, and GetCurrentImage converts it, with the layout it was copied with,
    // whatever type later samples bring.
    picture_layout_ = layout_;
    image_valid_ = false;
    DrawLocked(window_, false);
    CountDrawn();
    // The test hook sees the picture's bytes without the scaler padding.
    PicturePresented(picture_.data(), bytes);
}

RECT VideoMixingRenderer::SourceInBufferLocked() const {
    // Needs a picture, since picture_layout_ is read unchecked. source_ is relative to the visible
    // rectangle, so it is shifted into buffer coordinates and clipped. Example: visible
    // {8,0,648,360} and source_ {0,0,320,180} give {8,0,328,180}.
    const RECT& visible = picture_layout_->visible;
    if (IsEmpty(source_)) return visible;
    const RECT moved{visible.left + source_.left, visible.top + source_.top,
                     visible.left + source_.right, visible.top + source_.bottom};
    const RECT inside = Intersect(moved, visible);
    // A source wholly outside the visible area falls back to the whole visible picture.
    return IsEmpty(inside) ? visible : inside;
}

void VideoMixingRenderer::DrawLocked(HWND window, bool without_picture) {
    // Without a window or destination, nothing is drawn. Before the first picture, only a forced
    // draw from RepaintVideo goes on, and it fills the destination with the border.
    if (!window || IsEmpty(destination_)) return;
    if (!picture_layout_ && !without_picture) return;
    const platform::SurfaceLock surface = platform::LockWindowSurface(window);
    if (!surface) return;
    const std::uint32_t border = PixelOf(border_);
    if (!picture_layout_) {
        Fill(surface, destination_, border);
        return;
    }
    const RECT source = SourceInBufferLocked();
    RECT video = destination_;
    if (aspect_mode_ == VMR_ARMODE_LETTER_BOX) {
        // The bars above, below, left and right of the letterboxed video take the border colour; a
        // bar of zero size fills nothing.
        video = LetterBox(destination_, source.right - source.left, source.bottom - source.top);
        const RECT& d = destination_;
        Fill(surface, RECT{d.left, d.top, d.right, video.top}, border);
        Fill(surface, RECT{d.left, video.bottom, d.right, d.bottom}, border);
        Fill(surface, RECT{d.left, video.top, video.left, video.bottom}, border);
        Fill(surface, RECT{video.right, video.top, d.right, video.bottom}, border);
        // A source too narrow or flat can letterbox to nothing, leaving only the border.
        if (IsEmpty(video)) return;
    }
    // The video is clipped to the window's surface, since the destination may reach past it.
    const RECT shown = Intersect(video, RECT{0, 0, surface.width(), surface.height()});
    if (IsEmpty(shown)) return;
    // Unclipped video scales the whole source. Clipped video scales only the part that lands in
    // `shown`, so the scale stays that of the full video.
    const RECT part = Same(shown, video) ? source : SourcePart(source, video, shown);
    const int width = shown.right - shown.left, height = shown.bottom - shown.top;
    // Nothing covers the window, so the scaler writes straight into the surface at the surface's
    // pitch.
    if (surface.covered().empty()) {
        window_scaler_.Draw(*picture_layout_, picture_.data(), part,
                            &surface.at(shown.left, shown.top), surface.pitch(), width, height);
        return;
    }
    // A window above the video (a popup menu) keeps its pixels: the picture goes through a
    // scratch copy, and only what nothing covers reaches the window.
    covered_scratch_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // The scratch holds exactly the shown area, one row of `width` pixels per line, so its pitch
    // is `width`.
    window_scaler_.Draw(*picture_layout_, picture_.data(), part, covered_scratch_.data(), width,
                        width, height);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* in = covered_scratch_.data() + static_cast<std::size_t>(y) * width;
        std::uint32_t* out = surface.row(shown.top + y);
        surface.ForEachUncovered(shown.top + y, shown.left, shown.right, [&](int begin, int end) {
            // Each uncovered run [begin, end) is in window columns, and the scratch row starts at
            // shown.left, hence the offset.
            std::memcpy(out + begin, in + (begin - shown.left),
                        static_cast<std::size_t>(end - begin) * 4);
        });
    }
}

}  // namespace platform::dshow::renderers
