// The graph object's lifetime (create, release, attach, the ROT entry) and its control
// operations: state, positions, rate, volume, frame step, event routing, windowless video,
// frame counts and packet pushes.
#include "dx_graph.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "h264filter/h264filter.h"
#include "ui/gdi.h"
#include "win32/debug.h"
#include "win32/kernel.h"
#include "win32/strings.h"
#include "win32/window.h"

namespace reelkit {

namespace {

// QueryControls sets media time, which counts in 100-nanosecond units, so 2.5 seconds is
// 25,000,000 units.
constexpr double kUnitsPerSecond = 10000000.0;

// A graph object that cannot be created answers only a last error; the line says why.
void ReportCreateFailure(const std::u16string& reason) {
    OutputDebugStringA(
        ("The playback graph cannot be created. " + platform::Utf16ToUtf8(reason) + "\n").c_str());
}

}  // namespace

HRESULT AddFilterByClsid(IGraphBuilder* graph, LPCWSTR name, REFCLSID clsid, IBaseFilter** out) {
    // *out is cleared before the graph check, so a caller never reads a stale pointer on any
    // return path.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!graph) return E_POINTER;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(out));
    if (FAILED(hr)) return hr;
    // When AddFilter fails, the created filter stays in *out with its reference, and the caller
    // must release it.
    return graph->AddFilter(*out, name);
}

CDXGraph::CDXGraph() = default;

CDXGraph::~CDXGraph() {
    Release();
}

bool CDXGraph::Create() {
    const HRESULT init = CoInitialize(nullptr);
    // S_FALSE means COM was already initialised on this thread and counts as success like S_OK;
    // any other answer ends Create.
    if (init != S_OK && init != S_FALSE) return false;
    // A graph that is already held makes Create refuse rather than replace it; Release or
    // Attach(nullptr) has to come first.
    if (Take(m_pGraph)) return false;
    ComPtr<IGraphBuilder> graph;
    const HRESULT made = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IGraphBuilder, graph.put_void());
    if (FAILED(made) || !graph) {
        ReportCreateFailure(ClassFailure(CLSID_FilterGraph, u"Filter Graph", made));
        return false;
    }
    // The graph is stored before RegisterInRot and QueryControls because both read m_pGraph
    // through Take.
    Store(m_pGraph, std::move(graph));
    RegisterInRot();
    // Created only when complete: a graph without its decoder would build but never show video.
    if (!QueryControls()) {
        // Release drops whatever QueryControls stored and revokes the ROT entry, so the next
        // Create starts from nothing.
        Release();
        return false;
    }
    m_bCreated = true;
    return true;
}

bool CDXGraph::QueryControls() {
    // A single counted reference serves the whole method, so a concurrent Release cannot free the
    // graph between queries.
    const ComPtr<IGraphBuilder> graph = Take(m_pGraph);
    bool ok = true;
    // Every interface is stored even when its query fails, which writes an empty pointer over any
    // earlier value. One failure sets ok to false, but the remaining queries still run.
    const auto query = [&](auto& field, REFIID iid) {
        using Interface = std::remove_reference_t<decltype(*field.get())>;
        ComPtr<Interface> found;
        if (FAILED(graph->QueryInterface(iid, found.put_void())) || !found) ok = false;
        Store(field, std::move(found));
    };
    query(m_pMediaControl, IID_IMediaControl);
    query(m_pMediaEvent, IID_IMediaEventEx);
    query(m_pBasicVideo, IID_IBasicVideo);
    query(m_pVideoWindow, IID_IVideoWindow);
    query(m_pMediaSeeking, IID_IMediaSeeking);
    query(m_pMediaPosition, IID_IMediaPosition);
    query(m_pFrameStep, IID_IVideoFrameStep);
    // This time format is what lets ReadSeconds and SetCurrentPosition convert with
    // kUnitsPerSecond.
    if (const ComPtr<IMediaSeeking> seeking = Take(m_pMediaSeeking))
        seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    ComPtr<IBaseFilter> decoder;
    if (const HRESULT hr =
            AddFilterByClsid(graph.get(), kH264DecoderName, CLSID_H264Decoder, decoder.put());
        FAILED(hr)) {
        ReportCreateFailure(ClassFailure(CLSID_H264Decoder, kH264DecoderName, hr));
        ok = false;
    }
    // The decoder is stored whether or not AddFilter succeeded; Release later removes it from the
    // graph and drops it.
    Store(m_pDecoder, std::move(decoder));
    return ok;
}

