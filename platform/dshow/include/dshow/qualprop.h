// IQualProp: a video renderer's playback statistics (frames drawn, frames it dropped).
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "win32/types.h"

// {1BD0ECB0-F8E2-11CE-AAC6-0020AF0B99A3}
inline constexpr IID IID_IQualProp = {
    0x1BD0ECB0, 0xF8E2, 0x11CE, {0xAA, 0xC6, 0x00, 0x20, 0xAF, 0x0B, 0x99, 0xA3}};

struct IQualProp : public IUnknown {
    // Samples received but not shown (damaged or short samples, samples late for a step).
    virtual HRESULT STDMETHODCALLTYPE get_FramesDroppedInRenderer(int* frames) = 0;
    // Pictures drawn since the renderer last left the stopped state.
    virtual HRESULT STDMETHODCALLTYPE get_FramesDrawn(int* frames) = 0;
    // Frames per 100 seconds, over the pictures drawn since streaming started.
    virtual HRESULT STDMETHODCALLTYPE get_AvgFrameRate(int* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Jitter(int* jitter) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AvgSyncOffset(int* offset) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DevSyncOffset(int* deviation) = 0;

  protected:
    ~IQualProp() = default;
};
