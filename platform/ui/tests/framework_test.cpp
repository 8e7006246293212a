// The framework: message maps, DDX binding per dialog, modal runs that end in the virtual
// DestroyWindow, modeless dialogs that EndDialog only hides, a dialog driven from another
// thread, thread timers inside a modal loop, the application object and the system menu.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "sample_dialog.h"
#include "testing/debug_capture.h"
#include "testing/virtual_clock.h"
#include "ui/afxwin.h"
#include "ui/dialog_driver.h"
#include "win32/thread_timer.h"

namespace ui_test {
namespace {

namespace driver = platform::ui::driver;

// Tests the dialog framework through a sample dialog whose static message map chains to CDialog's
// map and whose overrides record what happens: `log` collects handler and init events, and
// `destroyed` counts calls to the virtual DestroyWindow. Each test builds a dialog, drives it with
// the driver helpers or posted messages, then checks the log, return codes, handles and
// visibility. Modal runs end through WM_USER + 6, which the map routes to EndDialog and which
// `on_init` posts so that DoModal's own loop handles it. Other tests cover binding by control id,
// owner disabling, modeless hiding, cross-thread driving, timers under a virtual clock, the
// application object and the system menu.
class SampleDlg : public CDialog {
  public:
    SampleDlg() : CDialog(SampleTemplate()) {}
    static const MessageMap& ClassMessageMap() {
        // The map is a function-local static built on first call. Its first member links to
        // CDialog's map, so a message with no entry here is looked up there. Control entries match
        // a notification code plus a control id; message entries match a message id and get wparam
        // and lparam.
        static const MessageMap map{
            &CDialog::ClassMessageMap(),
            {
                ControlEntry<SampleDlg>(BN_CLICKED, kGo, &SampleDlg::OnGo),
                ControlEntry<SampleDlg>(CBN_SELCHANGE, kBoards,
                                        [](SampleDlg& d) { d.log.push_back("boards"); }),
                MessageEntry<SampleDlg>(WM_USER + 5,
                                        [](SampleDlg& d, WPARAM w, LPARAM l) -> LRESULT {
                                            d.log.push_back("user");
                                            // SendMessage(WM_USER + 5, 2, 3) therefore returns 5,
                                            // as the first test checks.
                                            return static_cast<LRESULT>(w + l);
                                        }),
                MessageEntry<SampleDlg>(WM_USER + 6,
                                        [](SampleDlg& d, WPARAM w, LPARAM) -> LRESULT {
                                            // The wparam becomes DoModal's result: posting WM_USER
                                            // + 6 with 7 makes DoModal return 7.
                                            d.EndDialog(static_cast<int>(w));
                                            return 0;
                                        }),
            }};
        return map;
    }
    // Returning the static map here is how the framework finds this class's entries; DerivedDlg
    // overrides it again to hand out its own map.
    const MessageMap& GetMessageMap() const override { return ClassMessageMap(); }

    void DoDataExchange(CDataExchange* exchange) override {
        // The base exchange runs first, then go and boards are bound to the template's controls by
        // id.
        CDialog::DoDataExchange(exchange);
        DDX_Control(exchange, kGo, go);
        DDX_Control(exchange, kBoards, boards);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // The tests expect "init, bound" as the first entry, so the binding has already happened
        // once CDialog::OnInitDialog returns.
        log.push_back(go.m_hWnd && boards.m_hWnd ? "init, bound" : "init, unbound");
        // This runs during WM_INITDIALOG, before any loop pumps, so a message posted here waits in
        // the queue until DoModal's loop or the test's own code takes it.
        if (on_init) on_init(*this);
        return TRUE;
    }
    BOOL DestroyWindow() override {
        // Counted on every call: each modal run expects exactly 1, and the modeless test expects 0
        // because EndDialog there only hides.
        ++destroyed;
        return CDialog::DestroyWindow();
    }
    void OnGo() { log.push_back("go"); }

