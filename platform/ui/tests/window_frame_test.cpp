// Top-level windows as a person meets them, without a display: the frame and title bar their
// styles ask for, activation when windows show and go, dialogs centred over their owners, the
// system menu from the keyboard and the mouse, Alt+F4, Tab and Shift+Tab, and the dialog faces'
// base units.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "sample_dialog.h"
#include "ui/dialog_driver.h"
#include "ui/dialog_template.h"
#include "ui/gdi.h"
#include "win32/window.h"

namespace ui_test {
namespace {

namespace driver = platform::ui::driver;
using namespace platform::ui;

constexpr UINT kAbout = 0x0010;

// WM_COMMAND and WM_SYSCOMMAND as a dialog procedure sees them; the system commands go on to
// the default handling.
struct Heard {
    static inline thread_local std::vector<std::pair<UINT, WPARAM>> messages;
    static INT_PTR Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
        if (message == WM_COMMAND || message == WM_SYSCOMMAND)
            messages.emplace_back(message, wparam);
        if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL))
            EndDialog(dialog, LOWORD(wparam));
        return message == WM_INITDIALOG || message == WM_COMMAND;
    }
    static bool Got(UINT message, WPARAM wparam) {
        for (const auto& m : messages)
            if (m.first == message && m.second == wparam) return true;
        return false;
    }
};

void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

DialogTemplate FramedTemplate(DWORD style, std::vector<ControlTemplate> controls = {}) {
    DialogTemplate t;
    t.caption = u"Framed";
    t.cx = 160;
    t.cy = 60;
    t.style = style;
    t.controls = std::move(controls);
    return t;
}

// A dialog made, shown and painted, destroyed with the object.
class ShownDialog {
  public:
    explicit ShownDialog(const DialogTemplate& t, HWND owner = nullptr)
        : window_(platform::ui::CreateDialogFromTemplate(t, owner, Heard::Procedure, 0)) {
        ShowWindow(window_, SW_SHOW);
        driver::Paint(window_);
    }
    ~ShownDialog() {
        if (IsWindow(window_)) DestroyWindow(window_);
    }
    ShownDialog(const ShownDialog&) = delete;
    ShownDialog& operator=(const ShownDialog&) = delete;
    HWND get() const { return window_; }

  private:
    HWND window_;
};

// The window's frame widths: left, top (title bar included), right, bottom.
RECT FrameInsets(HWND window) {
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return RECT{origin.x - outer.left, origin.y - outer.top, outer.right - origin.x - client.right,
                outer.bottom - origin.y - client.bottom};
}

std::uint32_t WholePixel(HWND window, int x, int y) {
    driver::Paint(window);
    return platform::LockWholeWindowSurface(window).at(x, y) & 0xFFFFFF;
}

// Pixels of the title bar between x0 and x1 that are not its background.
int TitleBarInk(HWND window, int x0, int x1) {
    driver::Paint(window);
    const RECT inset = FrameInsets(window);
    auto whole = platform::LockWholeWindowSurface(window);
    const std::uint32_t fill = whole.at(whole.width() / 2 + 40, inset.top - 1) & 0xFFFFFF;
    int ink = 0;
    for (int y = inset.left; y < inset.top; ++y)
        for (int x = x0; x < x1; ++x) ink += (whole.at(x, y) & 0xFFFFFF) != fill;
    return ink;
}

