// Test controls of the stock renderers. Process-wide; ResetRendererHooks restores normal
// behaviour.
#pragma once

namespace dshow_test {

// From now on a video renderer whose input connects asks its upstream pin, through QueryAccept,
// for rows of a stride rounded up to a multiple of `pixels` (as a renderer does whose surfaces
// are wider than the picture); the upstream pin answers whether it will write such rows. 0 or
// 1: no proposal.
void SetVideoSurfaceAlignment(int pixels);
void ResetRendererHooks();

// Timed samples that renderers of the process hold now, waiting for their time on the clock.
int SamplesWaitingForClock();

}  // namespace dshow_test