    CButton go;
    CComboBox boards;
    std::vector<std::string> log;
    int destroyed = 0;
    std::function<void(SampleDlg&)> on_init;
};

// A derived map: its entries first, then the base class's.
class DerivedDlg : public SampleDlg {
  public:
    static const MessageMap& ClassMessageMap() {
        static const MessageMap map{&SampleDlg::ClassMessageMap(),
                                    {ControlEntry<DerivedDlg>(BN_CLICKED, kGo, [](DerivedDlg& d) {
                                        // Clicking kGo on a DerivedDlg logs only "derived go";
                                        // SampleDlg's OnGo is never reached for that notification.
                                        d.log.push_back("derived go");
                                    })}};
        return map;
    }
    const MessageMap& GetMessageMap() const override { return ClassMessageMap(); }
};

TEST(Framework, MessageMapsDispatchByMessageIdAndNotification) {
    SampleDlg dialog;
    // Create runs the exchange and OnInitDialog before it returns, so the log already holds one
    // entry.
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"init, bound"}));
    dialog.ShowWindow(SW_SHOW);
    dialog.boards.AddString(u"0");
    dialog.boards.AddString(u"1");
    driver::Click(dialog.m_hWnd, kGo);
    driver::SelectComboItem(dialog.boards, 1);  // CBN_SELENDOK has no entry: nothing more
    driver::Click(dialog.m_hWnd, kStop);        // no entry at all
    EXPECT_EQ(dialog.SendMessage(WM_USER + 5, 2, 3), 5);
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"init, bound", "go", "boards", "user"}));

    DerivedDlg derived;
    ASSERT_TRUE(derived.Create());
    derived.ShowWindow(SW_SHOW);
    driver::Click(derived.m_hWnd, kGo);
    EXPECT_EQ(derived.SendMessage(WM_USER + 5, 1, 1), 2);  // from the base map
    // There is no "go" here: only the first matching entry runs, while WM_USER + 5 still reaches
    // the base map and returns 1 + 1.
    EXPECT_EQ(derived.log, (std::vector<std::string>{"init, bound", "derived go", "user"}));
    EXPECT_TRUE(derived.IsKindOf(&CDialog::classCDialog));
    // IsKindOf walks the runtime class chain: the derived dialog is a CDialog, but its bound
    // button is not.
    EXPECT_FALSE(derived.go.IsKindOf(&CDialog::classCDialog));
}

// Two templates in which one id names a radio button and a combo box.
const DialogTemplate& TemplateWith(bool radio) {
    using namespace platform::ui;
    // Both templates are statics built once, so the returned reference outlives every dialog that
    // uses it; id 1018 names a radio button in one and a combo box in the other.
    static const DialogTemplate with_radio = [] {
        DialogTemplate t;
        t.cx = 100;
        t.cy = 50;
        t.controls = {AutoRadioButton(u"H264", 1018, 5, 5, 40, 10, WS_GROUP)};
        return t;
    }();
    static const DialogTemplate with_combo = [] {
        DialogTemplate t;
        t.cx = 100;
        t.cy = 50;
        t.controls = {ComboBox(1018, 5, 5, 40, 30)};
        return t;
    }();
    return radio ? with_radio : with_combo;
}

TEST(Framework, DdxBindsByIdWithinItsOwnDialog) {
    struct Binder : CDialog {
        Binder(bool radio) : CDialog(TemplateWith(radio)), radio_(radio) {}
        void DoDataExchange(CDataExchange* exchange) override {
            // The same id is bound to a different class in each dialog, and 999 is in neither
            // template.
            DDX_Control(exchange, 1018, radio_ ? static_cast<CWnd&>(button) : combo);
            DDX_Control(exchange, 999, missing);
        }
        bool radio_;
        CButton button;
        CComboBox combo;
        CStatic missing;
    };
    testing_support::DebugCapture debug;
    Binder first(true), second(false);
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    ASSERT_NE(first.button.m_hWnd, nullptr);
    ASSERT_NE(second.combo.m_hWnd, nullptr);
    EXPECT_NE(first.button.m_hWnd, second.combo.m_hWnd);
    first.button.SetCheck(BST_CHECKED);
    EXPECT_EQ(first.IsDlgButtonChecked(1018), BST_CHECKED);
    EXPECT_EQ(second.combo.AddString(u"x"), 0);
    EXPECT_EQ(second.combo.GetCount(), 1);
    EXPECT_EQ(first.missing.m_hWnd, nullptr);
    // Each of the two Create calls logs the miss once, which gives 2.
    EXPECT_EQ(debug.Count("DDX_Control: no control 999\n"), 2);
    // Bound once: a second exchange changes nothing.
    const HWND bound = first.button.m_hWnd;
    // UpdateData(FALSE) runs DoDataExchange again, and the handle already bound stays unchanged.
    first.UpdateData(FALSE);
    EXPECT_EQ(first.button.m_hWnd, bound);
}

