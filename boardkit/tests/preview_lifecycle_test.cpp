// Preview thread life: starts and stops, refused and failed starts with their lines and exit
// codes, the close of a channel whose preview is still starting, and start/stop cycles against a
// thread that keeps drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "preview_fixture.h"
#include "preview_renderer.h"
#include "win32/kernel.h"
#include "zkv/boardkit.h"

namespace boardkit_test {
namespace {

namespace hooks = platform::d3d9test;

class PreviewLifecycleTest : public PreviewFixture {
  protected:
    // A handle of the current preview thread that stays valid after StopPreview closes its own.
    HANDLE DuplicateThread() {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), Probe(channel()).preview_thread(), GetCurrentProcess(),
                        &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
        return copy;
    }
};

TEST_F(PreviewLifecycleTest, StartArgumentsAreChecked) {
    const RECT dest{0, 0, 10, 10};
    EXPECT_EQ(channel().StartPreview(nullptr, &dest, 0, 0, 0), E_HANDLE);
    EXPECT_EQ(channel().StartPreview(window_, nullptr, 0, 0, 0), E_POINTER);
    EXPECT_EQ(Probe(channel()).preview_thread(), nullptr);
    EXPECT_EQ(Probe(channel()).window(), nullptr);
    EXPECT_EQ(channel().StopPreview(), 1);
}

TEST_F(PreviewLifecycleTest, StartStoresItsArgumentsAndStopEndsTheThreadWithZero) {
    const RECT dest{3, 4, 200, 150};
    ASSERT_EQ(channel().StartPreview(window_, &dest, 7, 8, 9), 0);
    ASSERT_TRUE(WaitFor([&] { return channel().PreviewRunning() == 1; }));
    EXPECT_EQ(Probe(channel()).window(), window_);
    EXPECT_EQ(Probe(channel()).dest().left, 3);
    EXPECT_EQ(Probe(channel()).dest().bottom, 150);
    EXPECT_EQ(Probe(channel()).reserved1(), 7);
    EXPECT_EQ(Probe(channel()).reserved3(), 9);
    EXPECT_GT(hooks::LiveObjects(), 0);
    HANDLE thread = DuplicateThread();
    EXPECT_EQ(channel().StopPreview(), 0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, boardkit::kPreviewExitStopped);
    CloseHandle(thread);
    EXPECT_EQ(Probe(channel()).preview_thread(), nullptr);
    EXPECT_EQ(channel().PreviewRunning(), 0);
    EXPECT_EQ(Probe(channel()).window(), nullptr);
    EXPECT_EQ(hooks::LiveObjects(), 0);
    EXPECT_EQ(channel().StopPreview(), 1);
}

TEST_F(PreviewLifecycleTest, SecondStartOnARunningPreviewIsRefused) {
    const RECT dest{0, 0, 100, 100};
    StartAndWait(dest);
    HANDLE thread = Probe(channel()).preview_thread();
    HWND other = platform::CreateSurfaceWindow(50, 50);
    const RECT elsewhere{5, 5, 20, 20};
    EXPECT_EQ(channel().StartPreview(other, &elsewhere, 0, 0, 0), E_FAIL);
    EXPECT_EQ(Probe(channel()).preview_thread(), thread);
    EXPECT_EQ(Probe(channel()).window(), window_);
    EXPECT_EQ(Probe(channel()).dest().right, 100);
    EXPECT_EQ(channel().StopPreview(), 0);
    DestroyWindow(other);
}

TEST_F(PreviewLifecycleTest, ThreadWithoutChannelEndsWithOne) {
    EXPECT_EQ(boardkit::PreviewThreadProc(nullptr), boardkit::kPreviewExitNoChannel);
}

TEST_F(PreviewLifecycleTest, DeviceCreationFailuresWriteTheirLines) {
    const struct {
        HRESULT result;
        const char* line;
    } cases[] = {
        {D3DERR_INVALIDCALL, "[WDM]failed hr = D3DERR_INVALIDCALL0x8876086c\n"},
        {D3DERR_NOTAVAILABLE, "[WDM]failed hr = D3DERR_NOTAVAILABLE0x8876086a\n"},
        {D3DERR_OUTOFVIDEOMEMORY, "[WDM]failed hr = D3DERR_OUTOFVIDEOMEMORY0x8876017c\n"},
        {static_cast<HRESULT>(0x8007000Eu), "[WDM]failed hr = 0x8007000e\n"},
    };
    const RECT dest{0, 0, 100, 100};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        debug_.Clear();
        hooks::FailCall(hooks::Call::kCreateDevice, c.result);
        ASSERT_EQ(channel().StartPreview(window_, &dest, 0, 0, 0), 0);
        EXPECT_EQ(WaitThreadEnd(), boardkit::kPreviewExitInitFailed);
        EXPECT_EQ(debug_.Lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(hooks::LiveObjects(), 0);
        EXPECT_EQ(Probe(channel()).surface().d3d(), nullptr);
        EXPECT_EQ(channel().PreviewRunning(), 0);
        EXPECT_EQ(channel().StopPreview(), 0);
    }
}

TEST_F(PreviewLifecycleTest, FailedStartReleasesWhatItCreatedAndTheNextStartRuns) {
    const struct {
        const char* name;
        hooks::Call call;
        int skip;
    } cases[] = {
        {"no Direct3D object", hooks::Call::kDirect3DCreate9, 0},
        {"no texture of either format", hooks::Call::kCreateTexture, 0},
        {"no texture description", hooks::Call::kTextureGetLevelDesc, 0},
        {"no picture quad", hooks::Call::kCreateVertexBuffer, 0},
    };
    const RECT dest{0, 0, 100, 100};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hooks::ResetHooks();
        debug_.Clear();
        hooks::FailCall(c.call, D3DERR_INVALIDCALL,
                        {.skip = c.skip, .times = platform::FaultCount::kAlways});
        ASSERT_EQ(channel().StartPreview(window_, &dest, 0, 0, 0), 0);
        EXPECT_EQ(WaitThreadEnd(), boardkit::kPreviewExitInitFailed);
        EXPECT_EQ(hooks::LiveObjects(), 0);
        EXPECT_TRUE(debug_.Lines().empty());
        // The failed thread is collected by the stop (or by the next start); either way the next
        // preview runs until it is stopped, not ended by a signal left from before.
        hooks::ClearFaults();
        if (c.call == hooks::Call::kCreateTexture) {
            EXPECT_EQ(channel().StopPreview(), 0);
        }
        StartAndWait(dest);
        EXPECT_EQ(WaitForSingleObject(Probe(channel()).preview_thread(), 300), WAIT_TIMEOUT);
        EXPECT_EQ(channel().PreviewRunning(), 1);
        EXPECT_EQ(channel().StopPreview(), 0);
        EXPECT_EQ(hooks::LiveObjects(), 0);
    }
}

