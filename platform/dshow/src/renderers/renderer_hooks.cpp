// The renderers' test controls.
#include "renderers/renderer_hooks.h"

#include "dshow/renderer_test_hooks.h"

namespace {

// Atomic so that a test's setters and the renderers' reads need no lock between them.
std::atomic<int> g_surface_alignment{0};
std::atomic<int> g_waiting_for_clock{0};
std::atomic<dshow_test::PresentedPictureHook> g_presented{nullptr};

}  // namespace

namespace platform::dshow::renderers {

int SurfaceAlignment() {
    return g_surface_alignment;
}

void PicturePresented(const void* picture, std::size_t bytes) {
    if (const dshow_test::PresentedPictureHook hook = g_presented.load()) hook(picture, bytes);
}

// The count rises and falls with each ClockWait's lifetime, so SamplesWaitingForClock reports how
// many are alive when it is read.
ClockWait::ClockWait() {
    ++g_waiting_for_clock;
}

ClockWait::~ClockWait() {
    --g_waiting_for_clock;
}

}  // namespace platform::dshow::renderers

namespace dshow_test {

void SetVideoSurfaceAlignment(int pixels) {
    g_surface_alignment = pixels;
}

void SetPresentedPictureHook(PresentedPictureHook hook) {
    g_presented = hook;
}

// The waiting count is left alone: it follows live ClockWait objects, and zeroing it would let
// their destructors drive it below zero.
void ResetRendererHooks() {
    g_surface_alignment = 0;
    g_presented = nullptr;
}

int SamplesWaitingForClock() {
    return g_waiting_for_clock;
}

}  // namespace dshow_test