TEST(Framework, DoModalRunsUntilEndDialogThenTheVirtualDestroyWindow) {
    struct Case {
        const char* what;
        std::function<void(SampleDlg&)> end;
        INT_PTR result;
    };
    const Case cases[] = {
        {"EndDialog from a handler", [](SampleDlg& d) { d.PostMessage(WM_USER + 6, 7); }, 7},
        {"the close box", [](SampleDlg& d) { d.PostMessage(WM_SYSCOMMAND, SC_CLOSE); }, IDCANCEL},
        {"Enter on a dialog without OK", [](SampleDlg& d) { d.PostMessage(WM_COMMAND, IDOK); },
         IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleDlg dialog;
        dialog.on_init = c.end;
        // on_init posts the ending message, so it is handled inside DoModal's loop.
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(dialog.destroyed, 1);
        EXPECT_EQ(dialog.m_hWnd, nullptr);
        EXPECT_EQ(dialog.go.m_hWnd, nullptr);  // the controls went with it
    }
}

TEST(Framework, AModalDialogDisablesItsOwnerWhileItRuns) {
    SampleDlg owner;
    ASSERT_TRUE(owner.Create());
    owner.ShowWindow(SW_SHOW);
    struct Inner : SampleDlg {
        // With m_pParentWnd set, DoModal uses the owner dialog as the disabled window.
        explicit Inner(CWnd* parent) { m_pParentWnd = parent; }
    } inner(&owner);
    bool owner_enabled_inside = true;
    inner.on_init = [&](SampleDlg& d) {
        // This is sampled inside init, while the modal run is active; the owner must be enabled
        // again afterwards.
        owner_enabled_inside = owner.IsWindowEnabled() != FALSE;
        d.PostMessage(WM_USER + 6, 3);
    };
    EXPECT_EQ(inner.DoModal(), 3);
    EXPECT_FALSE(owner_enabled_inside);
    EXPECT_TRUE(owner.IsWindowEnabled());
}

TEST(Framework, AModelessDialogIsHiddenByItsEndAndShownAgain) {
    SampleDlg dialog;
    ASSERT_TRUE(dialog.Create());
    EXPECT_FALSE(dialog.IsWindowVisible());  // the template is not visible
    dialog.ShowWindow(SW_SHOW);
    EXPECT_TRUE(dialog.IsWindowVisible());
    const HWND window = dialog.m_hWnd;
    ASSERT_TRUE(driver::CloseWindow(window));  // close box: Cancel
    EXPECT_FALSE(dialog.IsWindowVisible());
    EXPECT_TRUE(IsWindow(window));
    dialog.ShowWindow(SW_SHOW);
    // Escape cancels too, so the dialog is hidden a second time.
    driver::PressKey(window, VK_ESCAPE);
    EXPECT_FALSE(dialog.IsWindowVisible());
    EXPECT_EQ(dialog.m_hWnd, window);
    // The same handle survives both ends, and DestroyWindow was never called.
    EXPECT_EQ(dialog.destroyed, 0);
}

TEST(Framework, ADialogOnItsOwnThreadDrivenFromAnother) {
    std::promise<HWND> created;
    std::atomic<bool> clicked_there{false};
    std::atomic<INT_PTR> result{0};
    std::thread gui([&] {
        SampleDlg dialog;
        // The promise is set on the dialog's thread from inside init, before the loop runs.
        dialog.on_init = [&](SampleDlg& d) { created.set_value(d.m_hWnd); };
        result = dialog.DoModal();
        // log[0] is the init entry; log[1] is "go" from the click made by the test thread.
        clicked_there = dialog.log.size() == 2 && dialog.log[1] == "go";
    });
    auto future = created.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const HWND window = future.get();
    // A message sent there returns once the dialog's thread pumps: the dialog is up.
    SendMessageW(window, WM_NULL, 0, 0);
    // Each driver call waits for the dialog's thread to handle it.
    EXPECT_TRUE(driver::Click(window, kGo));
    EXPECT_TRUE(driver::Click(window, kCheck));
    // The check state is read from the test thread after Click has returned, so the toggle has
    // already been handled.
    EXPECT_EQ(IsDlgButtonChecked(window, kCheck), BST_CHECKED);
    EXPECT_TRUE(driver::CloseWindow(window));
    gui.join();
    EXPECT_EQ(result.load(), IDCANCEL);
    EXPECT_TRUE(clicked_there);
}

TEST(Framework, ThreadTimersFireInsideAModalLoop) {
    testing_support::VirtualClockScope clock;  // ten minutes pass at once
    SampleDlg dialog;
    // The timer callback has no capture, so it reaches the counter only through statics; the
    // counter is reset so that each run starts from 0.
    static int fires;
    fires = 0;
    dialog.on_init = [](SampleDlg& d) {
        static HWND window;
        window = d.m_hWnd;
        // This thread timer has no window and a period of 600000 ms. Two fires need at least
        // 1200000 ms of virtual time, which the last check confirms.
        SetTimer(nullptr, 101, 600000, [](HWND, UINT, UINT_PTR id, DWORD) {
            if (++fires == 2) {
                // The timer is killed at the second fire, so it cannot fire a third time before
                // the posted end is handled.
                KillTimer(nullptr, id);
                PostMessageW(window, WM_USER + 6, 9, 0);
            }
        });
    };
    EXPECT_EQ(dialog.DoModal(), 9);
    EXPECT_EQ(fires, 2);
    EXPECT_GE(clock.Now(), 1200000u);
}

TEST(Framework, TheApplicationRunsItsInitInstance) {
    struct App : CWinApp {
        BOOL InitInstance() override {
            CWinApp::InitInstance();
            SetRegistryKey(u"Local AppWizard-Generated Applications");
            SampleDlg dialog;
            m_pMainWnd = &dialog;
            dialog.on_init = [](SampleDlg& d) { d.PostMessage(WM_USER + 6, 1); };
            shown = dialog.DoModal();
            m_pMainWnd = nullptr;
            // Returning FALSE makes AfxWinMain skip Run and go straight to ExitInstance; its 42
            // becomes the result.
            return FALSE;  // no message loop of the application's own
        }
        int ExitInstance() override { return 42; }
        INT_PTR shown = 0;
    } app;
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(AfxWinMain(), 42);
    EXPECT_EQ(app.shown, 1);
    EXPECT_EQ(app.m_strRegistryKey, u"Local AppWizard-Generated Applications");

    struct Looping : CWinApp {
        BOOL InitInstance() override {
            // The quit message is queued before Run starts, so Run's loop stops on its first
            // message.
            PostQuitMessage(0);
            return TRUE;
        }
        int ExitInstance() override { return 5; }
    } looping;
    EXPECT_EQ(AfxWinMain(), 5);  // Run's loop until WM_QUIT, then ExitInstance
}

TEST(Framework, TheSystemMenuKeepsItsItemsAndCosmeticCallsDoNothing) {
    SampleDlg dialog;
    ASSERT_TRUE(dialog.Create());
    CMenu* menu = dialog.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    // A fresh system menu starts empty.
    EXPECT_EQ(menu->GetMenuItemCount(), 0);
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, 16, u"&About...");
    EXPECT_EQ(menu->GetMenuItemCount(), 2);
    // Index 1 is the string item appended second, with id 16.
    EXPECT_EQ(GetMenuItemID(menu->m_hMenu, 1), 16u);
    const HICON icon =
        AfxGetApp() ? AfxGetApp()->LoadIcon(128) : LoadIconW(nullptr, IDI_APPLICATION);
    EXPECT_NE(icon, nullptr);
    dialog.SetIcon(icon, TRUE);
    dialog.SetIcon(icon, FALSE);
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&init));
    init.dwSize = 4;
    // A size field that does not match the struct is rejected.
    EXPECT_FALSE(InitCommonControlsEx(&init));
    { CWaitCursor wait; }

    platform::ui::DialogTemplate plain = SampleTemplate();
    // Without WS_SYSMENU in the style, GetSystemMenu returns null.
    plain.style = WS_POPUP | WS_CAPTION;
    CDialog without(plain);
    ASSERT_TRUE(without.Create());
    EXPECT_EQ(without.GetSystemMenu(FALSE), nullptr);
}

}  // namespace
}  // namespace ui_test
