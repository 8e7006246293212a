// Test controls of the stock renderers. Process-wide; ResetRendererHooks restores normal
// behaviour.
#pragma once

#include <cstddef>

namespace dshow_test {

// From now on a video renderer whose input connects asks its upstream pin, through QueryAccept,
// for rows of a stride rounded up to a multiple of `pixels` (as a renderer does whose surfaces
// are wider than the picture); the upstream pin answers whether it will write such rows. 0 or
// 1: no proposal.
void SetVideoSurfaceAlignment(int pixels);

// From now on every picture a video renderer of the process presents (each sample it draws, the
// cue of a pause included) is handed to `hook`, on the thread that renders it, while the
// renderer holds its picture; nullptr: none. Tests count pictures where they are delivered,
// rather than by polling what a window shows.
using PresentedPictureHook = void (*)(const void* picture, std::size_t bytes);
void SetPresentedPictureHook(PresentedPictureHook hook);
void ResetRendererHooks();

// Timed samples that renderers of the process hold now, waiting for their time on the clock.
int SamplesWaitingForClock();

}  // namespace dshow_test