void CDXGraph::RegisterInRot() {
    const ComPtr<IGraphBuilder> graph = Take(m_pGraph);
    ComPtr<IRunningObjectTable> table;
    if (FAILED(GetRunningObjectTable(0, table.put())) || !table) return;
    char name[64];
    // The graph's address and the process id, both in hex, make each graph of each process a
    // distinct ROT name.
    std::snprintf(name, sizeof name, "FilterGraph %08" PRIXPTR " pid %08x",
                  reinterpret_cast<std::uintptr_t>(graph.get()),
                  static_cast<unsigned>(GetCurrentProcessId()));
    const std::u16string wide = platform::Utf8ToUtf16(name);
    ComPtr<IMoniker> moniker;
    if (SUCCEEDED(CreateItemMoniker(u"!", wide.c_str(), moniker.put())) && moniker) {
        DWORD cookie = 0;
        // The cookie is kept only when Register succeeds. A zero cookie means there is no entry,
        // and RemoveFromRot then returns at once.
        if (SUCCEEDED(table->Register(0, graph.get(), moniker.get(), &cookie)))
            m_dwRotCookie = cookie;
    }
}

void CDXGraph::RemoveFromRot() {
    if (!m_dwRotCookie) return;
    ComPtr<IRunningObjectTable> table;
    if (FAILED(GetRunningObjectTable(0, table.put())) || !table) return;
    table->Revoke(m_dwRotCookie);
    m_dwRotCookie = 0;
}

void CDXGraph::Release() {
    // The flags are cleared first, so IsCreated and the connection queries answer false while the
    // teardown below runs.
    m_bCreated = false;
    m_bVideoConnected = false;
    m_bAudioConnected = false;
    m_bNoPicture = false;
    // Everything leaves the fields at once; the other threads keep only the references they took.
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IBasicVideo> basic_video;
    ComPtr<IBasicAudio> basic_audio;
    ComPtr<IVideoWindow> video_window;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaPosition> position;
    ComPtr<IVideoFrameStep> step;
    ComPtr<IBaseFilter> decoder, audio_renderer, net_filter, source, video_renderer;
    ComPtr<INetReceiveFilter> receiver;
    ComPtr<IVEXAFileReader> reader;
    ComPtr<IVMRWindowlessControl> windowless;
    {
        // After this block every Take answers empty; threads that took references earlier keep
        // those interfaces alive until they drop them.
        std::lock_guard lock(m_lock);
        graph = std::move(m_pGraph);
        control = std::move(m_pMediaControl);
        events = std::move(m_pMediaEvent);
        basic_video = std::move(m_pBasicVideo);
        basic_audio = std::move(m_pBasicAudio);
        video_window = std::move(m_pVideoWindow);
        seeking = std::move(m_pMediaSeeking);
        position = std::move(m_pMediaPosition);
        step = std::move(m_pFrameStep);
        decoder = std::move(m_pDecoder);
        audio_renderer = std::move(m_pAudioRenderer);
        net_filter = std::move(m_pNetFilter);
        receiver = std::move(m_pNetReceiver);
        source = std::move(m_pSourceFilter);
        reader = std::move(m_pFileReader);
        video_renderer = std::move(m_pVideoRenderer);
        windowless = std::move(m_pWindowless);
    }
    // Filters are never taken out of a graph that still streams through them.
    if (control) control->Stop();
    step.Reset();
    seeking.Reset();
    position.Reset();
    control.Reset();
    basic_video.Reset();
    basic_audio.Reset();
    // The video window is hidden and detached from its owner and message drain before its last
    // reference goes, so the owner stops showing or forwarding to it.
    if (video_window) {
        video_window->put_Visible(OAFALSE);
        video_window->put_MessageDrain(0);
        video_window->put_Owner(0);
        video_window.Reset();
    }
    if (graph) {
        if (video_renderer) graph->RemoveFilter(video_renderer.get());
        if (audio_renderer) graph->RemoveFilter(audio_renderer.get());
        if (decoder) graph->RemoveFilter(decoder.get());
    }
    decoder.Reset();
    // The entry is revoked while this method still holds its own graph reference.
    RemoveFromRot();
    graph.Reset();
    if (events) {
        // Notification is switched off before the event interface is dropped, so the graph stops
        // posting to the window.
        events->SetNotifyWindow(0, 0, 0);
        events.Reset();
    }
    // The build group goes last field first.
    windowless.Reset();
    video_renderer.Reset();
    reader.Reset();
    source.Reset();
    receiver.Reset();
    net_filter.Reset();
    audio_renderer.Reset();
}

