// The demo's main dialog in a real window on a virtual X server (Xvfb, started when there is no
// display): a click on Play through the server starts the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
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

}  // namespace
}  // namespace cardbench_test
