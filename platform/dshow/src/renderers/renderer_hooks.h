// The renderers' side of their test controls (dshow/renderer_test_hooks.h).
#pragma once

#include <atomic>
#include <cstddef>

namespace platform::dshow::renderers {

// The stride alignment a video renderer proposes when it connects (0: none).
int SurfaceAlignment();

// Hands a picture a video renderer has just presented to the test's hook, if one is set.
void PicturePresented(const void* picture, std::size_t bytes);

// Counts a timed sample as waiting for its time while it lives.
class ClockWait {
  public:
    ClockWait();
    ~ClockWait();
    ClockWait(const ClockWait&) = delete;
    ClockWait& operator=(const ClockWait&) = delete;
};

}  // namespace platform::dshow::renderers
