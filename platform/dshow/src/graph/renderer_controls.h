// The renderers' controls as the graph offers them: IBasicAudio goes to the graph's audio
// renderer, IBasicVideo and IVideoWindow to its video renderer, IVideoFrameStep to the renderer
// that steps (each: the first filter of the graph that has the interface). Without such a
// filter the calls answer E_NOINTERFACE (VFW_E_FRAME_STEP_UNSUPPORTED for a step) and change
// nothing. Frame stepping itself is the renderer's: it shows the frames asked for, holds the
// stream and reports EC_STEP_COMPLETE, which the graph passes on.
#pragma once

#include "dshow/control.h"
#include "dshow/errors.h"
#include "graph/com_ptr.h"
#include "graph/graph_part.h"

namespace platform::dshow::graph {

class FilterGraph;

// One forwarding method: `Params` as declared, `Args` the names passed on.
#define GRAPH_FORWARD(Interface, Method, Params, Args)               \
    HRESULT STDMETHODCALLTYPE Method Params override {               \
        ComPtr<Interface> target = Find<Interface>(IID_##Interface); \
        return target ? target->Method Args : E_NOINTERFACE;         \
    }

class RendererControls final
    : public GraphPart<IBasicAudio, IBasicVideo, IVideoWindow, IVideoFrameStep> {
  public:
    RendererControls(IUnknown& outer, FilterGraph& graph) : GraphPart(outer), graph_(graph) {}

    // IBasicAudio
    GRAPH_FORWARD(IBasicAudio, put_Volume, (LONG volume), (volume))
    GRAPH_FORWARD(IBasicAudio, get_Volume, (LONG * volume), (volume))
    GRAPH_FORWARD(IBasicAudio, put_Balance, (LONG balance), (balance))
    GRAPH_FORWARD(IBasicAudio, get_Balance, (LONG * balance), (balance))
    // IBasicVideo
    GRAPH_FORWARD(IBasicVideo, get_AvgTimePerFrame, (REFTIME * time), (time))
    GRAPH_FORWARD(IBasicVideo, get_BitRate, (LONG * rate), (rate))
    GRAPH_FORWARD(IBasicVideo, get_BitErrorRate, (LONG * rate), (rate))
    GRAPH_FORWARD(IBasicVideo, get_VideoWidth, (LONG * width), (width))
    GRAPH_FORWARD(IBasicVideo, get_VideoHeight, (LONG * height), (height))
    GRAPH_FORWARD(IBasicVideo, put_SourceLeft, (LONG value), (value))
    GRAPH_FORWARD(IBasicVideo, get_SourceLeft, (LONG * value), (value))
    GRAPH_FORWARD(IBasicVideo, put_SourceWidth, (LONG value), (value))
    GRAPH_FORWARD(IBasicVideo, get_SourceWidth, (LONG * value), (value))
    GRAPH_FORWARD(IBasicVideo, put_SourceTop, (LONG value), (value))
    GRAPH_FORWARD(IBasicVideo, get_SourceTop, (LONG * value), (value))
    GRAPH_FORWARD(IBasicVideo, put_SourceHeight, (LONG value), (value))
    GRAPH_FORWARD(IBasicVideo, get_SourceHeight, (LONG * value), (value))
    GRAPH_FORWARD(IBasicVideo, put_DestinationLeft, (LONG value), (value))
    GRAPH_FORWARD(IBasicVideo, get_DestinationLeft, (LONG * value), (value))
    GRAPH_FORWARD(IBasicVideo, put_DestinationWidth, (LONG value), (value))
    GRAPH_FORWARD(IBasicVideo, get_DestinationWidth, (LONG * value), (value))
    GRAPH_FORWARD(IBasicVideo, put_DestinationTop, (LONG value), (value))
    GRAPH_FORWARD(IBasicVideo, get_DestinationTop, (LONG * value), (value))
    GRAPH_FORWARD(IBasicVideo, put_DestinationHeight, (LONG value), (value))
    GRAPH_FORWARD(IBasicVideo, get_DestinationHeight, (LONG * value), (value))
    GRAPH_FORWARD(IBasicVideo, SetSourcePosition, (LONG left, LONG top, LONG width, LONG height),
                  (left, top, width, height))
    GRAPH_FORWARD(IBasicVideo, GetSourcePosition,
                  (LONG * left, LONG* top, LONG* width, LONG* height), (left, top, width, height))
    GRAPH_FORWARD(IBasicVideo, SetDefaultSourcePosition, (), ())
    GRAPH_FORWARD(IBasicVideo, SetDestinationPosition,
                  (LONG left, LONG top, LONG width, LONG height), (left, top, width, height))
    GRAPH_FORWARD(IBasicVideo, GetDestinationPosition,
                  (LONG * left, LONG* top, LONG* width, LONG* height), (left, top, width, height))
    GRAPH_FORWARD(IBasicVideo, SetDefaultDestinationPosition, (), ())
    GRAPH_FORWARD(IBasicVideo, GetVideoSize, (LONG * width, LONG* height), (width, height))
    GRAPH_FORWARD(IBasicVideo, GetCurrentImage, (LONG * size, LONG* image), (size, image))
    GRAPH_FORWARD(IBasicVideo, IsUsingDefaultSource, (), ())
    GRAPH_FORWARD(IBasicVideo, IsUsingDefaultDestination, (), ())
    // IVideoWindow
    GRAPH_FORWARD(IVideoWindow, put_WindowStyle, (LONG style), (style))
    GRAPH_FORWARD(IVideoWindow, get_WindowStyle, (LONG * style), (style))
    GRAPH_FORWARD(IVideoWindow, put_AutoShow, (LONG auto_show), (auto_show))
    GRAPH_FORWARD(IVideoWindow, get_AutoShow, (LONG * auto_show), (auto_show))
    GRAPH_FORWARD(IVideoWindow, put_Visible, (LONG visible), (visible))
    GRAPH_FORWARD(IVideoWindow, get_Visible, (LONG * visible), (visible))
    GRAPH_FORWARD(IVideoWindow, put_Owner, (OAHWND owner), (owner))
    GRAPH_FORWARD(IVideoWindow, get_Owner, (OAHWND * owner), (owner))
    GRAPH_FORWARD(IVideoWindow, put_MessageDrain, (OAHWND drain), (drain))
    GRAPH_FORWARD(IVideoWindow, get_MessageDrain, (OAHWND * drain), (drain))
    GRAPH_FORWARD(IVideoWindow, SetWindowPosition, (LONG left, LONG top, LONG width, LONG height),
                  (left, top, width, height))
    GRAPH_FORWARD(IVideoWindow, GetWindowPosition,
                  (LONG * left, LONG* top, LONG* width, LONG* height), (left, top, width, height))
    GRAPH_FORWARD(IVideoWindow, get_BorderColor, (LONG * color), (color))
    GRAPH_FORWARD(IVideoWindow, put_BorderColor, (LONG color), (color))
    GRAPH_FORWARD(IVideoWindow, get_FullScreenMode, (LONG * mode), (mode))
    GRAPH_FORWARD(IVideoWindow, put_FullScreenMode, (LONG mode), (mode))
    GRAPH_FORWARD(IVideoWindow, NotifyOwnerMessage,
                  (OAHWND window, LONG message, LONG_PTR wparam, LONG_PTR lparam),
                  (window, message, wparam, lparam))
    GRAPH_FORWARD(IVideoWindow, HideCursor, (LONG hide), (hide))
    GRAPH_FORWARD(IVideoWindow, IsCursorHidden, (LONG * hidden), (hidden))

    // IVideoFrameStep
    HRESULT STDMETHODCALLTYPE Step(DWORD frames, IUnknown* filter) override;
    HRESULT STDMETHODCALLTYPE CanStep(LONG multiple, IUnknown* filter) override;
    HRESULT STDMETHODCALLTYPE CancelStep() override;

  private:
    // The first filter of the graph that has the interface `iid`.
    template <typename Interface>
    ComPtr<Interface> Find(REFIID iid) {
        return ComPtr<Interface>::Adopt(static_cast<Interface*>(FindInterface(iid)));
    }
    void* FindInterface(REFIID iid);
    // The stepping interface of `filter`, or of the first filter that has one.
    ComPtr<IVideoFrameStep> Stepper(IUnknown* filter);

    FilterGraph& graph_;
};

#undef GRAPH_FORWARD

}  // namespace platform::dshow::graph