TEST_F(PreviewLifecycleTest, TextureFallsBackToRgbWhenUyvyIsRefused) {
    hooks::FailCall(hooks::Call::kCreateTexture, D3DERR_INVALIDCALL);
    StartAndWait(RECT{0, 0, 10, 10});
    EXPECT_EQ(Probe(channel()).surface().uyvy(), 0);
    EXPECT_EQ(hooks::CallCount(hooks::Call::kCreateTexture), 2);
}

TEST_F(PreviewLifecycleTest, OverlayBufferFailuresOnlyLoseTheirOverlays) {
    // The quad goes through; every overlay buffer and the font fail.
    hooks::FailCall(hooks::Call::kCreateVertexBuffer, D3DERR_OUTOFVIDEOMEMORY,
                    {.skip = 1, .times = platform::FaultCount::kAlways});
    hooks::FailCall(hooks::Call::kD3DXCreateFont, E_FAIL, {.times = platform::FaultCount::kAlways});
    boardkit::CChannel& c = channel();
    Probe(c).overlays().m_nMaskCount = 2;
    boardkit::OsdState& osd = Probe(c).osd();
    osd.m_bOsdEnabled = osd.m_bOsdConfigured = osd.m_bOsdTextShown = 1;
    const RECT area{0, 0, 100, 100};
    c.SetVirtualArea(&area, 1, 0);
    StartAndWait(OneToOne(0, 0));
    EXPECT_EQ(Probe(c).surface().font(), nullptr);
    EXPECT_EQ(Probe(c).surface().mask_buffer(0), nullptr);
    const std::vector<BYTE> picture = UyvyPattern(Width(), Height());
    EXPECT_EQ(c.RenderPreviewFrame(picture.data()), S_OK);
}

// A close while the preview thread is still creating its objects waits for that thread: held
// at the lock it takes when it publishes the overlay buffers, the thread cannot finish its
// start until the test lets it go.
TEST_F(PreviewLifecycleTest, CloseStopsAPreviewThreadThatIsStillStarting) {
    const RECT dest{0, 0, 100, 100};
    std::atomic<bool> closed{false};
    std::thread closer;
    {
        std::unique_lock hold(Probe(channel()).preview_lock());
        ASSERT_EQ(channel().StartPreview(window_, &dest, 0, 0, 0), 0);
        ASSERT_TRUE(
            WaitFor([] { return hooks::CallCount(hooks::Call::kCreateVertexBuffer) >= 1; }));
        EXPECT_EQ(channel().PreviewRunning(), 0);
        closer = std::thread([&] {
            channel().Close();
            closed = true;
        });
        Sleep(100);
        EXPECT_FALSE(closed.load());  // the close waits for the thread
    }
    closer.join();
    EXPECT_EQ(Probe(channel()).preview_thread(), nullptr);
    EXPECT_EQ(channel().PreviewRunning(), 0);
    EXPECT_EQ(hooks::LiveObjects(), 0);
}

TEST_F(PreviewLifecycleTest, DestroyingAChannelStopsItsPreview) {
    {
        boardkit::CChannel c;
        const RECT dest{0, 0, 100, 100};
        ASSERT_EQ(c.StartPreview(window_, &dest, 0, 0, 0), 0);
        ASSERT_TRUE(WaitFor([&] { return c.PreviewRunning() == 1; }));
    }
    EXPECT_EQ(hooks::LiveObjects(), 0);
}

