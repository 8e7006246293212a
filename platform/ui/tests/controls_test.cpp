// The controls of a template-built dialog, driven as a person would: layout in dialog units,
// radio groups, check boxes, push buttons, combo boxes and their dropped list, dialog keys,
// what the driver refuses, and what the dialog's picture shows.
#include <gtest/gtest.h>

#include <set>

#include "sample_dialog.h"
#include "ui/dialog_driver.h"
#include "ui/gdi.h"
#include "win32/window.h"

namespace ui_test {
namespace {

namespace driver = platform::ui::driver;
using Seen = std::vector<std::pair<int, int>>;

// Tests drive a modeless dialog built from the sample template through the ui driver and raw
// messages, checking what its procedure records in Commands::seen as (control ID, notification)
// pairs. SetUp gives each test a freshly shown and painted dialog with an empty record, and
// TearDown destroys it unless a test already has. The helpers map control rectangles into dialog
// client coordinates and repaint before reading pixels, so picture checks see the controls'
// current state. The two Gdi tests at the end use bare windows to check drawing, stock objects and
// clipping to the invalid area.
class Controls : public ::testing::Test {
  protected:
    void SetUp() override {
        // seen is static and shared, so it is cleared or it would carry notifications over from
        // the previous test.
        Commands::seen.clear();
        dialog_ = platform::ui::CreateDialogFromTemplate(SampleTemplate(), nullptr,
                                                         Commands::Procedure, 0);
        ASSERT_NE(dialog_, nullptr);
        ShowWindow(dialog_, SW_SHOW);
        // Painted once so the surface holds a picture before any test reads it.
        driver::Paint(dialog_);
    }
    void TearDown() override {
        // Guarded in case a test has already destroyed the dialog.
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
    }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    // A control's window rectangle in the dialog's client coordinates.
    RECT RectOf(int id) const {
        RECT a{};
        GetWindowRect(Item(id), &a);
        // The client origin in screen coordinates; subtracting it turns screen rectangles into
        // client ones, e.g. screen (110, 230) with origin (100, 200) gives (10, 30).
        POINT b{0, 0};
        ClientToScreen(dialog_, &b);
        return RECT{a.left - b.x, a.top - b.y, a.right - b.x, a.bottom - b.y};
    }
    // Repaints first so the pixel reflects changes since the last paint; the top byte is masked
    // off so only RGB is compared.
    std::uint32_t Pixel(int x, int y) const {
        driver::Paint(dialog_);
        return platform::LockWindowSurface(dialog_).at(x, y) & 0xFFFFFF;
    }
    // Pixels of a dialog area that are not the dialog colour.
    int Ink(const RECT& r) const {
        // Repaints first so the count reflects the controls as they stand now.
        driver::Paint(dialog_);
        auto surface = platform::LockWindowSurface(dialog_);
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += (surface.at(x, y) & 0xFFFFFF) != 0xF0F0F0;
        return n;
    }
    UINT Checked(int id) const { return IsDlgButtonChecked(dialog_, id); }

