// The demo's main dialog in a real window on a virtual X server (Xvfb, started when there is no
// display), as a person meets it: a click on Play through the server starts the engine; the
// windows have title bars, the GPIO dialog is a framed window of its own that Esc closes (Esc
// goes to it, never to the main dialog behind it), the system menu opens from its button and
// from Alt+Space and reaches the About box, and close buttons close. Each step is pictured.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "cardbench_dlg.h"
#include "engine_recorder.h"
#include "resource.h"
#include "testing/virtual_display.h"
#include "ui/dialog_driver.h"
#include "ui/display.h"

namespace cardbench_test {
namespace {

using namespace cardbench;
using namespace std::chrono_literals;

TEST(RealWindow, AClickOnPlayStartsTheEngine) {
    testing_support::VirtualDisplay server;
    ASSERT_FALSE(server.name().empty()) << "no X display, and Xvfb did not start";
    ASSERT_TRUE(platform::ui::OpenDisplay(server.name()));

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::promise<HWND> ready;
    auto engine = std::make_unique<EngineRecorder>();
    EngineRecorder* recorder = engine.get();
    engine->on_init = [&] { ready.set_value(GetAncestor(recorder->video()->m_hWnd, GA_ROOT)); };
    engine->on_call = [&](const std::string& call) {
        {
            std::lock_guard lock(mutex);
            calls.push_back(call);
        }
        changed.notify_all();
    };
    auto window = ready.get_future().share();
    // The dialog's thread; should the test end early it is closed and joined all the same.
    struct Gui {
        std::thread thread;
        std::shared_future<HWND> window;
        ~Gui() {
            if (window.wait_for(0s) == std::future_status::ready && IsWindow(window.get()))
                PostMessageW(window.get(), WM_SYSCOMMAND, SC_CLOSE, 0);
            if (thread.joinable()) thread.join();
            platform::ui::CloseDisplay();
        }
    } gui{{}, window};
    gui.thread = std::thread([engine = std::move(engine)]() mutable {
        CCardbenchDlg dialog(std::move(engine));
        dialog.DoModal();
    });
    ASSERT_EQ(window.wait_for(30s), std::future_status::ready);
    const HWND dialog = window.get();
    SendMessageW(dialog, WM_NULL, 0, 0);  // the dialog's loop runs
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    ASSERT_NE(platform::ui::DisplayWindowId(dialog), 0u);

    ASSERT_TRUE(platform::ui::driver::ClickOnDisplay(GetDlgItem(dialog, IDC_PLAY)));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return !calls.empty(); }));
        EXPECT_EQ(calls.front(), "StartPreviewCapture(2, 0, 1, 1)");
    }
    // Running now, once Play's handler is through (a message sent to the dialog returns after
    // it): Stop is the button to click, Play is disabled.
    SendMessageW(dialog, WM_NULL, 0, 0);
    EXPECT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_PLAY)));
    EXPECT_FALSE(platform::ui::driver::ClickOnDisplay(GetDlgItem(dialog, IDC_PLAY)));
    ASSERT_TRUE(platform::ui::driver::ClickOnDisplay(GetDlgItem(dialog, IDC_STOP)));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return calls.back() == "StopAll"; }));
    }
}

// Waits up to 30 seconds for a condition, letting the display catch up between looks.
bool Eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::ui::WaitForDisplayIdle(200);
    }
    return true;
}

// A visible top-level window with that caption that is on the display.
HWND OnDisplay(const char16_t* caption) {
    const HWND window = FindWindowW(nullptr, caption);
    return window && IsWindowVisible(window) && platform::ui::DisplayWindowId(window) ? window
                                                                                      : nullptr;
}

// Paints the windows, waits for the display to show them, and saves the screen as it is.
void Picture(HWND window, const std::string& name) {
    platform::ui::driver::Paint(window);
    EXPECT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    EXPECT_TRUE(platform::ui::driver::SaveScreenPicture(PngPath(name)));
}