TEST(WindowFrames, TitleBarsShowWhatTheStylesAsk) {
    struct Case {
        const char* what;
        DWORD style;
        bool icon;
        bool title_bar, close, menu, minimize = false;
    };
    const Case cases[] = {
        {"caption and system menu", WS_POPUP | WS_CAPTION | WS_SYSMENU, false, true, true, true},
        {"a modal frame hides the menu button", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
         false, true, true, false},
        {"an icon brings it back", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, true, true,
         true, true},
        {"a minimize box beside the close button",
         WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME, true, true, true,
         true, true},
        {"a caption without a system menu", WS_POPUP | WS_CAPTION, false, true, false, false},
        {"a modal frame alone", WS_POPUP | DS_MODALFRAME, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ShownDialog dialog(FramedTemplate(c.style));
        const HWND window = dialog.get();
        ASSERT_NE(window, nullptr);
        if (c.icon) {
            SendMessageW(window, WM_SETICON, 1,
                         reinterpret_cast<LPARAM>(LoadIconW(nullptr, IDI_APPLICATION)));
            InvalidateRect(window, nullptr, TRUE);
        }
        const RECT inset = FrameInsets(window);
        EXPECT_EQ(inset.left, kDialogFrame);
        EXPECT_EQ(inset.top, kDialogFrame + (c.title_bar ? kCaptionHeight : 0));
        RECT outer{};
        GetWindowRect(window, &outer);
        const int width = outer.right - outer.left;
        // The frame is drawn: its outer edge and its inside differ from the dialog colour.
        EXPECT_NE(WholePixel(window, 0, 40), 0xF0F0F0u);
        EXPECT_NE(WholePixel(window, 1, 40), 0xF0F0F0u);
        EXPECT_EQ(WholePixel(window, inset.left + 2, inset.top + 2), 0xF0F0F0u);  // the client area
        if (!c.title_bar) continue;
        EXPECT_GT(TitleBarInk(window, inset.left, width / 2), 20);  // "Framed"
        // Without its text, what is left on the title bar is its buttons.
        SetWindowTextW(window, u"");
        EXPECT_EQ(TitleBarInk(window, width - inset.right - 36, width - inset.right) > 10, c.close);
        EXPECT_EQ(TitleBarInk(window, inset.left, inset.left + 26) > 10, c.menu);
        EXPECT_EQ(TitleBarInk(window, width - inset.right - 72, width - inset.right - 36) > 5,
                  c.minimize);
        EXPECT_EQ(TitleBarInk(window, inset.left + 30, width - inset.right - 76), 0);
        if (!c.minimize) continue;
        // Its command minimises the window (it stays visible, iconic) and SC_RESTORE restores it.
        SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        EXPECT_TRUE(IsIconic(window));
        EXPECT_TRUE(IsWindowVisible(window));
        SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
        EXPECT_FALSE(IsIconic(window));
    }
    // A popup without frame bits is all client area.
    const ShownDialog bare(FramedTemplate(WS_POPUP));
    const RECT none = FrameInsets(bare.get());
    EXPECT_EQ(none.left + none.top + none.right + none.bottom, 0);
}

TEST(WindowFrames, ShowingAWindowActivatesItAndClosingItHandsBack) {
    Heard::messages.clear();
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const ShownDialog owner(FramedTemplate(style, {DefPushButton(u"OK", IDOK, 10, 10, 50, 14)}));
    const HWND a = owner.get();
    EXPECT_EQ(GetActiveWindow(), a);
    const std::uint32_t active = WholePixel(a, 1, 10);
    {
        const ShownDialog second(FramedTemplate(style, {PushButton(u"Go", 300, 10, 10, 50, 14)}),
                                 a);
        const HWND b = second.get();
        EXPECT_EQ(GetActiveWindow(), b);
        EXPECT_EQ(GetFocus(), GetDlgItem(b, 300));
        const std::uint32_t inactive = WholePixel(a, 1, 10);
        EXPECT_NE(inactive, active);
        EXPECT_EQ(WholePixel(b, 1, 10), active);
        // A key pressed in the second dialog is that dialog's alone.
        driver::PressKey(b, VK_ESCAPE);
        EXPECT_EQ(Heard::messages,
                  (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, MAKEWPARAM(IDCANCEL, 0)}}));
        // Its end hid it: the owner is active again.
        EXPECT_FALSE(IsWindowVisible(b));
        EXPECT_EQ(GetActiveWindow(), a);
        EXPECT_EQ(GetFocus(), GetDlgItem(a, IDOK));
        EXPECT_EQ(WholePixel(a, 1, 10), active);
        ShowWindow(b, SW_SHOW);
        EXPECT_EQ(GetActiveWindow(), b);
        // Focusing a control of the owner activates the owner.
        SetFocus(GetDlgItem(a, IDOK));
        EXPECT_EQ(GetActiveWindow(), a);
        SetFocus(GetDlgItem(b, 300));
        EXPECT_EQ(GetActiveWindow(), b);
    }
    // The second dialog's end hands the activation back too.
    EXPECT_EQ(GetActiveWindow(), a);
}

