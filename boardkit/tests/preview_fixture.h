// Preview test fixture: a board object whose first channel is previewed (closed, so no
// capture-engine calls), a surface window filled with a sentinel colour, the Direct3D test hooks,
// captured debugger output, and picture builders and pixel checks for the window's surface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board_sdk.h"
#include "channel_probe.h"
#include "d3d9/test_hooks.h"
#include "device_manager.h"
#include "testing/debug_capture.h"
#include "win32/window.h"

namespace boardkit_test {

inline constexpr std::uint32_t kSentinel = 0x123456u;

class PreviewFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    boardkit::CChannel& channel() { return board_.m_Channels[0]; }
    int Width() { return channel().PreviewWidth(); }
    int Height() { return channel().PreviewHeight(); }
    // The destination that shows the back buffer (W - 1 x H - 1) one to one at (x, y).
    RECT OneToOne(int x, int y) { return RECT{x, y, x + Width() - 1, y + Height() - 1}; }

    // Fills the window's surface with the sentinel colour.
    void FillSentinel();
    // Starts the preview and waits (seconds) until its Direct3D objects exist.
    void StartAndWait(const RECT& dest);
    // Waits (seconds) until the preview thread has drawn or skipped every picture offered to it.
    bool WaitUntilDrawn();
    // Waits (seconds) for the channel's preview thread to end; its exit code.
    DWORD WaitThreadEnd();
    std::uint32_t Pixel(int x, int y);

    platform::d3d9test::ScopedD3D9Hooks hooks_;
    testing_support::DebugCapture debug_;
    boardkit::CDeviceManager board_;
    HWND window_ = nullptr;
    static constexpr int kWindowWidth = 760;
    static constexpr int kWindowHeight = 620;
};

// Polls `done` until it holds or `seconds` pass.
template <typename F>
bool WaitFor(F done, int seconds = 10);

// A UYVY picture with colour varying along both axes and detail in the luma.
std::vector<BYTE> UyvyPattern(int width, int height);
// A UYVY picture of one colour.
std::vector<BYTE> UyvyFlat(int width, int height, int y, int u, int v);
// The 0x00RRGGBB pixels a texture shows of a picture, per texel: through the kit's RGB24
// converter (X8R8G8B8 texture), or the device's YUV conversion of the UYVY bytes.
std::vector<std::uint32_t> RgbTexels(int width, int height, const std::vector<BYTE>& rgb24);
std::vector<std::uint32_t> UyvyTexels(int width, int height, const std::vector<BYTE>& uyvy);

// Counts the destination pixels whose colour is no blend of the texels within one texel (in each
// direction) of where they map (a channel outside those texels' range); reports the first few.
int MismatchedPixels(HWND window, const RECT& dest, int width, int height,
                     const std::vector<std::uint32_t>& texels);
// Counts the pixels outside `dest` that are not the sentinel.
int TouchedOutside(HWND window, const RECT& dest);

template <typename F>
bool WaitFor(F done, int seconds) {
    for (int i = 0; i < seconds * 500; ++i) {
        if (done()) return true;
        Sleep(2);
    }
    return done();
}

}  // namespace boardkit_test