bool CDXGraph::Attach(IGraphBuilder* graph) {
    Release();
    // A NULL graph leaves the object released and counts as success. Attach never sets m_bCreated,
    // so IsCreated stays false either way.
    if (!graph) return true;
    Store(m_pGraph, ComPtr<IGraphBuilder>::Retain(graph));
    RegisterInRot();
    // Unlike Create, a failed query is not followed by Release: the attached graph and whichever
    // interfaces were found stay held.
    return QueryControls();
}

bool CDXGraph::QueryState(FILTER_STATE wanted) {
    if (!Take(m_pGraph)) return false;
    const ComPtr<IMediaControl> control = Take(m_pMediaControl);
    if (!control) return false;
    OAFilterState state = -1;
    // GetState waits at most 10 ms, and any failed call answers false. The initial -1 matches no
    // FILTER_STATE.
    if (FAILED(control->GetState(10, &state))) return false;
    return state == wanted;
}

bool CDXGraph::IsRunning() {
    return QueryState(State_Running);
}
bool CDXGraph::IsPaused() {
    return QueryState(State_Paused);
}
bool CDXGraph::IsStopped() {
    return QueryState(State_Stopped);
}

bool CDXGraph::ChangeState(FILTER_STATE target,
                           HRESULT (STDMETHODCALLTYPE IMediaControl::*change)()) {
    const ComPtr<IMediaControl> control = Take(m_pMediaControl);
    if (!Take(m_pGraph) || !control) return false;
    // A graph already in the target state counts as success without the change being called, so
    // Run on a running graph changes nothing.
    if (QueryState(target)) return true;
    // The change is called through a member pointer: for example, Pause passes
    // &IMediaControl::Pause with State_Paused.
    return SUCCEEDED((control.get()->*change)());
}

bool CDXGraph::Run() {
    return ChangeState(State_Running, &IMediaControl::Run);
}
bool CDXGraph::Pause() {
    return ChangeState(State_Paused, &IMediaControl::Pause);
}
// The repaint mark stays with the repaint that set it.
bool CDXGraph::Stop() {
    return ChangeState(State_Stopped, &IMediaControl::Stop);
}

bool CDXGraph::StepFrame() {
    const ComPtr<IVideoFrameStep> step = Take(m_pFrameStep);
    return step && SUCCEEDED(step->Step(1, nullptr));
}

bool CDXGraph::SetRate(double rate) {
    const ComPtr<IMediaSeeking> seeking = Take(m_pMediaSeeking);
    return seeking && SUCCEEDED(seeking->SetRate(rate));
}

bool CDXGraph::ReadSeconds(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*read)(LONGLONG*),
                           double* seconds) {
    const ComPtr<IMediaSeeking> seeking = Take(m_pMediaSeeking);
    if (!seeking || !seconds) return false;
    LONGLONG units = 0;
    if (FAILED((seeking.get()->*read)(&units))) return false;
    *seconds = static_cast<double>(units) / kUnitsPerSecond;
    return true;
}

bool CDXGraph::GetDuration(double* seconds) {
    return ReadSeconds(&IMediaSeeking::GetDuration, seconds);
}
bool CDXGraph::GetCurrentPosition(double* seconds) {
    return ReadSeconds(&IMediaSeeking::GetCurrentPosition, seconds);
}

bool CDXGraph::SetCurrentPosition(double seconds) {
    const ComPtr<IMediaSeeking> seeking = Take(m_pMediaSeeking);
    if (!seeking) return false;
    // Clamped before the conversion: NaN, infinities and out-of-range values have no defined
    // conversion to an integer.
    LONGLONG upper = std::numeric_limits<LONGLONG>::max();
    LONGLONG duration = 0;
    // If the duration read fails or is negative, the upper bound stays at the LONGLONG maximum.
    if (SUCCEEDED(seeking->GetDuration(&duration)) && duration >= 0) upper = duration;
    LONGLONG position = 0;
    const double units = seconds * kUnitsPerSecond;
    // Worked example: 12.3 s against a 10 s duration gives 123,000,000 units, which is at least
    // 100,000,000, so the position becomes the duration. A request of -1 or NaN becomes 0.
    if (std::isnan(units) || units <= 0)
        position = 0;
    else if (units >= static_cast<double>(upper))
        position = upper;
    else
        position = static_cast<LONGLONG>(units);
    // The stop position is left as it is (AM_SEEKING_NoPositioning).
    return SUCCEEDED(
        seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                              nullptr, AM_SEEKING_NoPositioning));
}

LONG CDXGraph::GetVolume() {
    const ComPtr<IBasicAudio> audio = Take(m_pBasicAudio);
    LONG volume = 0;
    // A missing audio interface and a failed read both answer 0, which looks the same as a real
    // volume of 0.
    if (!audio || FAILED(audio->get_Volume(&volume))) return 0;
    return volume;
}

