// The renderers' controls forwarded by the graph manager.
#include "graph/renderer_controls.h"

#include "graph/filter_graph.h"

namespace platform::dshow::graph {

// Filters are asked in graph order and the first that answers wins. QueryInterface returns the
// pointer with a reference added, which Find adopts. The result is null when no filter has `iid`.
void* RendererControls::FindInterface(REFIID iid) {
    for (const ComPtr<IBaseFilter>& filter : graph_.Filters()) {
        void* found = nullptr;
        if (SUCCEEDED(filter->QueryInterface(iid, &found)) && found) return found;
    }
    return nullptr;
}

ComPtr<IVideoFrameStep> RendererControls::Stepper(IUnknown* filter) {
    // A filter the caller names is used even if it is not the graph's first stepper. If that
    // filter lacks IVideoFrameStep, the result is empty and the caller reports
    // VFW_E_FRAME_STEP_UNSUPPORTED without searching further.
    if (filter) return ComPtr<IUnknown>::Retain(filter).As<IVideoFrameStep>(IID_IVideoFrameStep);
    return Find<IVideoFrameStep>(IID_IVideoFrameStep);
}

HRESULT RendererControls::Step(DWORD frames, IUnknown* filter) {
    ComPtr<IVideoFrameStep> stepper = Stepper(filter);
    return stepper ? stepper->Step(frames, nullptr) : VFW_E_FRAME_STEP_UNSUPPORTED;
}

HRESULT RendererControls::CanStep(LONG multiple, IUnknown* filter) {
    ComPtr<IVideoFrameStep> stepper = Stepper(filter);
    return stepper ? stepper->CanStep(multiple, nullptr) : VFW_E_FRAME_STEP_UNSUPPORTED;
}

HRESULT RendererControls::CancelStep() {
    // CancelStep has no filter argument, so it always goes to the first stepping filter of the
    // graph.
    ComPtr<IVideoFrameStep> stepper = Stepper(nullptr);
    return stepper ? stepper->CancelStep() : VFW_E_FRAME_STEP_UNSUPPORTED;
}

}  // namespace platform::dshow::graph
