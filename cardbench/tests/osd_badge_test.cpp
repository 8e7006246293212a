// The demo's OSD lines at their default places and the simulated card's channel badge do not
// overlap: with OSD on, Play in "Preview Capture" with the live preview shows channel 0 in its
// grid cell with the board SDK's clock and text over the card's picture. Where the OSD lines lie
// is measured in the cell (their white boxes stay while the pattern's white box moves); where the
// badge lies comes from the card. A PNG of the preview is among the build's artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "cardbench_dlg.h"
#include "cardsim/cardsim.h"
#include "engine_recorder.h"
#include "resource.h"
#include "engine_impl.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "testing/wait_until.h"
#include "ui/dialog_driver.h"
#include "win32/window.h"

namespace cardbench_test {
namespace osd_badge {

using namespace cardbench;
using namespace std::chrono_literals;
namespace driver = platform::ui::driver;

// Pumps the calling thread's messages for a while.
void Pump(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::this_thread::sleep_for(10ms);
    }
}

// The pixels of `cell` in the window's client surface, row after row.
std::vector<std::uint32_t> Grab(HWND window, const RECT& cell) {
    std::vector<std::uint32_t> pixels;
    const platform::SurfaceLock surface = platform::LockWindowSurface(window);
    for (int y = cell.top; y < std::min<int>(cell.bottom, surface.height()); ++y)
        for (int x = cell.left; x < std::min<int>(cell.right, surface.width()); ++x)
            pixels.push_back(surface.at(x, y) & 0xFFFFFFu);
    return pixels;
}

bool Neutral(std::uint32_t p, int low, int high) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return std::max({r, g, b}) - std::min({r, g, b}) <= 8 && r >= low && r <= high;
}

TEST(OsdAndBadge, TheDefaultOsdLinesLeaveTheChannelBadgeClear) {
    testing_support::TempRegistry registry;
    cardsim::ResetAll();
    ASSERT_TRUE(cardsim::SetBoardCount(1));
    // The card is reset once the dialog and its engine (which takes the boards down) are gone.
    struct CardReset {
        ~CardReset() { cardsim::ResetAll(); }
    } card_reset;
    testing_support::TempDir folder;
    auto owned = std::make_unique<CTestEngine>(SdkExports(), folder.path() / "no-livefeed.so");
    CTestEngine& engine = *owned;
    CCardbenchDlg dialog(std::move(owned));
    ASSERT_TRUE(dialog.Create());
    dialog.ShowWindow(SW_SHOW);
    const HWND window = dialog.m_hWnd;
    engine.SetProgramFolder(folder.path().u16string() + u"/");

    // Preview Capture with the live preview (the default), OSD on.
    ASSERT_TRUE(driver::Click(window, IDC_OSD));
    ASSERT_TRUE(driver::Click(window, IDC_PLAY));
    ASSERT_TRUE(dialog.running());
    const HWND video = dialog.video().m_hWnd;
    const RECT cell = dialog.video().Cell(0);
    const int cw = cell.right - cell.left, ch = cell.bottom - cell.top;
    ASSERT_GT(cw, 0);
    ASSERT_GT(ch, 0);

    // The preview runs once the cell's picture changes; the clock shows from its first tick on.
    // Then grabs over more than the pattern's loop.
    std::vector<std::uint32_t> last = Grab(video, cell);
    int changes = 0;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            Pump(20ms);
            std::vector<std::uint32_t> now = Grab(video, cell);
            if (now != last) ++changes;
            last = std::move(now);
            return changes >= 3;
        },
        180s))
        << "the preview did not run";
    // Ten grabs at least 300 ms apart, each showing a newer picture than the one before (on a
    // loaded machine the preview skips pictures, and a picture grabbed twice would make the
    // pattern's moving box look as still as the OSD's).
    Pump(1500ms);
    std::vector<std::vector<std::uint32_t>> grabs;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            std::vector<std::uint32_t> now = Grab(video, cell);
            if (grabs.empty() || now != grabs.back()) {
                grabs.push_back(std::move(now));
                Pump(300ms);
            } else {
                Pump(20ms);
            }
            return grabs.size() >= 10;
        },
        180s))
        << "the preview stopped moving";
    EXPECT_TRUE(driver::SavePicture(video, PngPath("osd_badge_preview.png")));

    // The OSD lines' boxes: white in every grab.
    std::vector<bool> osd(static_cast<std::size_t>(cw) * ch, true);
    for (const auto& grab : grabs) {
        ASSERT_EQ(grab.size(), osd.size());
        for (std::size_t i = 0; i < grab.size(); ++i) osd[i] = osd[i] && grab[i] == 0xFFFFFFu;
    }
    const auto osd_pixels = std::count(osd.begin(), osd.end(), true);
    EXPECT_GT(osd_pixels, 200) << "no OSD line showed";

    // The badge, from the card's picture into the cell (one pixel more on every side for the
    // scaling's rounding).
    SIZE picture{};
    const RECT r = cardsim::PreviewBadgeRect(0, 0, &picture);
    ASSERT_GT(picture.cx, 0);
    ASSERT_GT(picture.cy, 0);
    ASSERT_LT(r.left, r.right);
    const auto to_x = [&](double x) { return x * cw / picture.cx; };
    const auto to_y = [&](double y) { return y * ch / picture.cy; };
    const RECT badge{std::max(0, static_cast<int>(std::floor(to_x(r.left))) - 1),
                     std::max(0, static_cast<int>(std::floor(to_y(r.top))) - 1),
                     std::min(cw, static_cast<int>(std::ceil(to_x(r.right))) + 1),
                     std::min(ch, static_cast<int>(std::ceil(to_y(r.bottom))) + 1)};
    int covered = 0;
    for (int y = badge.top; y < badge.bottom; ++y)
        for (int x = badge.left; x < badge.right; ++x) covered += osd[y * cw + x];
    EXPECT_EQ(covered, 0) << "OSD pixels over the channel badge";

    // The badge is there: its grey field and dark ink fill it (in a grab where the pattern's
    // moving box is elsewhere).
    double best = 0;
    for (const auto& grab : grabs) {
        int badge_pixels = 0, inside = 0;
        for (int y = badge.top + 2; y < badge.bottom - 2; ++y)
            for (int x = badge.left + 2; x < badge.right - 2; ++x) {
                const std::uint32_t p = grab[y * cw + x];
                badge_pixels += Neutral(p, 110, 150) || Neutral(p, 0, 60);
                ++inside;
            }
        if (inside > 0) best = std::max(best, static_cast<double>(badge_pixels) / inside);
    }
    EXPECT_GT(best, 0.9) << "the badge is not where the card says";

    ASSERT_TRUE(driver::Click(window, IDC_STOP));
    dialog.DestroyWindow();
}

}  // namespace osd_badge
}  // namespace cardbench_test
