// The stand-in filters and the class overrides that put them in place.
#include "fake_filters.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "com/com_ptr.h"
#include "dshow/builtin.h"
#include "testing/dshow/filter_harness.h"
#include "zkv/vexa_file_reader.h"

namespace reelkit_test {

namespace {

using platform::com::ComPtr;

// {6A0C1D55-2B7E-4C8A-9F31-7D5E0B3C2A11}
constexpr CLSID kFakeClass = {
    0x6A0C1D55, 0x2B7E, 0x4C8A, {0x9F, 0x31, 0x7D, 0x5E, 0x0B, 0x3C, 0x2A, 0x11}};

// A filter with zero pins whose extra interfaces are answered only when the matching option is
// set. The options are copied in at construction and fixed for its lifetime.
class FakeFilter final : public CBaseFilter,
                         public IVMRFilterConfig,
                         public IVMRWindowlessControl,
                         public IFileSourceFilter,
                         public IVEXAFileReader {
  public:
    FakeFilter(LPUNKNOWN outer, HRESULT* result, FakeOptions options)
        : CBaseFilter("fake", outer, &lock_, kFakeClass, result), options_(options) {}

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override {
        // The checks run in order, and any interface that is not matched falls through to
        // CBaseFilter's own answers.
        if (!object) return E_POINTER;
        if (riid == IID_IVMRFilterConfig && options_.filter_config)
            return GetInterface(static_cast<IVMRFilterConfig*>(this), object);
        if (riid == IID_IVMRWindowlessControl && options_.windowless)
            return GetInterface(static_cast<IVMRWindowlessControl*>(this), object);
        if (riid == IID_IFileSourceFilter && options_.file_source)
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        if (riid == IID_IVEXAFileReader && options_.file_reader)
            return GetInterface(static_cast<IVEXAFileReader*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(riid, object);
    }
    // With no pins, every connection to this filter fails. That lets it act as a decoder or
    // renderer that refuses the stream.
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }

    // IVMRFilterConfig
    HRESULT STDMETHODCALLTYPE SetImageCompositor(IVMRImageCompositor*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetNumberOfStreams(DWORD) override { return S_OK; }
    // Always reports one stream, whatever SetNumberOfStreams was given.
    HRESULT STDMETHODCALLTYPE GetNumberOfStreams(DWORD* streams) override {
        *streams = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRenderingPrefs(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetRenderingPrefs(DWORD* prefs) override {
        *prefs = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRenderingMode(DWORD) override {
        // The requested mode is ignored; only mode_fails decides the result.
        return options_.mode_fails ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRenderingMode(DWORD* mode) override {
        *mode = VMRMode_Windowless;
        return S_OK;
    }

    // IVMRWindowlessControl
    HRESULT STDMETHODCALLTYPE GetNativeVideoSize(LONG* width, LONG* height, LONG*, LONG*) override {
        // Null outputs are skipped, and the aspect-ratio outputs are never written.
        if (width) *width = options_.native_width;
        if (height) *height = options_.native_height;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMinIdealVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMaxIdealVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVideoPosition(const RECT*, const RECT*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetVideoPosition(RECT*, RECT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAspectRatioMode(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAspectRatioMode(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetVideoClippingWindow(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RepaintVideo(HWND, HDC) override {
        FakeRecord& record = Record();
        // fetch_add returns the count before this call, so a nonzero value means another repaint
        // is still running, and that is counted as an overlap.
        if (record.repaints_inside.fetch_add(1) != 0) ++record.overlaps;
        // Long enough for a second repaint to arrive while this one runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Decremented before repaints is incremented, so a finished repaint is never still counted
        // as inside.
        record.repaints_inside.fetch_sub(1);
        ++record.repaints;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DisplayModeChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurrentImage(BYTE** dib) override {
        *dib = nullptr;
        // The output is already null, so a caller that sees E_FAIL gets no pointer.
        if (options_.image_fails) return E_FAIL;
        const std::size_t stride =
            (static_cast<std::size_t>(options_.image_width) * options_.image_bits + 31) / 32 * 4;
        // A 40-byte BITMAPINFOHEADER followed by the rows. With the defaults that is 40 + 1408 ×
        // 288 = 405544 bytes.
        const std::size_t bytes = 40 + stride * static_cast<std::size_t>(options_.image_height);
        // Allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree.
        auto* memory = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
        if (!memory) return E_OUTOFMEMORY;
        // A fixed pattern (i × 7, truncated to a byte) that a test can predict, starting right
        // after the header.
        for (std::size_t i = 40; i < bytes; ++i) memory[i] = static_cast<BYTE>(i * 7);
        BITMAPINFOHEADER header{};
        header.biSize = 40;
        header.biWidth = options_.image_width;
        header.biHeight = options_.image_height;
        header.biPlanes = 1;
        header.biBitCount = options_.image_bits;
        header.biSizeImage = static_cast<DWORD>(bytes - 40);
        std::memcpy(memory, &header, sizeof header);
        *dib = memory;
        // Counts only images actually handed out.
        ++Record().images_out;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBorderColor(COLORREF) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBorderColor(COLORREF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetColorKey(COLORREF) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetColorKey(COLORREF*) override { return E_NOTIMPL; }

    // IFileSourceFilter
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR, const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

    // IVEXAFileReader
    int STDMETHODCALLTYPE GetFileTotalFrames() override { return 7; }
    int STDMETHODCALLTYPE GetCurrentFrameNum() override { return 3; }

  private:
    CCritSec lock_;
    FakeOptions options_;
};

// A recording reader whose only pin carries the ADPCM audio.
class AudioPinSource final : public CSource, public IFileSourceFilter, public IVEXAFileReader {
  public:
    AudioPinSource(LPUNKNOWN outer, HRESULT* result)
        : CSource("audio source", outer, kFakeClass, result) {
        // CSourceStream's constructor adds the pin to this CSource, so the filter has exactly one
        // output pin.
        pin_ = std::make_unique<Pin>(result, this);
    }
    // Destroys the pin here, before CSource's destructor runs.
    ~AudioPinSource() override { pin_.reset(); }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        if (riid == IID_IVEXAFileReader)
            return GetInterface(static_cast<IVEXAFileReader*>(this), object);
        return CSource::NonDelegatingQueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR, const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    int STDMETHODCALLTYPE GetFileTotalFrames() override { return 7; }
    int STDMETHODCALLTYPE GetCurrentFrameNum() override { return 3; }

  private:
    class Pin final : public CSourceStream {
      public:
        Pin(HRESULT* result, CSource* filter) : CSourceStream("audio", result, filter, u"Audio") {}
        HRESULT GetMediaType(int position, CMediaType* type) override {
            // Offers one media type, at position 0; any other position ends the list.
            if (position != 0) return VFW_S_NO_MORE_ITEMS;
            *type = testing_support::dshow::AudioType(MEDIASUBTYPE_G723_ADPCM, 1, 1500, 3000, 16);
            return S_OK;
        }
        // Asks for one 4096-byte buffer; the sizes the allocator actually grants are not checked.
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
            request->cBuffers = 1;
            request->cbBuffer = 4096;
            ALLOCATOR_PROPERTIES actual{};
            return allocator->SetProperties(request, &actual);
        }
        // CSourceStream treats S_FALSE from FillBuffer as the end of the stream, so this pin ends
        // at once without sending a sample.
        HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }
    };
    std::unique_ptr<Pin> pin_;
};

// One override in place: the class it replaces, the options its fakes get, and whether the slot is
// taken.
struct Slot {
    CLSID clsid{};
    FakeOptions options;
    bool used = false;
};

// Guards g_slots and g_saved, which overrides and fake creation can touch from different threads.
std::mutex g_mutex;
// The order fixes the indices: 0 is the video mixing renderer and 1 is the DirectSound renderer.
// It matches g_saved and the CreateSaved<0> and CreateSaved<1> choices in the destructor.
const CLSID* const kPlatformClasses[] = {&CLSID_VideoMixingRenderer, &CLSID_DSoundRender};
// At most four overrides can be active at once. A fifth finds no free slot and registers nothing.
Slot g_slots[4];
// The class objects of the platform's own classes (kPlatformClasses), kept to give them back.
ComPtr<IClassFactory> g_saved[2];

// One instantiation per slot, because a creator is a plain function pointer with no context; N
// selects the slot whose options apply.
template <int N>
HRESULT CreateFake(IUnknown* outer, REFIID riid, void** object) {
    FakeOptions options;
    {
        std::lock_guard lock(g_mutex);
        // The options are copied under the lock, so a concurrent override cannot change them
        // mid-creation.
        options = g_slots[N].options;
    }
    if (options.fail_create) {
        // Null output and E_OUTOFMEMORY are what the build sees as a class that cannot be created.
        if (object) *object = nullptr;
        return E_OUTOFMEMORY;
    }
    if (options.audio_pin_source)
        return platform::dshow::CreateComObject(
            [](LPUNKNOWN o, HRESULT* result) -> CUnknown* { return new AudioPinSource(o, result); },
            outer, riid, object);
    // The lambda cannot capture, so the options reach it through this static, set just before the
    // call. Each N has its own static.
    static FakeOptions made;
    made = options;
    return platform::dshow::CreateComObject(
        [](LPUNKNOWN o, HRESULT* result) -> CUnknown* { return new FakeFilter(o, result, made); },
        outer, riid, object);
}
// Indexed by slot number, so slot n registers CreateFake<n>.
constexpr platform::com::BuiltinCreator kFakeCreators[] = {&CreateFake<0>, &CreateFake<1>,
                                                           &CreateFake<2>, &CreateFake<3>};

template <int N>
HRESULT CreateSaved(IUnknown* outer, REFIID riid, void** object) {
    ComPtr<IClassFactory> factory;
    {
        std::lock_guard lock(g_mutex);
        factory = g_saved[N];
    }
    // If no platform class object was saved, the class is reported as not registered.
    if (!factory) return REGDB_E_CLASSNOTREG;
    // Creation is forwarded to the saved class object, so the stock renderer comes back after its
    // override ends.
    return factory->CreateInstance(outer, riid, object);
}

}  // namespace

FakeRecord& Record() {
    // One record shared by every fake, across all tests. Nothing here resets it.
    static FakeRecord record;
    return record;
}

ClassOverride::ClassOverride(REFCLSID clsid, FakeOptions options) : clsid_(clsid) {
    // For a stock renderer, its class object is saved before the fake replaces it. Only the first
    // one is kept; later overrides of the same class reuse it.
    for (int n = 0; n < 2; ++n) {
        if (clsid != *kPlatformClasses[n]) continue;
        std::lock_guard lock(g_mutex);
        if (!g_saved[n])
            CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             g_saved[n].put_void());
    }
    std::lock_guard lock(g_mutex);
    // Takes the first free slot, fills it and registers that slot's creator for the class.
    for (int n = 0; n < 4; ++n) {
        if (g_slots[n].used) continue;
        g_slots[n] = Slot{clsid, options, true};
        platform::com::RegisterBuiltinClass(clsid, kFakeCreators[n]);
        return;
    }
}

// Frees every used slot for this class, so two overrides of the same class are both freed by the
// first one destroyed.
ClassOverride::~ClassOverride() {
    std::lock_guard lock(g_mutex);
    for (Slot& slot : g_slots)
        if (slot.used && slot.clsid == clsid_) slot.used = false;
    // Stock renderers are pointed back at their saved class objects instead of being unregistered.
    // Every other class is simply unregistered.
    if (clsid_ == CLSID_VideoMixingRenderer)
        platform::com::RegisterBuiltinClass(clsid_, &CreateSaved<0>);
    else if (clsid_ == CLSID_DSoundRender)
        platform::com::RegisterBuiltinClass(clsid_, &CreateSaved<1>);
    else
        platform::com::UnregisterBuiltinClass(clsid_);
}

}  // namespace reelkit_test
