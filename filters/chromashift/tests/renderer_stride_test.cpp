// The adapter in front of the stock video renderer when the renderer asks for rows wider than
// the picture (its test hook): the adapter accepts the renderer's proposal, re-lays every frame at
// the wider stride, and the renderer shows the same picture as when it is fed directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dshow/renderer_test_hooks.h"
#include "dshow/vmr.h"
#include "testing/dshow/filter_harness.h"
#include "testing/dshow/filter_library.h"
#include "testing/temp_registry.h"
#include "win32/window.h"
#include "yuv_reference.h"
#include "zkv/chromashift.h"

namespace {

using testing_support::dshow::GraphManager;
using testing_support::dshow::PinOf;
using testing_support::dshow::TestSource;

constexpr LONG kWidth = 352, kHeight = 288;

template <typename T>
T* Query(IUnknown* object, REFIID iid) {
    void* out = nullptr;
    return SUCCEEDED(object->QueryInterface(iid, &out)) ? static_cast<T*>(out) : nullptr;
}

IBaseFilter* Create(REFCLSID clsid) {
    IBaseFilter* filter = nullptr;
    CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                     reinterpret_cast<void**>(&filter));
    return filter;
}

struct Shown {
    std::vector<std::uint32_t> pixels;  // the window after the frame was drawn
    LONG renderer_stride = 0;           // biWidth of the renderer's connection
};

// Draws `frame` (IYUV) through a graph source -> [adapter ->] video renderer into a window of the
// picture's size and reads the window back.
void DrawThrough(bool through_adapter, const std::vector<BYTE>& frame, Shown* shown) {
    GraphManager graph;
    ASSERT_NE(graph.graph(), nullptr);
    const CMediaType iyuv = testing_support::dshow::VideoType(MEDIASUBTYPE_IYUV, kWidth, kHeight,
                                                              12, MEDIASUBTYPE_IYUV.Data1);
    TestSource source({iyuv}, {2, 1 << 20, 1, 0});
    IBaseFilter* renderer = Create(CLSID_VideoMixingRenderer);
    ASSERT_NE(renderer, nullptr);
    IBaseFilter* adapter = through_adapter ? Create(CLSID_VexaYUVTransform) : nullptr;
    ASSERT_EQ(through_adapter, adapter != nullptr);
    IVMRFilterConfig* config = Query<IVMRFilterConfig>(renderer, IID_IVMRFilterConfig);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->SetRenderingMode(VMRMode_Windowless), S_OK);
    config->Release();
    IVMRWindowlessControl* windowless =
        Query<IVMRWindowlessControl>(renderer, IID_IVMRWindowlessControl);
    ASSERT_NE(windowless, nullptr);
    const HWND window = platform::CreateSurfaceWindow(kWidth, kHeight);
    ASSERT_EQ(windowless->SetVideoClippingWindow(window), S_OK);
    const RECT all{0, 0, kWidth, kHeight};
    ASSERT_EQ(windowless->SetVideoPosition(nullptr, &all), S_OK);

    IGraphBuilder* g = graph.graph();
    ASSERT_EQ(g->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(g->AddFilter(renderer, u"Video Render"), S_OK);
    if (adapter) {
        ASSERT_EQ(g->AddFilter(adapter, u"VexaYUV Transform"), S_OK);
        ASSERT_EQ(g->ConnectDirect(source.pin(), PinOf(adapter, 0), nullptr), S_OK);
        ASSERT_EQ(g->ConnectDirect(PinOf(adapter, 1), PinOf(renderer, 0), nullptr), S_OK);
    } else {
        ASSERT_EQ(g->ConnectDirect(source.pin(), PinOf(renderer, 0), nullptr), S_OK);
    }
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(PinOf(renderer, 0)->ConnectionMediaType(&connected), S_OK);
    shown->renderer_stride =
        reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader.biWidth;
    FreeMediaType(connected);

    ASSERT_EQ(graph.Run(), S_OK);
    TestSource::Sample sample;  // untimed: drawn at once
    sample.data = frame;
    sample.sync_point = true;
    ASSERT_EQ(source.Push(sample), S_OK);
    ASSERT_EQ(graph.Stop(), S_OK);
    {
        const platform::SurfaceLock surface = platform::LockWindowSurface(window);
        ASSERT_TRUE(surface);
        for (LONG y = 0; y < kHeight; ++y)
            shown->pixels.insert(shown->pixels.end(), surface.row(y), surface.row(y) + kWidth);
    }
    if (through_adapter) platform::SaveWindowPng(window, "chromashift_renderer_stride.png");

    windowless->Release();
    g->RemoveFilter(source.filter());
    g->RemoveFilter(renderer);
    if (adapter) {
        g->RemoveFilter(adapter);
        adapter->Release();
    }
    renderer->Release();
    DestroyWindow(window);
}

TEST(ChromashiftRenderer, AWiderStrideAskedByTheRendererShowsThePictureUnchanged) {
    testing_support::TempRegistry registry;
    testing_support::dshow::RegisteredLibrary library(ZKV_CHROMASHIFT_LIBRARY);
    ASSERT_EQ(library.result(), S_OK);
    const std::vector<BYTE> frame = chromashift_test::TestPicture(kWidth * kHeight * 3 / 2, 5);

    Shown direct;
    ASSERT_NO_FATAL_FAILURE(DrawThrough(false, frame, &direct));
    EXPECT_EQ(direct.renderer_stride, kWidth);

    // Surfaces in steps of 128 pixels: the renderer asks the adapter for rows of 384.
    dshow_test::SetVideoSurfaceAlignment(128);
    Shown adapted;
    DrawThrough(true, frame, &adapted);
    dshow_test::ResetRendererHooks();
    if (HasFatalFailure()) return;
    EXPECT_EQ(adapted.renderer_stride, 384);
    ASSERT_EQ(adapted.pixels.size(), direct.pixels.size());
    EXPECT_TRUE(adapted.pixels == direct.pixels);
}

}  // namespace