bool CDXGraph::SetVolume(LONG volume) {
    const ComPtr<IBasicAudio> audio = Take(m_pBasicAudio);
    return audio && SUCCEEDED(audio->put_Volume(volume));
}

int CDXGraph::GetCurrentFrameNum() {
    const ComPtr<IVEXAFileReader> reader = Take(m_pFileReader);
    return reader ? reader->GetCurrentFrameNum() : 100;
}

int CDXGraph::GetFileTotalFrames() {
    const ComPtr<IVEXAFileReader> reader = Take(m_pFileReader);
    return reader ? reader->GetFileTotalFrames() : 200;
}

bool CDXGraph::SetNotifyWindow(HWND window, UINT message) {
    const ComPtr<IMediaEventEx> events = Take(m_pMediaEvent);
    if (!events) return false;
    // SetNotifyWindow's answer is ignored, so true only says that the event interface existed.
    // With message 0, events arrive as kPlayNotifyBase (1044).
    events->SetNotifyWindow(reinterpret_cast<OAHWND>(window),
                            static_cast<LONG>(message ? message : kPlayNotifyBase), 0);
    return true;
}

ComPtr<IMediaEventEx> CDXGraph::GetMediaEvent() {
    return Take(m_pMediaEvent);
}

bool CDXGraph::SetDisplayWindow(HWND window) {
    // The window is accepted only while a video window interface is held, even though windowless
    // drawing uses the clipping window set below.
    if (!Take(m_pVideoWindow)) return false;
    m_hVideoWnd = window;
    if (const ComPtr<IVMRWindowlessControl> windowless = Take(m_pWindowless)) {
        windowless->SetVideoClippingWindow(window);
        RECT client{};
        GetClientRect(window, &client);
        // A NULL source rectangle keeps the whole picture, and the destination is the full client
        // area.
        windowless->SetVideoPosition(nullptr, &client);
    }
    return true;
}

// The rectangle argument is ignored; the destination is always recomputed from the stored window's
// client area.
void CDXGraph::ResizeVideo(const RECT*) {
    const ComPtr<IVMRWindowlessControl> windowless = Take(m_pWindowless);
    if (!windowless) return;
    RECT client{};
    GetClientRect(m_hVideoWnd.load(), &client);
    windowless->SetVideoPosition(nullptr, &client);
}

void CDXGraph::Repaint() {
    const ComPtr<IVMRWindowlessControl> windowless = Take(m_pWindowless);
    if (!Take(m_pGraph) || !windowless) return;
    // A second Repaint blocks in wait until the owner clears the mark and notifies, so
    // RepaintVideo never runs twice at once.
    while (m_bRepainting.test_and_set(std::memory_order_acquire))
        m_bRepainting.wait(true, std::memory_order_relaxed);
    // IsStopped takes m_lock on its own, so m_lock is never held together with the repaint mark.
    if (!IsStopped()) {
        const HWND window = m_hVideoWnd.load();
        HDC dc = GetDC(window);
        windowless->RepaintVideo(window, dc);
        if (dc) ReleaseDC(window, dc);
    }
    m_bRepainting.clear(std::memory_order_release);
    m_bRepainting.notify_one();
}

bool CDXGraph::GetVideoSize(int* width, int* height) {
    LONG w = 0, h = 0;
    const ComPtr<IVMRWindowlessControl> windowless = Take(m_pWindowless);
    // The native size is asked for only when the build kept its picture. With m_bNoPicture set, or
    // no windowless renderer, w and h stay 0.
    if (Take(m_pGraph) && windowless && !m_bNoPicture &&
        FAILED(windowless->GetNativeVideoSize(&w, &h, nullptr, nullptr)))
        w = h = 0;  // a renderer without a connected picture has no size
    if (width) *width = static_cast<int>(w);
    if (height) *height = static_cast<int>(h);
    return true;
}

bool CDXGraph::PushVideoFrame(BYTE* packet, LONG size) {
    const ComPtr<INetReceiveFilter> receiver = Take(m_pNetReceiver);
    // An answer of 1 means accepted. Any other answer, or no receiver because this is not a stream
    // graph, gives false.
    return receiver && receiver->InputVideoData(0, packet, size) == 1;
}

bool CDXGraph::PushAudioFrame(BYTE* packet, LONG size) {
    const ComPtr<INetReceiveFilter> receiver = Take(m_pNetReceiver);
    return receiver && receiver->InputAudioData(0, packet, size) == 1;
}

}  // namespace reelkit