TEST(RealWindow, TitleBarsTheGpioDialogTheSystemMenuAndTheAboutBox) {
    namespace driver = platform::ui::driver;
    testing_support::VirtualDisplay server;
    ASSERT_FALSE(server.name().empty()) << "no X display, and Xvfb did not start";
    ASSERT_TRUE(platform::ui::OpenDisplay(server.name()));
    std::promise<HWND> ready;
    auto engine = std::make_unique<EngineRecorder>();
    EngineRecorder* recorder = engine.get();
    engine->on_init = [&] { ready.set_value(GetAncestor(recorder->video()->m_hWnd, GA_ROOT)); };
    auto window = ready.get_future().share();
    std::atomic<INT_PTR> result{0};
    struct Gui {
        std::thread thread;
        std::shared_future<HWND> window;
        ~Gui() {
            for (const char16_t* caption : {u"About cardbench", u"cardbench"})
                if (HWND w = FindWindowW(nullptr, caption); w && IsWindowVisible(w))
                    PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
            if (thread.joinable()) thread.join();
            platform::ui::CloseDisplay();
        }
    } gui{{}, window};
    gui.thread = std::thread([engine = std::move(engine), &result]() mutable {
        CCardbenchDlg dialog(std::move(engine));
        result = dialog.DoModal();
    });
    ASSERT_EQ(window.wait_for(30s), std::future_status::ready);
    const HWND main = window.get();
    SendMessageW(main, WM_NULL, 0, 0);
    ASSERT_TRUE(Eventually([&] { return OnDisplay(u"cardbench") == main; }));

    // The main dialog: its X window is the whole window, the title bar above the client area.
    RECT outer{}, client{};
    GetWindowRect(main, &outer);
    GetClientRect(main, &client);
    EXPECT_GT(outer.bottom - outer.top, client.bottom + 20);
    Picture(main, "real_main_dialog.png");

    // "Test GPIO" opens the GPIO dialog as a framed window of its own, which has the keyboard.
    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(main, IDC_TEST_GPIO)));
    HWND gpio = nullptr;
    ASSERT_TRUE(Eventually([&] { return (gpio = OnDisplay(u"GPIO Setting")) != nullptr; }));
    EXPECT_NE(platform::ui::DisplayWindowId(gpio), platform::ui::DisplayWindowId(main));
    GetWindowRect(gpio, &outer);
    GetClientRect(gpio, &client);
    EXPECT_GT(outer.bottom - outer.top, client.bottom + 20);
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == gpio; }));
    Picture(gpio, "real_gpio_dialog.png");

    // Esc from the keyboard closes (hides) it and leaves the main dialog be.
    ASSERT_TRUE(driver::PressKeyOnDisplay(VK_ESCAPE));
    EXPECT_TRUE(Eventually([&] { return !IsWindowVisible(gpio); }));
    EXPECT_TRUE(IsWindowVisible(main));
    // A synthetic Esc sent to the main dialog's X window while the GPIO dialog has the focus
    // goes to the GPIO dialog, not to the main dialog (which it would end).
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == main; }));
    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(main, IDC_TEST_GPIO)));
    ASSERT_TRUE(Eventually([&] { return OnDisplay(u"GPIO Setting") == gpio; }));
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == gpio; }));
    ASSERT_TRUE(driver::PressKeyOnDisplay(VK_ESCAPE, 0, main));
    EXPECT_TRUE(Eventually([&] { return !IsWindowVisible(gpio); }));
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_TRUE(IsWindow(main));

    // Closed with its close button and opened again, it has a focused control: Enter from the
    // keyboard closes it as OK.
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == main; }));
    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(main, IDC_TEST_GPIO)));
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == gpio; }));
    ASSERT_TRUE(driver::ClickTitleBarOnDisplay(gpio, driver::TitleBarPart::kCloseButton));
    EXPECT_TRUE(Eventually([&] { return !IsWindowVisible(gpio); }));
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == main; }));
    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(main, IDC_TEST_GPIO)));
    ASSERT_TRUE(Eventually([&] { return OnDisplay(u"GPIO Setting") == gpio; }));
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == gpio; }));
    ASSERT_TRUE(driver::PressKeyOnDisplay(VK_RETURN));
    EXPECT_TRUE(Eventually([&] { return !IsWindowVisible(gpio); })) << "Enter did not reach it";

    // The system menu from its button: the application's About item among its items.
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == main; }));
    ASSERT_TRUE(driver::ClickTitleBarOnDisplay(main, driver::TitleBarPart::kSystemMenuButton));
    HWND menu = nullptr;
    ASSERT_TRUE(Eventually([&] { return (menu = driver::SystemMenuOf(main)) != nullptr; }));
    RECT about_item{};
    ASSERT_TRUE(driver::SystemMenuItemRect(menu, IDM_ABOUTBOX, &about_item));
    Picture(main, "real_system_menu.png");

    // Its About item: the About box, modal over the main dialog.
    ASSERT_TRUE(driver::ClickOnDisplayAt(menu, POINT{(about_item.left + about_item.right) / 2,
                                                     (about_item.top + about_item.bottom) / 2}));
    HWND about = nullptr;
    ASSERT_TRUE(Eventually([&] { return (about = OnDisplay(u"About cardbench")) != nullptr; }));
    EXPECT_FALSE(IsWindowEnabled(main));
    Picture(about, "real_about_box.png");
    // Its close button: SC_CLOSE, WM_CLOSE, Cancel.
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == about; }));
    ASSERT_TRUE(driver::ClickTitleBarOnDisplay(about, driver::TitleBarPart::kCloseButton));
    EXPECT_TRUE(Eventually([&] { return !IsWindow(about); }));
    EXPECT_TRUE(Eventually([&] { return IsWindowEnabled(main) != FALSE; }));

    // Alt+Space opens the system menu too; Esc closes the menu alone.
    ASSERT_TRUE(Eventually([&] { return GetForegroundWindow() == main; }));
    ASSERT_TRUE(driver::PressKeyOnDisplay(VK_SPACE, driver::kAlt));
    ASSERT_TRUE(Eventually([&] { return driver::SystemMenuOf(main) != nullptr; }));
    ASSERT_TRUE(driver::PressKeyOnDisplay(VK_ESCAPE));
    EXPECT_TRUE(Eventually([&] { return driver::SystemMenuOf(main) == nullptr; }));
    EXPECT_TRUE(IsWindowVisible(main));

    // The main dialog's close button ends it as Cancel does.
    ASSERT_TRUE(driver::ClickTitleBarOnDisplay(main, driver::TitleBarPart::kCloseButton));
    gui.thread.join();
    EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
}  // namespace cardbench_test