// Start and stop cycles while another thread draws frames as fast as it can (raw mode) and
// delivers packets (decoded mode): no draw may touch released objects.
// The system's names of this process's threads (top -H shows them).
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

// However long drawing takes (a slow build, a slow machine), a preview draws every picture that
// comes no faster than it is drawn: it skips one only when a newer picture replaced it before it
// could be drawn. Its thread runs below normal priority, on what the stream's threads leave of
// the processor, and is named by what it does.
TEST_F(PreviewLifecycleTest, EveryPictureThatComesNoFasterThanItIsDrawnIsDrawn) {
    channel().SetCaptureIndex(5);
    // Scaled up to the whole window: the longest draw there is.
    const RECT dest{0, 0, kWindowWidth, kWindowHeight};
    StartAndWait(dest);
    EXPECT_EQ(GetThreadPriority(Probe(channel()).preview_thread()), THREAD_PRIORITY_LOWEST);
    const std::vector<std::string> names = ThreadNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "preview 5"), names.end());

    const std::vector<BYTE> picture = UyvyPattern(Width(), Height());
    constexpr int kPictures = 300;
    for (int i = 0; i < kPictures; ++i) {
        ASSERT_TRUE(channel().OfferPreviewFrame(picture.data(), false));
        ASSERT_TRUE(WaitFor([&] {
            return channel().PreviewPicturesDrawn() + channel().PreviewPicturesSkipped() >=
                   static_cast<std::uint64_t>(i + 1);
        }));
    }
    EXPECT_EQ(channel().PreviewPicturesDrawn(), static_cast<std::uint64_t>(kPictures));
    EXPECT_EQ(channel().PreviewPicturesSkipped(), 0u);
    EXPECT_EQ(channel().StopPreview(), 0);
}

TEST_F(PreviewLifecycleTest, StartAndStopAgainstADrawingThread) {
    for (int mode : {ZKV_PREVIEW_RAW, ZKV_PREVIEW_DECODED}) {
        SCOPED_TRACE(mode);
        boardkit::ProcessSdk().SetPreviewMode(mode);
        hooks::ResetHooks();
        // A decoded frame is drawn from the channel's picture buffer; a raw one from this.
        const std::vector<BYTE> picture = UyvyPattern(Width(), Height());
        std::vector<BYTE> i420(static_cast<std::size_t>(Width()) * Height() * 3 / 2, 128);
        std::atomic<bool> stop{false};
        std::atomic<int> drawn{0};
        std::thread drawer([&] {
            while (!stop.load()) {
                const BYTE* source = mode == ZKV_PREVIEW_RAW ? picture.data() : i420.data();
                if (channel().RenderPreviewFrame(source) == S_OK) ++drawn;
                // Still far faster than a board delivers frames; without a pause the preview
                // lock, which is not fair, starves the starts and stops that wait for it.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const RECT areas[2] = {{10, 10, 100, 100}, {200, 200, 300, 300}};
        for (int cycle = 0; cycle < 8; ++cycle) {
            const RECT dest{cycle, cycle, 300 + cycle, 250};
            ASSERT_EQ(channel().StartPreview(window_, &dest, 0, 0, 0), 0);
            channel().SetVirtualArea(areas, 1 + cycle % 2, cycle % 2);
            if (cycle % 3 != 0) WaitFor([&] { return channel().PreviewRunning() == 1; });
            if (cycle % 3 == 2) {
                const int before = drawn.load();
                EXPECT_TRUE(WaitFor([&] { return drawn.load() > before; }));
            }
            EXPECT_EQ(channel().StopPreview(), 0);
            EXPECT_EQ(hooks::LiveObjects(), 0);
        }
        stop = true;
        drawer.join();
        EXPECT_GT(drawn.load(), 0);
    }
}

// A close from another thread while this one starts and stops the preview, as an application
// that does not keep to one thread a channel may: never a crash or a device used after its
// reset, and no Direct3D object left behind.
TEST_F(PreviewLifecycleTest, CloseFromAnotherThreadWhileThePreviewStartsAndStops) {
    const RECT dest{0, 0, 100, 100};
    std::atomic<bool> stop{false};
    std::atomic<int> closes{0};
    std::thread closer([&] {
        while (!stop.load()) {
            channel().Close();
            ++closes;
            std::this_thread::yield();
        }
    });
    for (int cycle = 0; cycle < 200; ++cycle) {
        channel().StartPreview(window_, &dest, 0, 0, 0);  // refused while a thread still runs
        // Now and then the preview thread gets further before the stop (the close meets it
        // anywhere from its start to its drawing).
        if (cycle % 4 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        channel().StopPreview();
    }
    stop = true;
    closer.join();
    EXPECT_GT(closes.load(), 0);
    channel().Close();
    EXPECT_EQ(Probe(channel()).preview_thread(), nullptr);
    EXPECT_EQ(channel().PreviewRunning(), 0);
    EXPECT_EQ(hooks::LiveObjects(), 0);
}

}  // namespace
}  // namespace boardkit_test
