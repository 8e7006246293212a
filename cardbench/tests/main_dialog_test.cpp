// The main dialog against a recording engine: the enable and check states from start-up
// through mode switches, unchecked boxes, H264 and a running test; what Play asks of the engine;
// Stop in both modes; a failed start; DestroyWindow while running; settings while running; the
// GPIO dialog made once; the About box; the application; and the dialog's picture.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "cardbench_app.h"
#include "cardbench_dlg.h"
#include "engine_recorder.h"
#include "resource.h"
#include "testing/debug_capture.h"
#include "ui/dialog_driver.h"
#include "ui/message_box.h"

namespace cardbench_test {
namespace {

using namespace cardbench;
using namespace std::chrono_literals;
namespace driver = platform::ui::driver;
using Calls = std::vector<std::string>;

// The controls whose states the enable rules decide, in the order of the state strings below.
constexpr int kRuled[] = {IDC_PAL,           IDC_NTSC,      IDC_PREVIEW_CAPTURE,
                          IDC_PLAY_FILE,     IDC_PREVIEW,   IDC_CAPTURE,
                          IDC_LIVE,          IDC_H264,      IDC_PLAY,
                          IDC_STOP,          IDC_OSD,       IDC_MASK,
                          IDC_MOTION_DETECT, IDC_LIVE_AUDIO};

class MainDialog : public ::testing::Test {
  protected:
    // Makes the dialog with a recorder that `configure` may set up first.
    void Open(const std::function<void(EngineRecorder&)>& configure = nullptr) {
        auto engine = std::make_unique<EngineRecorder>();
        recorder_ = engine.get();
        if (configure) configure(*recorder_);
        dialog_ = std::make_unique<CCardbenchDlg>(std::move(engine));
        ASSERT_TRUE(dialog_->Create());
        dialog_->ShowWindow(SW_SHOW);
        driver::Paint(window());
    }
    void TearDown() override { dialog_.reset(); }
    HWND window() const { return dialog_->m_hWnd; }
    HWND Item(int id) const { return GetDlgItem(window(), id); }
    bool Click(int id) { return driver::Click(window(), id); }
    // '1' or '0' per control of kRuled.
    std::string Enabled() const {
        std::string s;
        for (int id : kRuled) s += IsWindowEnabled(Item(id)) ? '1' : '0';
        return s;
    }
    std::string Checked() const {
        std::string s;
        for (int id : kRuled) s += IsDlgButtonChecked(window(), id) == BST_CHECKED ? '1' : '0';
        return s;
    }

