// CDXGraph: one playback port's filter graph. It creates the graph manager with the "H264
// Decoder" in it, registers it in the Running Object Table, builds a file graph around the
// recording reader or a stream graph around the net receiver (both rendering through the video
// mixing renderer in windowless mode and the DirectSound renderer, joined by intelligent
// connect), and serves the port's control, positions, rate, volume, frame step, windowless video,
// event routing, frame counts, packet pushes and snapshots.
//
// Threads: the application's threads create, build, control and release it; the notification
// thread, the display window's thread, the display-callback thread and the two feeder threads
// use it at the same time. Every interface is a counted reference: a caller takes its own
// reference under the object's lock and calls without it, so Release on another thread never
// frees an interface that is in use. Repaints are serialised by an atomic mark.
//
// Files: dx_graph.cpp (lifetime, the ROT entry and the control operations), dx_graph_build.cpp
// (the file and stream builds, the pin helpers, the failure boxes and their count) and
// dx_graph_snapshot.cpp (GetBitmap).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "com/com_ptr.h"
#include "dshow/dshow.h"
#include "zkv/netfeed.h"
#include "zkv/vexa_file_reader.h"

namespace reelkit {

using platform::com::ComPtr;

// The graph event message of port 0; port p's events arrive as this + p.
inline constexpr UINT kPlayNotifyBase = 1044;  // WM_USER + 20
// The longest recording file name a file graph takes: ANSI bytes, without the terminator.
inline constexpr std::size_t kMaxFileName = 259;

// Creates `clsid` in process for IBaseFilter into *out (set to NULL first) and adds it to the
// graph as `name`. Answers the creation's failure or AddFilter's result; a filter that AddFilter
// refuses stays in *out.
HRESULT AddFilterByClsid(IGraphBuilder* graph, LPCWSTR name, REFCLSID clsid, IBaseFilter** out);
// Why a class could not be made, as one sentence for the debugger output and the failure boxes:
// the class, its name and what the COM layer answered (a class not registered names the
// registry file it was looked up in).
std::u16string ClassFailure(REFCLSID clsid, const char16_t* name, HRESULT hr);

class CDXGraph {
  public:
    CDXGraph();
    ~CDXGraph();
    CDXGraph(const CDXGraph&) = delete;
    CDXGraph& operator=(const CDXGraph&) = delete;

    // Creates the graph manager, its ROT entry, the control interfaces and the decoder. True only
    // when all of it succeeded; otherwise everything is released again and IsCreated stays
    // false, so the next open tries afresh. False while a graph is held.
    bool Create();
    // Drops the control group and the build group (the renderers and the decoder taken out of
    // the graph first), revokes the ROT entry, clears the connected flags.
    void Release();
    // Release, then holds `graph` (NULL: nothing, true) with the control interfaces of Create.
    bool Attach(IGraphBuilder* graph);

    bool IsCreated() const { return m_bCreated.load(); }
    bool IsRunning();
    bool IsPaused();
    bool IsStopped();
    bool Run();
    bool Pause();
    bool Stop();
    bool StepFrame();
    bool SetRate(double rate);
    bool GetDuration(double* seconds);
    bool GetCurrentPosition(double* seconds);
    // An absolute seek to the key frame at or before `seconds`, clamped into [0, duration].
    bool SetCurrentPosition(double seconds);
    LONG GetVolume();
    bool SetVolume(LONG volume);
    int GetCurrentFrameNum();  // 100 without a file reader
    int GetFileTotalFrames();  // 200 without a file reader
    // Routes graph events to `window` as `message` (kPlayNotifyBase when 0).
    bool SetNotifyWindow(HWND window, UINT message);
    // The event interface with a reference of the caller's own (empty before Create).
    ComPtr<IMediaEventEx> GetMediaEvent();
    bool SetDisplayWindow(HWND window);
    void ResizeVideo(const RECT* unused);
    void Repaint();
    // The native video size; 0 x 0 without a windowless renderer or a picture size. Always true.
    bool GetVideoSize(int* width, int* height);
    // The current picture as a BMP file image (14-byte file header, then the renderer's 32-bit
    // DIB) into `buffer`; *imageSize receives the size needed whenever a picture was had.
    bool GetBitmap(BYTE* buffer, DWORD bufferSize, DWORD* imageSize);
    bool PushVideoFrame(BYTE* packet, LONG size);
    bool PushAudioFrame(BYTE* packet, LONG size);

    // A file graph around the recording reader for `fileName` (ANSI code page, at most 259
    // bytes). A failed step shows its message box and releases the graph.
    bool BuildFileGraph(const char* fileName);
    // A stream graph around the net receiver for the stream head (78 bytes, or 118 behind a
    // prefix); `poolSize` is not used here.
    bool BuildStreamGraph(BYTE* header, DWORD headerSize, DWORD poolSize);