TEST(WindowFrames, DialogsAreCentredOverTheirOwnerOrTheScreen) {
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const ShownDialog owner(FramedTemplate(style));
    DialogTemplate small = FramedTemplate(style);
    small.cx = 60;
    small.cy = 30;
    const ShownDialog owned(small, owner.get());
    auto centre = [](HWND w) {
        RECT r{};
        GetWindowRect(w, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    const POINT screen{GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2};
    EXPECT_NEAR(centre(owner.get()).x, screen.x, 1);
    EXPECT_NEAR(centre(owner.get()).y, screen.y, 1);
    EXPECT_NEAR(centre(owned.get()).x, centre(owner.get()).x, 1);
    EXPECT_NEAR(centre(owned.get()).y, centre(owner.get()).y, 1);
}

class SystemMenu : public ::testing::Test {
  protected:
    void SetUp() override {
        Heard::messages.clear();
        dialog_ = std::make_unique<ShownDialog>(FramedTemplate(
            WS_POPUP | WS_CAPTION | WS_SYSMENU, {DefPushButton(u"OK", IDOK, 10, 10, 50, 14)}));
        window_ = dialog_->get();
        const HMENU menu = GetSystemMenu(window_, FALSE);
        ASSERT_NE(menu, nullptr);
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kAbout, u"&About Framed...");
    }
    HWND Open() {
        driver::PressKey(window_, VK_SPACE, driver::kAlt);
        return driver::SystemMenuOf(window_);
    }
    POINT Middle(HWND menu, UINT id) {
        RECT r{};
        EXPECT_TRUE(driver::SystemMenuItemRect(menu, id, &r));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    std::unique_ptr<ShownDialog> dialog_;
    HWND window_ = nullptr;
};

TEST_F(SystemMenu, AltSpaceShowsTheItemsAndTheKeysChooseOne) {
    const HWND menu = Open();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetParent(menu), window_);  // inside the window: it shows in its picture
    EXPECT_TRUE(GetWindowLongPtrW(menu, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetCapture(), menu);
    RECT close{}, about{};
    ASSERT_TRUE(driver::SystemMenuItemRect(menu, SC_CLOSE, &close));
    ASSERT_TRUE(driver::SystemMenuItemRect(menu, kAbout, &about));
    EXPECT_GT(about.top, close.bottom);  // the separator between them
    EXPECT_TRUE(driver::SavePicture(window_, PngPath("system_menu.png")));

    // Esc closes the menu only: the dialog is not cancelled.
    driver::PressKey(window_, VK_ESCAPE);
    EXPECT_EQ(driver::SystemMenuOf(window_), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    PumpMessages();
    EXPECT_EQ(Heard::messages, (std::vector<std::pair<UINT, WPARAM>>{{WM_SYSCOMMAND, SC_KEYMENU}}));
    EXPECT_TRUE(IsWindowVisible(window_));

    // Down skips the separator; Enter chooses the application's item.
    ASSERT_NE(Open(), nullptr);
    driver::PressKey(window_, VK_DOWN);
    driver::PressKey(window_, VK_RETURN);
    EXPECT_EQ(driver::SystemMenuOf(window_), nullptr);
    PumpMessages();
    EXPECT_TRUE(Heard::Got(WM_SYSCOMMAND, kAbout));

    // The item's mnemonic chooses it too: C is Close, which ends the dialog as Cancel.
    Heard::messages.clear();
    ASSERT_NE(Open(), nullptr);
    driver::PressKey(window_, 'C');
    PumpMessages();
    EXPECT_TRUE(Heard::Got(WM_SYSCOMMAND, SC_CLOSE));
    EXPECT_TRUE(Heard::Got(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0)));
    EXPECT_FALSE(IsWindowVisible(window_));
}

TEST_F(SystemMenu, TheMouseChoosesAnItemOrClosesTheMenu) {
    SendMessageW(window_, WM_SYSCOMMAND, SC_MOUSEMENU, 0);  // the title bar's button
    HWND menu = driver::SystemMenuOf(window_);
    ASSERT_NE(menu, nullptr);
    const POINT about = Middle(menu, kAbout);
    SendMessageW(menu, WM_MOUSEMOVE, 0, MAKELPARAM(about.x, about.y));
    SendMessageW(menu, WM_LBUTTONUP, 0, MAKELPARAM(about.x, about.y));
    EXPECT_FALSE(IsWindow(menu));
    PumpMessages();
    EXPECT_TRUE(Heard::Got(WM_SYSCOMMAND, kAbout));

    // A press outside the menu closes it with no command.
    Heard::messages.clear();
    SendMessageW(window_, WM_SYSCOMMAND, SC_MOUSEMENU, 0);
    menu = driver::SystemMenuOf(window_);
    ASSERT_NE(menu, nullptr);
    SendMessageW(menu, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(400, 300));
    EXPECT_FALSE(IsWindow(menu));
    PumpMessages();
    EXPECT_EQ(Heard::messages,
              (std::vector<std::pair<UINT, WPARAM>>{{WM_SYSCOMMAND, SC_MOUSEMENU}}));
}

TEST_F(SystemMenu, AltF4ClosesAndAWindowWithoutTheStyleHasNone) {
    driver::PressKey(window_, VK_F4, driver::kAlt);
    EXPECT_TRUE(Heard::Got(WM_SYSCOMMAND, SC_CLOSE));
    EXPECT_TRUE(Heard::Got(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0)));

    const ShownDialog plain(
        FramedTemplate(WS_POPUP | WS_CAPTION, {DefPushButton(u"OK", IDOK, 10, 10, 50, 14)}));
    driver::PressKey(plain.get(), VK_SPACE, driver::kAlt);
    EXPECT_EQ(driver::SystemMenuOf(plain.get()), nullptr);
    EXPECT_EQ(GetSystemMenu(plain.get(), FALSE), nullptr);
}

TEST(DialogKeys, TabAndShiftTabWalkTheTabStopsEnteringARadioGroupAtItsCheckedButton) {
    const ShownDialog dialog(
        FramedTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU,
                       {
                           AutoRadioButton(u"One", 401, 10, 10, 40, 10, WS_GROUP | WS_TABSTOP),
                           AutoRadioButton(u"Two", 402, 10, 22, 40, 10),
                           PushButton(u"Next", 403, 60, 10, 50, 14, WS_GROUP | WS_TABSTOP),
                           AutoCheckBox(u"Box", 404, 60, 30, 50, 10),
                       }));
    const HWND window = dialog.get();
    auto item = [&](int id) { return GetDlgItem(window, id); };
    CheckRadioButton(window, 401, 402, 402);
    SetFocus(item(403));
    struct Step {
        unsigned modifiers;
        int focus;
    };
    const Step steps[] = {
        {driver::kShift, 402},  // back into the group: at its checked button
        {driver::kShift, 404},  // from the group, back past its start, round to the end
        {0, 402},               // forward, round to the group
        {0, 403},
        {0, 404},
    };
    for (const Step& step : steps) {
        driver::PressKey(GetFocus() ? GetFocus() : window, VK_TAB, step.modifiers);
        EXPECT_EQ(GetFocus(), item(step.focus)) << step.focus;
    }
    // The Tab key moved no check.
    EXPECT_EQ(IsDlgButtonChecked(window, 402), BST_CHECKED);
}

TEST(DialogFonts, TheDialogFacesHaveTheBaseUnitsTheTemplatesWereLaidOutWith) {
    for (const char16_t* face : {u"MS Shell Dlg", u"Tahoma", u"MS Sans Serif"}) {
        DialogTemplate t = FramedTemplate(WS_POPUP);
        t.font_name = face;
        const SIZE units = platform::ui::DialogBaseUnits(t);
        EXPECT_EQ(units.cx, 6) << "is Carlito installed (scripts/setup)?";
        EXPECT_EQ(units.cy, 13);
    }
    // Another face is not one of them.
    DialogTemplate other = FramedTemplate(WS_POPUP);
    other.font_name = u"Courier New";
    const SIZE units = platform::ui::DialogBaseUnits(other);
    EXPECT_FALSE(units.cx == 6 && units.cy == 13);
}

}  // namespace
}  // namespace ui_test