    EngineRecorder* recorder_ = nullptr;
    std::unique_ptr<CCardbenchDlg> dialog_;
};

TEST_F(MainDialog, EnableAndCheckStatesThroughASession) {
    Open();
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* enabled;  //  PAL NTSC PC PF PRE CAP LIVE H264 PLAY STOP OSD MASK MOT AUD
        const char* checked;
    };
    const Step steps[] = {
        {"start-up", [] {}, "11111111101111", "10101110000000"},
        {"Preview unchecked", [&] { Click(IDC_PREVIEW); }, "11111100101111", "10100110000000"},
        {"both boxes unchecked", [&] { Click(IDC_CAPTURE); }, "11111100001111", "10100010000000"},
        {"Play File", [&] { Click(IDC_PLAY_FILE); }, "11110000100000", "10010010000000"},
        {"Preview Capture again", [&] { Click(IDC_PREVIEW_CAPTURE); }, "11111100001111",
         "10100010000000"},
        {"Preview checked", [&] { Click(IDC_PREVIEW); }, "11111111101111", "10101010000000"},
        {"H264 checks Capture", [&] { Click(IDC_H264); }, "11111111101111", "10101101000000"},
        {"Capture cannot go while Preview and H264", [&] { Click(IDC_CAPTURE); }, "11111111101111",
         "10101101000000"},
        {"running", [&] { Click(IDC_PLAY); }, "00000000011111", "10101101000000"},
        {"stopped", [&] { Click(IDC_STOP); }, "11111111101111", "10101101000000"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(Enabled(), step.enabled);
        EXPECT_EQ(Checked(), step.checked);
    }
    // While running the choices could not be clicked at all.
    Click(IDC_PLAY);
    EXPECT_FALSE(Click(IDC_NTSC));
    EXPECT_FALSE(Click(IDC_PLAY_FILE));
    EXPECT_FALSE(Click(IDC_PLAY));
}

// While Play brings the boards up (seconds on a first Play) or opens the file, the dialog says
// it is busy: the wait cursor shows, and Play, Stop and the test's choices are disabled.
TEST_F(MainDialog, WhilePlayStartsTheDialogShowsItIsBusy) {
    std::vector<std::string> during;  // the enabled controls at each start, then the cursor
    Open([&](EngineRecorder& recorder) {
        recorder.on_call = [&](const std::string& call) {
            if (call.rfind("StartPreviewCapture", 0) != 0 && call != "PlayRecordFile") return;
            const HCURSOR cursor = SetCursor(nullptr);
            SetCursor(cursor);
            during.push_back(Enabled() +
                             (cursor == LoadCursorW(nullptr, IDC_WAIT) ? " wait" : " arrow"));
        };
    });
    //                        PAL NTSC PC PF PRE CAP LIVE H264 PLAY STOP OSD MASK MOT AUD
    ASSERT_TRUE(Click(IDC_PLAY));
    EXPECT_EQ(Enabled(), "00000000011111");
    ASSERT_TRUE(Click(IDC_STOP));
    ASSERT_TRUE(Click(IDC_PLAY_FILE));
    ASSERT_TRUE(Click(IDC_PLAY));
    EXPECT_EQ(during, (std::vector<std::string>{"00000000001111 wait", "00000000000000 wait"}));
    const HCURSOR after = SetCursor(nullptr);
    EXPECT_NE(after, LoadCursorW(nullptr, IDC_WAIT));
    SetCursor(after);
}

TEST_F(MainDialog, PlayHandsTheChoicesToTheEngineInOrder) {
    struct Case {
        const char* what;
        std::vector<int> clicks;
        Calls calls;
    };
    const Case cases[] = {
        {"as it starts, OSD and live audio on",
         {IDC_OSD, IDC_LIVE_AUDIO},
         {"StartPreviewCapture(2, 0, 1, 1)", "SetOsdAll(1)", "SetMaskAll(0)",
          "SetMotionDetectionAll(0)", "SetLiveAudio(0, 1)"}},
        {"NTSC and H264, mask and motion",
         {IDC_NTSC, IDC_H264, IDC_MASK, IDC_MOTION_DETECT},
         {"StartPreviewCapture(1, 1, 1, 1)", "SetOsdAll(0)", "SetMaskAll(1)",
          "SetMotionDetectionAll(1)", "SetLiveAudio(0, 0)"}},
        {"capture only",
         {IDC_PREVIEW},
         {"StartPreviewCapture(2, 0, 0, 1)", "SetOsdAll(0)", "SetMaskAll(0)",
          "SetMotionDetectionAll(0)", "SetLiveAudio(0, 0)"}},
        {"preview only",
         {IDC_CAPTURE},
         {"StartPreviewCapture(2, 0, 1, 0)", "SetOsdAll(0)", "SetMaskAll(0)",
          "SetMotionDetectionAll(0)", "SetLiveAudio(0, 0)"}},
        {"Play File", {IDC_PLAY_FILE}, {"PlayRecordFile"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        testing_support::DebugCapture debug;
        for (int id : c.clicks) ASSERT_TRUE(Click(id)) << id;
        ASSERT_TRUE(Click(IDC_PLAY));
        EXPECT_EQ(recorder_->Calls(), c.calls);
        EXPECT_EQ(recorder_->start_window(), dialog_->video().m_hWnd);
        EXPECT_TRUE(dialog_->running());
        const bool preview_capture = c.calls.size() > 1;
        EXPECT_EQ(debug.Lines(), preview_capture ? std::vector<std::string>{"[Demo]Preview\n"}
                                                 : std::vector<std::string>{});
        dialog_.reset();
    }
}

TEST_F(MainDialog, StopEndsTheTestOfTheModeReadAtPlay) {
    Open();
    Click(IDC_PLAY_FILE);
    Click(IDC_PLAY);
    ASSERT_TRUE(dialog_->running());
    recorder_->Clear();
    Click(IDC_STOP);
    EXPECT_EQ(recorder_->Calls(), (Calls{"ZKV_Kino_Stop(0)", "ZKV_Kino_CloseFile(0)"}));
    EXPECT_FALSE(dialog_->running());
    // Stop when nothing runs only refreshes the controls.
    recorder_->Clear();
    SendMessageW(window(), WM_COMMAND, MAKEWPARAM(IDC_STOP, BN_CLICKED), 0);
    EXPECT_TRUE(recorder_->Calls().empty());

    Click(IDC_PREVIEW_CAPTURE);
    Click(IDC_PLAY);
    recorder_->Clear();
    Click(IDC_STOP);
    EXPECT_EQ(recorder_->Calls(), (Calls{"StopAll"}));
}

TEST_F(MainDialog, AFailedStartReportsNoRunningTestAndLeavesNothingOpen) {
    Open([](EngineRecorder& r) {
        r.start_result = 0;
        r.play_result = 0;
        r.failure = "ZKV_InitDSPs brought no board up (0 channels)";
    });
    // The box is answered here; while it is up, the controls are already idle again.
    std::vector<platform::ui::MessageBoxRequest> boxes;
    std::vector<std::string> enabled_under_box;
    const auto previous =
        platform::ui::SetMessageBoxHook([&](const platform::ui::MessageBoxRequest& request) {
            boxes.push_back(request);
            enabled_under_box.push_back(Enabled());
            return IDOK;
        });
    Click(IDC_PLAY);
    EXPECT_FALSE(dialog_->running());
    EXPECT_EQ(recorder_->Calls(),
              (Calls{"StartPreviewCapture(2, 0, 1, 1)", "SetOsdAll(0)", "SetMaskAll(0)",
                     "SetMotionDetectionAll(0)", "SetLiveAudio(0, 0)", "StopAll"}));
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_PLAY)));
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_STOP)));
    recorder_->Clear();
    Click(IDC_PLAY_FILE);
    recorder_->failure =
        "ZKV_Kino_OpenFile(0, \"/demo/vexa_demo_record_file.vexa\") answered 0, last error 7 (no "
        "playback graph: its graph manager or H264 decoder could not be created)";
    Click(IDC_PLAY);
    platform::ui::SetMessageBoxHook(previous);
    EXPECT_FALSE(dialog_->running());
    EXPECT_EQ(recorder_->Calls(),
              (Calls{"PlayRecordFile", "ZKV_Kino_Stop(0)", "ZKV_Kino_CloseFile(0)"}));

    // One box per failed start, owned by the dialog, with the engine's reason.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].owner, window());
    EXPECT_EQ(boxes[0].caption, u"cardbench");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(boxes[0].text,
              u"Preview Capture did not start.\nZKV_InitDSPs brought no board up (0 channels)");
    EXPECT_EQ(
        boxes[1].text,
        u"Play File did not start.\nZKV_Kino_OpenFile(0, \"/demo/vexa_demo_record_file.vexa\") "
        u"answered 0, last error 7 (no playback graph: its graph manager or H264 decoder could "
        u"not be created)");
    //  PAL NTSC PC PF PRE CAP LIVE H264 PLAY STOP OSD MASK MOT AUD: Play on, Stop off.
    EXPECT_EQ(enabled_under_box, (std::vector<std::string>{"11111111101111", "11110000100000"}));
    const HWND box = platform::ui::CreateMessageBoxWindow(boxes[1]);
    ASSERT_NE(box, nullptr);
    ShowWindow(box, SW_SHOW);
    EXPECT_TRUE(driver::SavePicture(box, PngPath("main_dialog_play_failed.png")));
    DestroyWindow(box);
}