    HWND dialog_ = nullptr;
};

TEST_F(Controls, TemplateLayoutInDialogUnits) {
    const SIZE units = platform::ui::DialogBaseUnits(SampleTemplate());
    // Bounds rather than exact values, so the check holds for any measured font whose base units
    // fall in this band.
    EXPECT_GE(units.cx, 5);
    EXPECT_LE(units.cx, 9);
    EXPECT_GE(units.cy, 12);
    EXPECT_LE(units.cy, 16);
    RECT client{};
    GetClientRect(dialog_, &client);
    RECT expected{0, 0, SampleTemplate().cx, SampleTemplate().cy};
    ASSERT_TRUE(MapDialogRect(dialog_, &expected));
    EXPECT_EQ(client.right, expected.right);
    EXPECT_EQ(client.bottom, expected.bottom);
    // The same width written out with the dialog-unit rule width * base / 4, rounded; e.g. base 7
    // gives (220 * 7 + 2) / 4 = 385.
    EXPECT_EQ(client.right, (220 * units.cx + 2) / 4);

    // Every control where its template puts it, in template order, with the template's font.
    std::vector<int> order;
    for (HWND c = GetWindow(dialog_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        order.push_back(GetDlgCtrlID(c));
    std::vector<int> template_order;
    for (const auto& control : SampleTemplate().controls) template_order.push_back(control.id);
    // Child order must equal template order, which the tab walk in DialogKeys also depends on.
    EXPECT_EQ(order, template_order);
    const LRESULT font = SendMessageW(dialog_, WM_GETFONT, 0, 0);
    for (const auto& control : SampleTemplate().controls) {
        // Static items share IDC_STATIC, so GetDlgItem would only ever find the first of them.
        if (control.id == IDC_STATIC) continue;
        SCOPED_TRACE(control.id);
        // Template rectangles are in dialog units; MapDialogRect converts them to pixels before
        // comparing.
        RECT want{control.x, control.y, control.x + control.cx, control.y + control.cy};
        MapDialogRect(dialog_, &want);
        const RECT got = RectOf(control.id);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.right, want.right);
        if (control.window_class != u"ComboBox") {
            EXPECT_EQ(got.bottom, want.bottom);
        } else {
            // A combo box is as high as its field; the template's height is for the list.
            EXPECT_LT(got.bottom - got.top, want.bottom - want.top);
            EXPECT_GE(got.bottom - got.top, 16);
        }
        EXPECT_EQ(SendMessageW(Item(control.id), WM_GETFONT, 0, 0), font);
    }
    EXPECT_FALSE(IsWindowVisible(Item(kHidden)));
    EXPECT_TRUE(IsWindowVisible(Item(kGo)));
}

TEST_F(Controls, AutomaticRadioButtonsCheckTheirGroupOnly) {
    struct Step {
        int click;
        std::set<int> checked;  // of the four radio buttons afterwards
    };
    // Each step gives the button clicked and the full set checked afterwards; kAlpha and kBeta
    // form one group, kGamma and kDelta another, so a check in one group never clears the other.
    const Step steps[] = {
        {kAlpha, {kAlpha}},        {kBeta, {kBeta}},
        {kGamma, {kBeta, kGamma}},                             // another group
        {kDelta, {kBeta, kDelta}}, {kDelta, {kBeta, kDelta}},  // clicking the checked one keeps it
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.click);
        Commands::seen.clear();
        ASSERT_TRUE(driver::Click(dialog_, step.click));
        // Exactly one BN_CLICKED per click, even when the button was already checked.
        EXPECT_EQ(Commands::seen, (Seen{{step.click, BN_CLICKED}}));
        for (int id : {kAlpha, kBeta, kGamma, kDelta})
            EXPECT_EQ(Checked(id), step.checked.count(id) ? BST_CHECKED : BST_UNCHECKED) << id;
    }
    // The dialog calls check without notifying.
    Commands::seen.clear();
    // The range covers only kGamma and kDelta, so kBeta in the other group keeps its check.
    CheckRadioButton(dialog_, kGamma, kDelta, kGamma);
    EXPECT_EQ(Checked(kGamma), BST_CHECKED);
    EXPECT_EQ(Checked(kDelta), BST_UNCHECKED);
    EXPECT_EQ(Checked(kBeta), BST_CHECKED);
    CheckDlgButton(dialog_, kCheck, BST_CHECKED);
    EXPECT_EQ(Checked(kCheck), BST_CHECKED);
    EXPECT_TRUE(Commands::seen.empty());
}

TEST_F(Controls, CheckBoxesToggle) {
    ASSERT_TRUE(driver::Click(dialog_, kCheck));
    EXPECT_EQ(Checked(kCheck), BST_CHECKED);
    // kOther is a separate check box and stays unchecked.
    EXPECT_EQ(Checked(kOther), BST_UNCHECKED);
    ASSERT_TRUE(driver::Click(dialog_, kCheck));
    EXPECT_EQ(Checked(kCheck), BST_UNCHECKED);
    EXPECT_EQ(Commands::seen, (Seen{{kCheck, BN_CLICKED}, {kCheck, BN_CLICKED}}));
}

TEST_F(Controls, TheDriverReachesOnlyWhatAPersonCan) {
    struct Case {
        const char* what;
        std::function<void(HWND dialog)> make;
        std::function<void(HWND dialog)> undo;
    };
    // Each case makes kCheck unreachable in one way; while it holds, the driver must refuse both a
    // click and a combo selection, and once undone, one click must check it and notify once.
    const Case cases[] = {
        {"a disabled control", [](HWND d) { EnableWindow(GetDlgItem(d, kCheck), FALSE); },
         [](HWND d) { EnableWindow(GetDlgItem(d, kCheck), TRUE); }},
        {"a hidden control", [](HWND d) { ShowWindow(GetDlgItem(d, kCheck), SW_HIDE); },
         [](HWND d) { ShowWindow(GetDlgItem(d, kCheck), SW_SHOW); }},
        {"a disabled dialog", [](HWND d) { EnableWindow(d, FALSE); },
         [](HWND d) { EnableWindow(d, TRUE); }},
        {"a hidden dialog", [](HWND d) { ShowWindow(d, SW_HIDE); },
         [](HWND d) { ShowWindow(d, SW_SHOW); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Commands::seen.clear();
        c.make(dialog_);
        EXPECT_FALSE(driver::Click(dialog_, kCheck));
        EXPECT_FALSE(driver::SelectComboItem(Item(kCheck), 0));
        EXPECT_EQ(Checked(kCheck), BST_UNCHECKED);
        c.undo(dialog_);
        EXPECT_TRUE(driver::Click(dialog_, kCheck));
        EXPECT_EQ(Checked(kCheck), BST_CHECKED);
        EXPECT_EQ(Commands::seen, (Seen{{kCheck, BN_CLICKED}}));
        // Unchecked again so every case starts from the same state.
        CheckDlgButton(dialog_, kCheck, BST_UNCHECKED);
    }
    // A disabled button ignores BM_CLICK; a group box is no button to click.
    Commands::seen.clear();
    EnableWindow(Item(kStop), FALSE);
    // BM_CLICK is sent straight to the disabled button, bypassing the driver; it must not notify.
    SendMessageW(Item(kStop), BM_CLICK, 0, 0);
    // Static children, group boxes among them, are clicked through the driver, whose result is
    // ignored; none may notify.
    for (HWND c = GetWindow(dialog_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetDlgCtrlID(c) == IDC_STATIC) driver::Click(c);
    EXPECT_TRUE(Commands::seen.empty());
}

TEST_F(Controls, APushButtonClicksWhenReleasedInside) {
    const HWND go = Item(kGo);
    RECT client{};
    GetClientRect(go, &client);
    // Points in the button's client coordinates: its middle, and 10 pixels past its right edge at
    // the same height.
    const LPARAM inside = MAKELPARAM(client.right / 2, client.bottom / 2);
    const LPARAM outside = MAKELPARAM(client.right + 10, client.bottom / 2);
    SendMessageW(go, WM_LBUTTONDOWN, MK_LBUTTON, inside);
    EXPECT_EQ(SendMessageW(go, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
    // Dragging out while held drops the pushed look, and the release outside then clicks nothing.
    SendMessageW(go, WM_MOUSEMOVE, MK_LBUTTON, outside);
    EXPECT_EQ(SendMessageW(go, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
    SendMessageW(go, WM_LBUTTONUP, 0, outside);
    EXPECT_TRUE(Commands::seen.empty());
    // A press and release both inside give exactly one BN_CLICKED.
    SendMessageW(go, WM_LBUTTONDOWN, MK_LBUTTON, inside);
    SendMessageW(go, WM_LBUTTONUP, 0, inside);
    EXPECT_EQ(Commands::seen, (Seen{{kGo, BN_CLICKED}}));
}

TEST_F(Controls, ComboBoxItemsDataAndSelection) {
    const HWND levels = Item(kLevels);
    // Sorted: "OFF" goes before "ON" whatever the order they come in.
    EXPECT_EQ(SendMessageW(levels, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"ON")), 0);
    // OFF sorts before ON, so it too lands at index 0 and moves ON to index 1.
    EXPECT_EQ(SendMessageW(levels, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"OFF")), 0);
    // Set after both adds, so data 0 belongs to OFF and data 1 to ON.
    SendMessageW(levels, CB_SETITEMDATA, 0, 0);
    SendMessageW(levels, CB_SETITEMDATA, 1, 1);
    EXPECT_EQ(SendMessageW(levels, CB_GETCOUNT, 0, 0), 2);
    WCHAR text[8];
    // The length returned leaves out the terminator: 3 for OFF, which fits the 8-character buffer.
    EXPECT_EQ(SendMessageW(levels, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text)), 3);
    EXPECT_EQ(std::u16string(text), u"OFF");
    EXPECT_EQ(SendMessageW(levels, CB_GETITEMDATA, 1, 0), 1);
    // An index past the last item yields CB_ERR.
    EXPECT_EQ(SendMessageW(levels, CB_GETITEMDATA, 2, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(levels, CB_GETCURSEL, 0, 0), CB_ERR);

    // The program's selection never notifies; a person's does, once per change.
    EXPECT_EQ(SendMessageW(levels, CB_SETCURSEL, 1, 0), 1);
    // An out-of-range CB_SETCURSEL returns CB_ERR and also clears the selection, as the next line
    // shows.
    EXPECT_EQ(SendMessageW(levels, CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(levels, CB_GETCURSEL, 0, 0), CB_ERR);
    SendMessageW(levels, CB_SETCURSEL, 1, 0);
    EXPECT_TRUE(Commands::seen.empty());
    ASSERT_TRUE(driver::SelectComboItem(levels, 0));
    EXPECT_EQ(SendMessageW(levels, CB_GETCURSEL, 0, 0), 0);
    // Picking the already selected item gives CBN_SELENDOK without a second CBN_SELCHANGE; index 2
    // does not exist and is refused with no notification.
    ASSERT_TRUE(driver::SelectComboItem(levels, 0));
    EXPECT_FALSE(driver::SelectComboItem(levels, 2));
    EXPECT_EQ(Commands::seen,
              (Seen{{kLevels, CBN_SELCHANGE}, {kLevels, CBN_SELENDOK}, {kLevels, CBN_SELENDOK}}));
    EXPECT_EQ(GetWindowTextLengthW(levels), 3);  // the field shows "OFF"

    // Unsorted: the order they come in.
    const HWND boards = Item(kBoards);
    for (const char16_t* text : {u"0", u"1", u"2", u"10", u"11"})
        SendMessageW(boards, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // Index 3 is the fourth string added, 10; a sorted box would put 11 there, since 10 and 11
    // sort before 2.
    SendMessageW(boards, CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::u16string(text), u"10");
}

TEST_F(Controls, TheDroppedListIsAPartOfTheDialog) {
    const HWND boards = Item(kBoards);
    for (const char16_t* text : {u"0", u"1", u"2", u"3"})
        SendMessageW(boards, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendMessageW(boards, CB_SETCURSEL, 0, 0);
    RECT field{};
    GetClientRect(boards, &field);
    // A press near the right end of the field drops the list.
    SendMessageW(boards, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(field.right - 5, 5));
    ASSERT_TRUE(SendMessageW(boards, CB_GETDROPPEDSTATE, 0, 0));
    // The dropped list takes the mouse capture, which is how the test gets its handle.
    const HWND list = GetCapture();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetParent(list), dialog_);
    EXPECT_EQ(GetWindow(GetWindow(dialog_, GW_CHILD), GW_HWNDLAST), list);  // the newest child
    EXPECT_TRUE(GetWindowLongPtrW(list, GWL_EXSTYLE) & WS_EX_TOPMOST);      // drawn over the rest
    RECT at{}, combo{};
    GetWindowRect(list, &at);
    GetWindowRect(boards, &combo);
    EXPECT_EQ(at.top, combo.bottom);
    EXPECT_EQ(at.left, combo.left);
    RECT inside{};
    GetClientRect(list, &inside);
    // Client height less one pixel of border above and below, shared by the four rows.
    const int item_height = (inside.bottom - 2) / 4;
    EXPECT_GT(item_height, 10);
    EXPECT_TRUE(driver::SavePicture(dialog_, PngPath("sample_dialog_dropped.png")));

    // A release on the third item picks it.
    Commands::seen.clear();
    // y = 1 + 2 * item_height + 3 skips the top border and two rows and lands 3 pixels into the
    // third, index 2; e.g. 14-pixel rows give y = 32.
    SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(10, 1 + 2 * item_height + 3));
    // Picking an item destroys the list window.
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(SendMessageW(boards, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(Commands::seen,
              (Seen{{kBoards, CBN_SELCHANGE}, {kBoards, CBN_SELENDOK}, {kBoards, CBN_CLOSEUP}}));

    // A press outside the list closes it and changes nothing.
    SendMessageW(boards, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    // The second drop makes a new list window, found again through the capture.
    const HWND again = GetCapture();
    ASSERT_NE(again, nullptr);
    Commands::seen.clear();
    // (-50, -50) is outside the list's client area, and the list still receives the press because
    // it holds the capture.
    SendMessageW(again, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(-50, -50));
    EXPECT_FALSE(IsWindow(again));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(SendMessageW(boards, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(Commands::seen, (Seen{{kBoards, CBN_SELENDCANCEL}, {kBoards, CBN_CLOSEUP}}));
    // What the list covered is painted again.
    const RECT below{at.left - combo.left + RectOf(kBoards).left, RectOf(kBoards).bottom + 2,
                     RectOf(kBoards).right, RectOf(kBoards).bottom + 2 * item_height};
    // below lies in the area under the combo field that the list covered, in dialog client
    // coordinates; its sampled pixel must be back to the dialog colour.
    EXPECT_EQ(Pixel(below.left + 4, below.bottom - 2), 0xF0F0F0u);
}

TEST_F(Controls, DialogKeys) {
    auto key = [&](UINT vk) { return driver::PressKey(dialog_, vk); };
    // Enter clicks the default button, or the focused push button.
    ASSERT_TRUE(key(VK_RETURN));
    // Enter first clicked kGo, the default button; with focus moved to kStop it clicks kStop
    // instead.
    SetFocus(Item(kStop));
    ASSERT_TRUE(key(VK_RETURN));
    EXPECT_EQ(Commands::seen, (Seen{{kGo, BN_CLICKED}, {kStop, BN_CLICKED}}));
    // Tab walks the tab stops in template order; Space clicks the focused button.
    Commands::seen.clear();
    SetFocus(Item(kCheck));
    // From kCheck, Tab visits kOther, kGo, then kStop.
    key(VK_TAB);
    EXPECT_EQ(GetFocus(), Item(kOther));
    key(VK_TAB);
    EXPECT_EQ(GetFocus(), Item(kGo));
    key(VK_TAB);
    EXPECT_EQ(GetFocus(), Item(kStop));
    SetFocus(Item(kCheck));
    key(VK_SPACE);
    EXPECT_EQ(Checked(kCheck), BST_CHECKED);
    // Mnemonics.
    MSG msg{Item(kCheck), WM_SYSCHAR, 's', 0, 0, {}};
    // A WM_SYSCHAR for 's' sent to kCheck; the dialog must claim it, and the notifications checked
    // below show it clicking kStop.
    EXPECT_TRUE(IsDialogMessageW(dialog_, &msg));
    // Arrows move the check within a radio group.
    driver::Click(dialog_, kAlpha);
    // Right moves focus from kAlpha to kBeta within their group and checks it, notifying as a
    // click would.
    key(VK_RIGHT);
    EXPECT_EQ(GetFocus(), Item(kBeta));
    EXPECT_EQ(Checked(kBeta), BST_CHECKED);
    EXPECT_EQ(Checked(kAlpha), BST_UNCHECKED);
    EXPECT_EQ(
        Commands::seen,
        (Seen{
            {kCheck, BN_CLICKED}, {kStop, BN_CLICKED}, {kAlpha, BN_CLICKED}, {kBeta, BN_CLICKED}}));
    // Escape is Cancel, which this dialog's procedure ends it with.
    Commands::seen.clear();
    // Escape reports IDCANCEL as BN_CLICKED, which the sample procedure ends the dialog on.
    key(VK_ESCAPE);
    EXPECT_EQ(Commands::seen, (Seen{{IDCANCEL, BN_CLICKED}}));
    EXPECT_FALSE(IsWindowVisible(dialog_));  // a modeless dialog's end hides it
}

TEST_F(Controls, ThePictureShowsTheControlsAsTheyStand) {
    // Builds a mixed state to photograph: edit text, kBeta and kOther checked, kStop disabled, and
    // a combo selection.
    SetDlgItemTextW(dialog_, kValue, u"OFF");
    driver::Click(dialog_, kBeta);
    driver::Click(dialog_, kOther);
    EnableWindow(Item(kStop), FALSE);
    SendDlgItemMessageW(dialog_, kLevels, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"ON"));
    SendDlgItemMessageW(dialog_, kLevels, CB_SETCURSEL, 0, 0);
    ASSERT_TRUE(driver::SavePicture(dialog_, PngPath("sample_dialog.png")));

    // A checked radio button has its dot, an unchecked one none.
    auto centre_of_mark = [&](int id) {
        const RECT r = RectOf(id);
        // Six pixels in from the left at mid-height is taken as the centre of the button's round
        // mark.
        return Pixel(r.left + 6, r.top + (r.bottom - r.top) / 2);
    };
    EXPECT_EQ(centre_of_mark(kBeta), 0x333333u);
    EXPECT_EQ(centre_of_mark(kAlpha), 0xFFFFFFu);
    // Text was drawn where the label and the edit stand; nothing where no control is.
    EXPECT_GT(Ink(RectOf(kLabel)), 20);
    const RECT value = RectOf(kValue);
    // The edit's rectangle is shrunk by 2 on each side so its frame does not count as ink.
    EXPECT_GT(Ink(RECT{value.left + 2, value.top + 2, value.right - 2, value.bottom - 2}), 20);
    RECT client{};
    GetClientRect(dialog_, &client);
    // Three pixels in from the client area's bottom-right corner no control stands, so the dialog
    // colour shows.
    EXPECT_EQ(Pixel(client.right - 3, client.bottom - 3), 0xF0F0F0u);
    // A hidden control leaves the dialog colour behind.
    const RECT other = RectOf(kOther);
    EXPECT_GT(Ink(other), 20);
    ShowWindow(Item(kOther), SW_HIDE);
    // ShowWindow invalidated the hidden child's area in the dialog, and Ink repainted it, so no
    // ink remains.
    EXPECT_EQ(Ink(other), 0);
}

// A class whose painting fills the whole client area, to see what BeginPaint lets through.
LRESULT FillingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Fills the whole client area, so any pixel left unpainted shows where BeginPaint clipped;
    // EndPaint then validates the area.
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client{};
        GetClientRect(window, &client);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &client, red);
        DeleteObject(red);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Draws through a context from GetDC with no paint cycle and reads the window surface back.
TEST(Gdi, DrawsIntoTheWindowSurface) {
    HWND window = platform::CreateSurfaceWindow(120, 60);
    ASSERT_NE(window, nullptr);
    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(WindowFromDC(dc), window);
    HBRUSH dark = CreateSolidBrush(RGB(10, 10, 10));
    HGDIOBJ previous = SelectObject(dc, dark);
    // A fresh context starts with the white stock brush, which SelectObject hands back.
    EXPECT_EQ(previous, GetStockObject(WHITE_BRUSH));
    // Right and bottom edges are exclusive, so the outline's last pixel is (99, 49).
    ASSERT_TRUE(Rectangle(dc, 0, 0, 100, 50));
    // Outlined with the stock black pen, filled inside with the brush, nothing past it.
    auto at = [&](int x, int y) { return platform::LockWindowSurface(window).at(x, y) & 0xFFFFFF; };
    EXPECT_EQ(at(0, 0), 0x000000u);
    EXPECT_EQ(at(99, 49), 0x000000u);
    EXPECT_EQ(at(50, 25), 0x0A0A0Au);
    { platform::LockWindowSurface(window).at(110, 55) = 0x123456; }
    // The block above wrote straight to the surface through its own lock, released before at()
    // locks again to read it back.
    EXPECT_EQ(at(110, 55), 0x123456u);

    // Red text on a transparent background leaves the fill around the glyphs.
    EXPECT_EQ(SetTextColor(dc, RGB(255, 0, 0)), RGB(0, 0, 0));
    // Each setter returns the old value: black text and an opaque background were the defaults.
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    ASSERT_TRUE(TextOutW(dc, 5, 10, u"Channel 1", 9));
    int red = 0, dark_left = 0;
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPointW(dc, u"Channel 1", 9, &extent));
    EXPECT_GT(extent.cx, 40);
    EXPECT_EQ(extent.cy, 16);  // the system font's cell
    // Counts pixels in the text's cell: red glyph pixels, and untouched fill between them, which
    // shows the background was left alone.
    for (int y = 10; y < 10 + extent.cy; ++y)
        for (int x = 5; x < 5 + extent.cx; ++x) {
            const std::uint32_t p = at(x, y);
            red += p == 0xFF0000u;
            dark_left += p == 0x0A0A0Au;
        }
    EXPECT_GT(red, 30);
    EXPECT_GT(dark_left, 100);
    // An opaque background fills the text's cell.
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(0, 0, 255));
    TextOutW(dc, 5, 30, u"x", 1);
    // Under the opaque mode the cell's top-left corner is painted in the background colour.
    EXPECT_EQ(at(5, 30), 0x0000FFu);

    SelectObject(dc, previous);
    EXPECT_TRUE(DeleteObject(dark));
    // A second delete of the same brush fails.
    EXPECT_FALSE(DeleteObject(dark));
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock objects stay
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
    // ReleaseDC returns 1 when the context is released.
    EXPECT_EQ(ReleaseDC(window, dc), 1);
    EXPECT_FALSE(Rectangle(dc, 0, 0, 10, 10));  // a released context draws nothing
    EXPECT_FALSE(TextOutW(dc, 0, 0, u"x", 1));
    DestroyWindow(window);
}

TEST(Gdi, PaintingIsClippedToTheInvalidArea) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = FillingProc;
    window_class.lpszClassName = u"FillingClass";
    ASSERT_NE(RegisterClassExW(&window_class), 0);
    HWND window = CreateWindowExW(0, u"FillingClass", u"", WS_POPUP | WS_VISIBLE, 0, 0, 60, 40,
                                  nullptr, nullptr, nullptr, nullptr);
    UpdateWindow(window);
    auto at = [&](int x, int y) { return platform::LockWindowSurface(window).at(x, y) & 0xFFFFFF; };
    EXPECT_EQ(at(30, 20), 0xFF0000u);  // a new window is painted whole
    {
        auto surface = platform::LockWindowSurface(window);
        // Cleared to black by hand without invalidating, so any red after the next paint can only
        // come from the invalid area.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) surface.at(x, y) = 0;
    }
    const RECT area{10, 10, 20, 15};
    InvalidateRect(window, &area, FALSE);
    RECT update{};
    EXPECT_TRUE(GetUpdateRect(window, &update, FALSE));
    // The right edge reported is 20, the exclusive right of the rectangle invalidated.
    EXPECT_EQ(update.right, 20);
    UpdateWindow(window);
    // UpdateWindow painted and validated the area, so nothing is pending.
    EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
    EXPECT_EQ(at(10, 10), 0xFF0000u);
    EXPECT_EQ(at(19, 14), 0xFF0000u);
    // Columns 20 and 9 lie just outside the invalidated columns 10 to 19, so they stay black.
    EXPECT_EQ(at(20, 14), 0u);
    EXPECT_EQ(at(9, 10), 0u);
    DestroyWindow(window);
    UnregisterClassW(u"FillingClass", nullptr);
}

}  // namespace
}  // namespace ui_test
