// The demo with four simulated boards in a real window on a virtual X server of 1600 x 1200, as a
// person meets it: the main dialog opens centred on that screen; with OSD and Mask checked, Play
// shows the wait cursor and disables Play and Stop while the boards come up, then the sixteen
// channels' previews fill the 4 x 4 grid with their OSD lines, masks and outlines; the kit's
// threads are named by what they do. PNGs of the screen while the boards come up (the pointer
// included) and of the grid are among the build's artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cardbench_dlg.h"
#include "cardsim/cardsim.h"
#include "engine_recorder.h"
#include "resource.h"
#include "engine_impl.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "testing/virtual_display.h"
#include "testing/wait_until.h"
#include "ui/dialog_driver.h"
#include "ui/display.h"
#include "win32/window.h"

namespace cardbench_test {
namespace grid_window {

using namespace cardbench;
using namespace std::chrono_literals;
namespace driver = platform::ui::driver;

// The card's first loops take a while to encode on two loaded cores.
constexpr auto kPatience = 180s;

std::vector<std::uint32_t> Grab(HWND window, const RECT& rect) {
    std::vector<std::uint32_t> pixels;
    const platform::SurfaceLock surface = platform::LockWindowSurface(window);
    for (int y = rect.top; y < std::min<int>(rect.bottom, surface.height()); ++y)
        for (int x = rect.left; x < std::min<int>(rect.right, surface.width()); ++x)
            pixels.push_back(surface.at(x, y) & 0xFFFFFFu);
    return pixels;
}

std::multiset<std::string> ThreadNames() {
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    return names;
}

TEST(GridWindow, FourBoardsInARealWindow) {
    testing_support::TempRegistry registry;
    cardsim::ResetAll();
    ASSERT_TRUE(cardsim::SetBoardCount(4));
    testing_support::TempDir folder;
    testing_support::VirtualDisplay server(1600, 1200);
    ASSERT_FALSE(server.name().empty()) << "no X display, and Xvfb did not start";
    ASSERT_TRUE(platform::ui::OpenDisplay(server.name()));

    auto owned = std::make_unique<CTestEngine>(SdkExports(), folder.path() / "no-livefeed.so");
    CTestEngine& engine = *owned;
    std::promise<HWND> ready;
    auto window = ready.get_future().share();
    struct Gui {
        std::thread thread;
        std::shared_future<HWND> window;
        std::atomic<bool> stop{false};
        ~Gui() {
            stop = true;
            if (window.wait_for(0s) == std::future_status::ready && IsWindow(window.get()))
                PostMessageW(window.get(), WM_NULL, 0, 0);
            if (thread.joinable()) thread.join();
            platform::ui::CloseDisplay();
            cardsim::ResetAll();
        }
    } gui{{}, window};
    gui.thread = std::thread([engine = std::move(owned), &ready, &stop = gui.stop]() mutable {
        CCardbenchDlg dialog(std::move(engine));
        if (!dialog.Create()) {
            ready.set_value(nullptr);
            return;
        }
        dialog.ShowWindow(SW_SHOW);
        ready.set_value(dialog.m_hWnd);
        MSG msg;
        while (!stop && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (!IsDialogMessageW(dialog.m_hWnd, &msg)) DispatchMessageW(&msg);
        }
        dialog.DestroyWindow();
    });
    ASSERT_EQ(window.wait_for(30s), std::future_status::ready);
    const HWND dialog = window.get();
    ASSERT_TRUE(dialog);
    const HWND video = GetDlgItem(dialog, IDC_VIDEO);
    engine.SetProgramFolder(folder.path().u16string() + u"/");
    SendMessageW(dialog, WM_NULL, 0, 0);
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    const auto until = [&](const std::function<bool()>& condition) {
        return testing_support::WaitUntil(condition, kPatience);
    };
    const auto enabled = [&](int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != 0; };

    // Centred on the real screen, not on one of 1280 x 1024.
    RECT outer{};
    GetWindowRect(dialog, &outer);
    EXPECT_EQ(outer.left, (1600 - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, (1200 - (outer.bottom - outer.top)) / 2);

    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(dialog, IDC_OSD)));
    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(dialog, IDC_MASK)));
    ASSERT_TRUE(until([&] {
        return IsDlgButtonChecked(dialog, IDC_OSD) == BST_CHECKED &&
               IsDlgButtonChecked(dialog, IDC_MASK) == BST_CHECKED;
    }));

    // Play: while the boards come up in raw preview mode, the dialog shows that it is busy. The
    // simulated card holds board 0's open until the dialog has been looked at.
    cardsim::Fault hold;
    hold.kind = cardsim::RequestKind::kOpen;
    hold.action = cardsim::FaultAction::kHold;
    cardsim::InjectFault(0, hold);
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(dialog, IDC_PLAY)));
    ASSERT_TRUE(cardsim::WaitForHeld(0, 90000)) << "Play never opened the boards";
    EXPECT_FALSE(enabled(IDC_PLAY)) << "Play never showed that it was starting";
    EXPECT_FALSE(enabled(IDC_STOP));
    // The X server shows the cursor the display set, once it has taken the display's requests.
    EXPECT_TRUE(until([] { return driver::WaitCursorOnDisplay(); }))
        << "no wait cursor while the boards came up";
    EXPECT_TRUE(driver::SaveScreenPicture(PngPath("real_wait_cursor_at_play.png")));
    cardsim::ReleaseHeld(0);
    ASSERT_TRUE(until([&] { return enabled(IDC_STOP); }));  // running
    const double start_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
    std::printf("Play with four boards: running after %.1f s\n", start_seconds);

    // Every cell of the 4 x 4 grid gets moving pictures.
    RECT client{};
    GetClientRect(video, &client);
    const int cw = client.right / 4, ch = client.bottom / 4;
    std::vector<std::vector<std::uint32_t>> first(16);
    for (int i = 0; i < 16; ++i)
        first[i] = Grab(video, RECT{i % 4 * cw, i / 4 * ch, i % 4 * cw + cw, i / 4 * ch + ch});
    ASSERT_TRUE(until([&] {
        for (int i = 0; i < 16; ++i) {
            const RECT cell{i % 4 * cw, i / 4 * ch, i % 4 * cw + cw, i / 4 * ch + ch};
            if (Grab(video, cell) == first[i]) return false;
        }
        return true;
    })) << "not every channel's preview reached its cell";
    EXPECT_FALSE(driver::WaitCursorOnDisplay());
    std::this_thread::sleep_for(1s);  // the OSD clock and a few more pictures
    driver::Paint(dialog);            // the controls as the running test left them
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    EXPECT_TRUE(driver::SaveScreenPicture(PngPath("real_grid_4x4_osd_masks.png")));
    EXPECT_TRUE(driver::SavePicture(video, PngPath("grid_4x4_osd_masks_dialog.png")));

    // The kit's threads say what they do.
    const std::multiset<std::string> names = ThreadNames();
    for (const char* name : {"reader 0", "reader 3", "preview 0", "preview 15", "delivery"})
        EXPECT_EQ(names.count(name), 1u) << name;

    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(dialog, IDC_STOP)));
    EXPECT_TRUE(until([&] { return enabled(IDC_PLAY); }));
}

}  // namespace grid_window
}  // namespace cardbench_test