TEST_F(MainDialog, DestroyWindowWhileRunningStopsFirst) {
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "Play File" : "Preview Capture");
        Open();
        if (file) Click(IDC_PLAY_FILE);
        Click(IDC_PLAY);
        ASSERT_TRUE(dialog_->running());
        recorder_->Clear();
        EXPECT_TRUE(dialog_->DestroyWindow());
        EXPECT_FALSE(dialog_->running());
        const Calls expected =
            file ? Calls{"ZKV_Kino_Stop(0)", "ZKV_Kino_CloseFile(0)"} : Calls{"StopAll"};
        EXPECT_EQ(recorder_->Calls(), expected);
        dialog_.reset();
    }
}

TEST_F(MainDialog, SettingsTakeEffectAtOnceOnlyWhileRunning) {
    Open();
    Click(IDC_OSD);
    Click(IDC_LIVE_AUDIO);
    EXPECT_TRUE(recorder_->Calls().empty());
    Click(IDC_LIVE_AUDIO);
    Click(IDC_PLAY);
    recorder_->Clear();
    Click(IDC_MASK);
    Click(IDC_MASK);
    Click(IDC_MOTION_DETECT);
    Click(IDC_LIVE_AUDIO);
    Click(IDC_OSD);
    EXPECT_EQ(recorder_->Calls(),
              (Calls{"SetMaskAll(1)", "SetMaskAll(0)", "SetMotionDetectionAll(1)",
                     "SetLiveAudio(0, 1)", "SetOsdAll(0)"}));
}