    bool IsVideoConnected() const { return m_bVideoConnected.load(); }
    bool IsAudioConnected() const { return m_bAudioConnected.load(); }

  private:
    // Step 6 of Create: the control interfaces, the time format and the decoder.
    bool QueryControls();
    void RegisterInRot();
    void RemoveFromRot();
    bool QueryState(FILTER_STATE wanted);
    // Makes `change` unless the graph is in `target` already.
    bool ChangeState(FILTER_STATE target, HRESULT (STDMETHODCALLTYPE IMediaControl::*change)());
    bool ReadSeconds(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*read)(LONGLONG*), double* seconds);
    // A counted copy of a field, taken under the lock.
    template <typename T>
    ComPtr<T> Take(const ComPtr<T>& field) const {
        std::lock_guard lock(m_lock);
        return field;
    }
    template <typename T>
    void Store(ComPtr<T>& field, ComPtr<T> value) {
        ComPtr<T> old;
        {
            std::lock_guard lock(m_lock);
            old = std::move(field);
            field = std::move(value);
        }
    }

    // The builds' shared steps (dx_graph_build.cpp).
    // Each fails with its box's text and why: the class, the filter or the answer that failed.
    struct Failure {
        const char16_t* text = nullptr;  // the box's text; NULL: no box
        std::u16string reason;
    };
    // Adds a created renderer to the graph as `name`; a refusal fails with `text` and the answer.
    static bool AddRenderer(IGraphBuilder* graph, IBaseFilter* renderer, const char16_t* name,
                            const char16_t* text, Failure* failure);
    bool AddAudioRenderer(IGraphBuilder* graph, Failure* failure);
    bool AddVideoRenderer(IGraphBuilder* graph, Failure* failure);
    // Writes the failure to the debugger output and shows its box (a plain one when `plain`),
    // then releases the graph object; counted for a stream build. False.
    bool FailBuild(const Failure& failure, bool stream, bool plain = false);
    bool BeginStreamBuild();

    mutable std::mutex m_lock;  // guards the interface fields, never held across a call

    // The control group.
    ComPtr<IGraphBuilder> m_pGraph;
    ComPtr<IMediaControl> m_pMediaControl;
    ComPtr<IMediaEventEx> m_pMediaEvent;
    ComPtr<IBasicVideo> m_pBasicVideo;
    ComPtr<IBasicAudio> m_pBasicAudio;
    ComPtr<IVideoWindow> m_pVideoWindow;
    ComPtr<IMediaSeeking> m_pMediaSeeking;
    ComPtr<IMediaPosition> m_pMediaPosition;
    ComPtr<IVideoFrameStep> m_pFrameStep;
    ComPtr<IBaseFilter> m_pDecoder;
    // The build group.
    ComPtr<IBaseFilter> m_pAudioRenderer;
    ComPtr<IBaseFilter> m_pNetFilter;
    ComPtr<INetReceiveFilter> m_pNetReceiver;
    ComPtr<IBaseFilter> m_pSourceFilter;
    ComPtr<IVEXAFileReader> m_pFileReader;
    ComPtr<IBaseFilter> m_pVideoRenderer;
    ComPtr<IVMRWindowlessControl> m_pWindowless;

    DWORD m_dwRotCookie = 0;  // the application's threads only
    std::atomic<bool> m_bCreated{false};
    std::atomic<HWND> m_hVideoWnd{nullptr};
    std::atomic_flag m_bRepainting;  // set and cleared only by the repaint that owns it
    std::atomic<bool> m_bVideoConnected{false};
    std::atomic<bool> m_bAudioConnected{false};
    // The file build played on without its picture: the size answers 0 x 0.
    std::atomic<bool> m_bNoPicture{false};
};

// Pins of a filter, for the builds.
using PinList = std::vector<ComPtr<IPin>>;
// The first pin of `direction` that is not connected, with a reference; E_FAIL when none is.
HRESULT GetUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** out);
// Connects `outputPin` through intelligent connect to the first free input pin of `filter`.
HRESULT ConnectToFilter(IGraphBuilder* graph, IPin* outputPin, IBaseFilter* filter);
// Every pin of `direction` that is not connected, in enumeration order; S_FALSE for a NULL
// filter.
HRESULT GetUnconnectedPins(IBaseFilter* filter, PIN_DIRECTION direction, PinList* pins);

// Consecutive failed stream builds over all ports; -1 while the failure question is shown.
extern std::atomic<int> g_nStreamBuildFailures;

// Ends the host process when the user answers Yes to the failure question. The default calls
// exit(-1); tests put their own in. Returns the previous hook.
using ExitHook = void (*)(int code);
ExitHook SetExitHook(ExitHook hook);

}  // namespace reelkit