TEST_F(MainDialog, InitialisationHandsTheEngineItsWindowAndFolder) {
    Open([](EngineRecorder& r) { r.total_channels = 4; });
    EXPECT_EQ(recorder_->video(), &dialog_->video());
    const std::u16string folder = recorder_->folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'/');
    // The video window: a disabled control laid out for the engine's four channels.
    EXPECT_EQ(dialog_->video().m_hWnd, Item(IDC_VIDEO));
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_VIDEO)));
    RECT client{};
    GetClientRect(Item(IDC_VIDEO), &client);
    const RECT cell = dialog_->video().Cell(3);
    EXPECT_EQ(cell.right, client.right / 2 * 2);
    EXPECT_EQ(cell.bottom, client.bottom / 2 * 2);
    // The About item of the system menu.
    CMenu* menu = dialog_->GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetMenuItemCount(), 2);
    EXPECT_EQ(GetMenuItemID(menu->m_hMenu, 1), static_cast<UINT>(IDM_ABOUTBOX));
    EXPECT_TRUE(driver::SavePicture(window(), PngPath("main_dialog.png")));
}

// The main dialog on a thread of its own, run modally, for what needs its message loop. The
// recorder belongs to the dialog: it is read while the dialog runs.
class ModalMainDialog {
  public:
    explicit ModalMainDialog(const std::function<void(EngineRecorder&)>& configure = nullptr) {
        auto engine = std::make_unique<EngineRecorder>();
        recorder_ = engine.get();
        if (configure) configure(*engine);
        engine->on_init = [this] {
            ready_.set_value(GetAncestor(recorder_->video()->m_hWnd, GA_ROOT));
        };
        thread_ = std::thread([this, engine = std::move(engine)]() mutable {
            CCardbenchDlg dialog(std::move(engine));
            result_ = dialog.DoModal();
            gpio_left_ = dialog.gpio() != nullptr;
        });
        auto future = ready_.get_future();
        if (future.wait_for(30s) != std::future_status::ready) return;
        window_ = future.get();
        SendMessageW(window_, WM_NULL, 0, 0);  // returns once the dialog's loop runs
    }
    ~ModalMainDialog() {
        if (!thread_.joinable()) return;
        // Should a test end early: every dialog of the thread closes, the newest first.
        if (IsWindow(window_)) {
            std::vector<HWND> windows;
            EnumThreadWindows(
                GetWindowThreadProcessId(window_, nullptr),
                [](HWND w, LPARAM p) {
                    reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&windows));
            for (auto it = windows.rbegin(); it != windows.rend(); ++it)
                if (IsWindowVisible(*it)) PostMessageW(*it, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        thread_.join();
    }
    HWND window() const { return window_; }
    EngineRecorder& recorder() { return *recorder_; }
    // Waits for the dialog's end; the recorder is gone from then on.
    INT_PTR Join() {
        thread_.join();
        return result_;
    }
    bool gpio_left() const { return gpio_left_; }

  private:
    EngineRecorder* recorder_ = nullptr;
    std::promise<HWND> ready_;
    std::thread thread_;
    HWND window_ = nullptr;
    INT_PTR result_ = 0;
    bool gpio_left_ = true;
};

// Waits up to 30 seconds for a condition that nothing signals (a window another thread makes).
bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A visible top-level window with that caption.
HWND Shown(const char16_t* caption) {
    const HWND window = FindWindowW(nullptr, caption);
    return window && IsWindowVisible(window) ? window : nullptr;
}

TEST_F(MainDialog, TheGpioDialogIsMadeOnceAndShownAgain) {
    Open();
    ASSERT_TRUE(Click(IDC_TEST_GPIO));
    CGPIODlg* gpio = dialog_->gpio();
    ASSERT_NE(gpio, nullptr);
    const HWND window = gpio->m_hWnd;
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(gpio->IsKindOf(&CGPIODlg::classCGPIODlg));
    EXPECT_STREQ(gpio->GetRuntimeClass()->m_lpszClassName, "CGPIODlg");
    // Closing it (close box, Esc or Enter) only hides it; shown again, one of its controls has
    // the focus, so that the keys (Enter, Esc, Tab) reach it.
    for (auto close : std::vector<std::function<void()>>{
             [&] { driver::CloseWindow(window); }, [&] { driver::PressKey(window, VK_ESCAPE); },
             [&] { driver::PressKey(window, VK_RETURN); }}) {
        close();
        EXPECT_FALSE(IsWindowVisible(window));
        ASSERT_TRUE(Click(IDC_TEST_GPIO));
        EXPECT_EQ(dialog_->gpio(), gpio);
        EXPECT_EQ(gpio->m_hWnd, window);
        EXPECT_TRUE(IsWindowVisible(window));
        const HWND focus = GetFocus();
        EXPECT_TRUE(focus && GetAncestor(focus, GA_ROOT) == window && focus != window);
    }
    // A focused control that a board change hid (a port's level list) leaves no control a key
    // can reach; shown again, the dialog gives the focus to its first tab stop.
    const HWND level_list = gpio->ports[0].level_list->m_hWnd;
    SetFocus(level_list);
    ShowWindow(level_list, SW_HIDE);
    driver::CloseWindow(window);
    ASSERT_TRUE(Click(IDC_TEST_GPIO));
    const HWND focus = GetFocus();
    EXPECT_TRUE(focus && focus != level_list && driver::Reachable(focus));
    // WM_CLOSE of the main dialog deletes it, and its window with it.
    driver::CloseWindow(this->window());
    EXPECT_EQ(dialog_->gpio(), nullptr);
    EXPECT_FALSE(IsWindow(window));
}

TEST(MainDialogModal, TheGpioDialogGoesHoweverTheMainDialogEnds) {
    // Ended by Esc (Cancel) and by Enter on Stop's neighbour, not by WM_CLOSE.
    for (UINT key : {static_cast<UINT>(VK_ESCAPE), static_cast<UINT>(IDOK)}) {
        ModalMainDialog modal;
        ASSERT_NE(modal.window(), nullptr);
        ASSERT_TRUE(driver::Click(modal.window(), IDC_TEST_GPIO));
        const HWND gpio = Shown(u"GPIO Setting");
        ASSERT_NE(gpio, nullptr);
        EXPECT_EQ(GetParent(gpio), modal.window());  // owned by the main window
        if (key == VK_ESCAPE)
            driver::PressKey(modal.window(), VK_ESCAPE);
        else
            PostMessageW(modal.window(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        EXPECT_EQ(modal.Join(), key == VK_ESCAPE ? IDCANCEL : IDOK);
        EXPECT_FALSE(modal.gpio_left());
        EXPECT_FALSE(IsWindow(gpio));
    }
}

TEST(MainDialogModal, TheSystemMenuOpensTheAboutBox) {
    ModalMainDialog modal;
    ASSERT_NE(modal.window(), nullptr);
    PostMessageW(modal.window(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (about = Shown(u"About cardbench")) != nullptr; }));
    SendMessageW(about, WM_NULL, 0, 0);  // its loop runs
    EXPECT_FALSE(IsWindowEnabled(modal.window()));
    EXPECT_FALSE(driver::Click(modal.window(), IDC_PLAY));  // the main dialog is disabled
    EXPECT_TRUE(driver::SavePicture(about, PngPath("about_dialog.png")));
    ASSERT_TRUE(driver::Click(about, IDOK));
    // The box's loop sees its end at the wake message EndDialog posts; a message sent meanwhile
    // may run first, so its going is waited for.
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }));
    EXPECT_TRUE(IsWindowEnabled(modal.window()));
    // Any other system command takes the default handling: the close box ends the dialog.
    PostMessageW(modal.window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(modal.Join(), IDCANCEL);
}

TEST(MainDialogModal, ClosingWhileRunningStopsBeforeTheWindowGoes) {
    std::mutex mutex;
    std::vector<std::string> log;
    ModalMainDialog modal([&](EngineRecorder& r) {
        r.on_call = [&, &recorder = r](const std::string& call) {
            const bool up = recorder.video() && IsWindow(recorder.video()->m_hWnd);
            std::lock_guard lock(mutex);
            log.push_back(call + (up ? ", window up" : ", window gone"));
        };
    });
    ASSERT_NE(modal.window(), nullptr);
    ASSERT_TRUE(driver::Click(modal.window(), IDC_PLAY));
    driver::CloseWindow(modal.window());
    EXPECT_EQ(modal.Join(), IDCANCEL);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "StopAll, window up");
    EXPECT_EQ(std::count(log.begin(), log.end(), "StopAll, window up"), 1);
}

TEST(Application, InitInstanceShowsTheMainDialogAndEndsWithIt) {
    std::promise<void> done;
    int result = -1;
    std::thread gui([&] {
        CCardbenchApp app;
        result = AfxWinMain();
        done.set_value();
    });
    // The application's dialog runs on the program's own engine, which brings the simulated
    // boards up with it; the dialog shows until it is closed.
    HWND main = nullptr;
    auto future = done.get_future();
    ASSERT_TRUE(WaitFor([&] { return (main = Shown(u"cardbench")) != nullptr; }));
    SendMessageW(main, WM_NULL, 0, 0);
    EXPECT_TRUE(driver::CloseWindow(main));
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    gui.join();
    EXPECT_EQ(result, 0);  // InitInstance answered FALSE: ExitInstance's 0, no loop of its own
    EXPECT_EQ(AfxGetApp(), nullptr);
}

}  // namespace
}  // namespace cardbench_test
