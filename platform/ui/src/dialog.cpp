// Dialogs: windows of the dialog class built from a template table, framed as their styles ask
// and centred over their owners, their default handling (close means Cancel, the system menu's
// commands, the dialog colour, the default button), dialog keys, modal runs and the message
// loop that drives them.
#include <algorithm>
#include <cwctype>
#include <string>

#include "display_internal.h"
#include "ui_internal.h"

namespace platform::ui::detail {

namespace {

// Builds dialogs from a DialogTemplate. CreateDialogFromTemplate measures base units from the
// template font, turns dialog units into pixels, and creates the dialog-class window with a
// Creation record in lpCreateParams so that DefDlgProcW can store the dialog procedure. It then
// creates each control, sends WM_INITDIALOG, centres the dialog and shows it. DefDlgProcW lets
// that procedure see each message first and uses its DWLP_MSGRESULT when it returns nonzero.
// DialogBoxFromTemplate disables the owner's root window and runs RunModal's message loop until
// EndDialog marks the DialogInfo ended or the dialog is destroyed. RunMessageLoop gives key
// messages to the system menu and IsDialogMessageW before dispatching them.
struct Creation {
    const DialogTemplate* dialog;
    DLGPROC procedure;
};

// Computes in 64 bits and rounds halves away from zero: 5*6/4 = 7.5 gives 8, and -5*6/4 gives -8.
int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

SIZE BaseUnitsOf(HFONT font) {
    auto face = FontOf(font);
    static const std::u16string kAlphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The 52 letters' width divided by 26 is twice the average width, so the expression rounds the
    // average: a width of 312 gives (12 + 1) / 2 = 6.
    const int width = TextWidth(*face, DecodeUtf16(kAlphabet.c_str(), -1));
    SIZE units{(width / 26 + 1) / 2, face->cell()};
    if (units.cx <= 0 || units.cy <= 0) units = SIZE{6, 13};  // no font file: a usable layout
    return units;
}

// x is in quarters of units.cx and y in eighths of units.cy; with units {6, 13}, x 10 is 15 pixels
// and y 8 is 13. The right and bottom edges are converted from x + cx and y + cy, so rounding does
// not add up across the width.
RECT ToPixels(const SIZE& units, int x, int y, int cx, int cy) {
    return RECT{MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(x + cx, units.cx, 4),
                MulDiv(y + cy, units.cy, 8)};
}

bool IsDialogWindow(HWND window) {
    return DialogOf(window) != nullptr;
}

bool IsDescendant(HWND window, HWND ancestor) {
    // Follows parents only while the window is a child, so an owned top-level window is not a
    // descendant of its owner.
    for (HWND at = window; at; at = IsChildWindow(at) ? GetParent(at) : nullptr)
        if (at == ancestor) return true;
    return false;
}

bool IsTabStop(HWND control) {
    const DWORD style = StyleOf(control);
    // A tab stop must have WS_TABSTOP, be visible and be enabled.
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Controls in tab order (creation order), the ones that can take the focus.
std::vector<HWND> TabStops(HWND dialog) {
    std::vector<HWND> stops;
    // Child order from GW_CHILD and GW_HWNDNEXT is the creation order used as the tab order.
    for (HWND at = GetWindow(dialog, GW_CHILD); at; at = GetWindow(at, GW_HWNDNEXT))
        if (IsTabStop(at)) stops.push_back(at);
    return stops;
}

std::vector<HWND> RadioGroup(HWND window);

// Where Tab (or Shift+Tab) takes the focus from `focus`: the next tab stop after the one whose
// group holds the focus (a radio button of a group without a tab stop of its own counts as its
// group's stop); a radio group is entered at its checked button.
HWND NextTabStop(HWND dialog, HWND focus, bool back) {
    const auto stops = TabStops(dialog);
    if (stops.empty()) return nullptr;
    auto at = std::find(stops.begin(), stops.end(), focus);
    // When the focus is not a stop itself, such as a radio button without WS_TABSTOP, earlier
    // siblings are searched back to the first window that has WS_GROUP.
    if (at == stops.end() && focus) {
        // The stop before the focus, in the focus's group.
        for (HWND w = focus; w; w = GetWindow(w, GW_HWNDPREV)) {
            if (auto found = std::find(stops.begin(), stops.end(), w); found != stops.end()) {
                at = found;
                break;
            }
            if (StyleOf(w) & WS_GROUP) break;
        }
    }
    HWND next;
    // With no stop to start from, Tab goes to the first stop and Shift+Tab to the last; otherwise
    // the order wraps around at both ends.
    if (at == stops.end())
        next = back ? stops.back() : stops.front();
    else if (back)
        next = at == stops.begin() ? stops.back() : *(at - 1);
    else
        next = at + 1 == stops.end() ? stops.front() : *(at + 1);
    // When no radio button of the group is checked, the stop itself takes the focus.
    if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
        for (HWND radio : RadioGroup(next))
            if (SendMessageW(radio, BM_GETCHECK, 0, 0) == BST_CHECKED) return radio;
    return next;
}

// Centres a dialog over its owner when the owner shows, else on the screen, keeping its title
// bar on the screen.
void Centre(HWND dialog, HWND owner) {
    RECT own{};
    GetWindowRect(dialog, &own);
    // The screen the dialog will show on: the display's, once it is open.
    DisplayAvailable();
    const SIZE screen = ScreenSize();
    RECT area{0, 0, screen.cx, screen.cy};
    // An owner that is not visible is ignored, and the dialog is centred on the whole screen.
    if (owner && IsWindowVisible(owner)) GetWindowRect(owner, &area);
    const int width = own.right - own.left, height = own.bottom - own.top;
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    // The dialog is kept inside the screen, but left and top never go below 0: a 1100-pixel dialog
    // on a 1024-pixel screen gets x 0.
    x = std::max(0, std::min<int>(x, screen.cx - width));
    y = std::max(0, std::min<int>(y, screen.cy - height));
    MoveWindow(dialog, x, y, width, height, FALSE);
}

HWND DefaultButton(HWND dialog) {
    // The first child in creation order whose WM_GETDLGCODE reports DLGC_DEFPUSHBUTTON.
    for (HWND at = GetWindow(dialog, GW_CHILD); at; at = GetWindow(at, GW_HWNDNEXT))
        if (SendMessageW(at, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) return at;
    return nullptr;
}

void Command(HWND dialog, int id, HWND control) {
    // Sent the way a button click is reported; control may be null when no IDCANCEL control
    // exists.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

// The radio buttons of `window`'s group, as the arrow keys walk them.
std::vector<HWND> RadioGroup(HWND window) {
    const HWND parent = GetParent(window);
    std::vector<HWND> siblings;
    for (HWND at = GetWindow(parent, GW_CHILD); at; at = GetWindow(at, GW_HWNDNEXT))
        siblings.push_back(at);
    auto self = std::find(siblings.begin(), siblings.end(), window);
    if (self == siblings.end()) return {};
    auto first = self;
    while (first != siblings.begin() && !(StyleOf(*first) & WS_GROUP)) --first;
    auto last = self + 1;
    while (last != siblings.end() && !(StyleOf(*last) & WS_GROUP)) ++last;
    std::vector<HWND> group;
    for (auto it = first; it != last; ++it)
        if ((SendMessageW(*it, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) && Reachable(*it))
            group.push_back(*it);
    return group;
}

// The control whose mnemonic is `key`, among the dialog's reachable controls.
HWND MnemonicTarget(HWND dialog, char32_t key) {
    // Both the key and the label letter are lowered, so mnemonics match in either case.
    key = std::towlower(key);
    for (HWND at = GetWindow(dialog, GW_CHILD); at; at = GetWindow(at, GW_HWNDNEXT)) {
        if (!Reachable(at)) continue;
        WCHAR text[256];
        // Text longer than 255 units is cut off, so a mnemonic past that point is not found.
        InternalGetWindowText(at, text, 256);
        const Label label = ParseLabel(text, true);
        // label.mnemonic is an index into label.text, or negative when the label has none.
        if (label.mnemonic >= 0 &&
            static_cast<char32_t>(
                std::towlower(label.text[static_cast<std::size_t>(label.mnemonic)])) == key)
            return at;
    }
    return nullptr;
}

void ShowCues(HWND dialog) {
    // Cues are turned on the first time a key is used; the focused control is repainted so that it
    // can show them.
    if (auto info = DialogOf(dialog); info && !info->keyboard_cues) {
        info->keyboard_cues = true;
        if (HWND focus = GetFocus()) InvalidateRect(focus, nullptr, FALSE);
    }
}

}  // namespace

// done is checked before each message and again just before blocking, so an end caused by the last
// message is seen without waiting for another. Pending windows are painted only when the queue is
// empty.
void RunMessageLoop(const std::function<bool()>& done) {
    for (;;) {
        if (done()) return;
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            PaintPendingWindows();
            if (done()) return;
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == -1) return;
            if (got == 0) {
                // WM_QUIT is posted again so that an enclosing loop also sees it and stops.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
        } else if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        // WM_KEYDOWN through WM_SYSCHAR covers the key messages and the character messages made
        // from them.
        const bool key = msg.message >= WM_KEYDOWN && msg.message <= WM_SYSCHAR;
        const HWND root = msg.hwnd ? RootOf(msg.hwnd) : nullptr;
        // The system menu's keys come first, then dialog keys, and only for windows whose root is
        // a dialog.
        if (key && root && SystemMenuKey(root, msg)) continue;
        if (key && root && IsDialogWindow(root) && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void FocusActivatedDialog(HWND top) {
    if (!IsDialogWindow(top) || !IsWindowVisible(top)) return;
    HWND focus = nullptr;
    WithState(top, [&](WindowState& s) { focus = s.focus; });
    // The remembered focus is kept if it is still a reachable descendant of the dialog; otherwise
    // the first tab stop, or failing that the default button, takes the focus.
    if (focus && IsWindow(focus) && focus != top && IsDescendant(focus, top) && Reachable(focus))
        return;
    const auto stops = TabStops(top);
    const HWND first = !stops.empty() ? stops.front() : DefaultButton(top);
    if (first) SetFocus(first);
}

bool DisableOwner(HWND owner) {
    // Returns true only when this call disabled the owner, so the caller re-enables only what it
    // disabled, and an owner that was already disabled stays disabled.
    if (!owner || !IsWindow(owner) || !IsWindowEnabled(owner)) return false;
    EnableWindow(owner, FALSE);
    return true;
}

INT_PTR RunModal(HWND dialog, HWND owner, bool enable_owner) {
    auto info = DialogOf(dialog);
    INT_PTR result = -1;
    if (info) {
        // modal keeps EndDialog from hiding the dialog itself. A dialog already ended during
        // WM_INITDIALOG is never shown, and a dialog destroyed without EndDialog gives -1.
        info->modal = true;
        if (!info->ended) ShowWindow(dialog, SW_SHOW);
        RunMessageLoop([&] { return info->ended || !IsWindow(dialog); });
        if (info->ended) result = info->result;
    }
    // The owner comes back before the dialog goes, so that it is the window left active.
    if (enable_owner && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (IsWindow(dialog)) ShowWindow(dialog, SW_HIDE);
    return result;
}

}  // namespace platform::ui::detail

namespace platform::ui {

using namespace detail;

namespace {

// ex_style is left at its default; GroupBox is the only helper that sets it.
ControlTemplate Control(std::u16string window_class, std::u16string text, int id, int x, int y,
                        int cx, int cy, DWORD style) {
    ControlTemplate control;
    control.window_class = std::move(window_class);
    control.text = std::move(text);
    control.id = id;
    control.x = x;
    control.y = y;
    control.cx = cx;
    control.cy = cy;
    control.style = style;
    return control;
}

}  // namespace

ControlTemplate PushButton(std::u16string text, int id, int x, int y, int cx, int cy, DWORD style) {
    // The caller's style flags are ORed with the button kind; WS_CHILD and WS_VISIBLE are added by
    // CreateDialogFromTemplate.
    return Control(u"Button", std::move(text), id, x, y, cx, cy, BS_PUSHBUTTON | style);
}

ControlTemplate DefPushButton(std::u16string text, int id, int x, int y, int cx, int cy,
                              DWORD style) {
    return Control(u"Button", std::move(text), id, x, y, cx, cy, BS_DEFPUSHBUTTON | style);
}

ControlTemplate AutoRadioButton(std::u16string text, int id, int x, int y, int cx, int cy,
                                DWORD style) {
    return Control(u"Button", std::move(text), id, x, y, cx, cy, BS_AUTORADIOBUTTON | style);
}

ControlTemplate AutoCheckBox(std::u16string text, int id, int x, int y, int cx, int cy,
                             DWORD style) {
    return Control(u"Button", std::move(text), id, x, y, cx, cy, BS_AUTOCHECKBOX | style);
}

ControlTemplate GroupBox(std::u16string text, int id, int x, int y, int cx, int cy) {
    ControlTemplate control = Control(u"Button", std::move(text), id, x, y, cx, cy, BS_GROUPBOX);
    control.ex_style = WS_EX_TRANSPARENT;  // clicks pass through to what lies inside
    return control;
}

ControlTemplate LText(std::u16string text, int id, int x, int y, int cx, int cy, DWORD style) {
    return Control(u"Static", std::move(text), id, x, y, cx, cy, SS_LEFT | style);
}

ControlTemplate Icon(int icon, int id, int x, int y) {
    // The icon's resource number, as a template names it; application icons draw nothing.
    std::u16string name;
    // The decimal digits are widened to UTF-16, so icon 5 becomes the text "#5".
    for (char c : std::to_string(icon)) name.push_back(static_cast<char16_t>(c));
    // The size is fixed at 21 by 20 dialog units.
    return Control(u"Static", u"#" + name, id, x, y, 21, 20, SS_ICON);
}

ControlTemplate EditText(int id, int x, int y, int cx, int cy, DWORD style) {
    // An edit control starts empty, and its style comes only from the caller.
    return Control(u"Edit", u"", id, x, y, cx, cy, style);
}

ControlTemplate ComboBox(int id, int x, int y, int cx, int cy, DWORD style) {
    return Control(u"ComboBox", u"", id, x, y, cx, cy, style);
}

SIZE DialogBaseUnits(const DialogTemplate& dialog) {
    // These are the same base units that CreateDialogFromTemplate uses to size the dialog.
    return BaseUnitsOf(TemplateFont(dialog));
}

HWND CreateDialogFromTemplate(const DialogTemplate& dialog, HWND owner, DLGPROC procedure,
                              LPARAM init) {
    EnsureClasses();
    const HFONT font = TemplateFont(dialog);
    const SIZE units = BaseUnitsOf(font);
    const DWORD ex_style =
        dialog.ex_style | (dialog.style & DS_MODALFRAME ? WS_EX_DLGMODALFRAME : 0);
    // The dialog is created hidden and shown only after its controls and WM_INITDIALOG, if the
    // template asks for WS_VISIBLE.
    const DWORD style = dialog.style & ~WS_VISIBLE;
    RECT size = ToPixels(units, 0, 0, dialog.cx, dialog.cy);
    // The template size is the client area; AdjustWindowRectEx adds the frame and caption to get
    // the window size.
    AdjustWindowRectEx(&size, style, FALSE, ex_style);
    Creation creation{&dialog, procedure};
    const bool visible = (dialog.style & WS_VISIBLE) != 0;
    // The owner passed on is always a top-level window, the root of the given owner.
    const HWND root_owner = owner && IsWindow(owner) ? RootOf(owner) : nullptr;
    // Created at 0,0, and a dialog still at 0,0 after WM_INITDIALOG is centred, even if its
    // procedure moved it there.
    const HWND window = CreateWindowExW(ex_style, kDialogClass, dialog.caption.c_str(), style, 0, 0,
                                        size.right - size.left, size.bottom - size.top, root_owner,
                                        nullptr, nullptr, &creation);
    if (!window) return nullptr;
    // The base units and font are kept in the DialogInfo for later use, such as MapDialogRect.
    if (auto info = DialogOf(window)) {
        info->base_units = units;
        info->font = font;
    }
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (const ControlTemplate& control : dialog.controls) {
        const RECT r = ToPixels(units, control.x, control.y, control.cx, control.cy);
        // WS_CHILD is always set, and a hidden control is created without WS_VISIBLE.
        DWORD style = WS_CHILD | (control.hidden ? 0 : WS_VISIBLE) | control.style;
        const HWND child = CreateWindowExW(
            control.ex_style, control.window_class.c_str(), control.text.c_str(), style, r.left,
            r.top, r.right - r.left, r.bottom - r.top, window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), nullptr, nullptr);
        // If any control fails, the whole dialog is destroyed and null is returned.
        if (!child) {
            DestroyWindow(window);
            return nullptr;
        }
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    const auto stops = TabStops(window);
    const HWND first = stops.empty() ? nullptr : stops.front();
    const LRESULT focus =
        SendMessageW(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init);
    if (!IsWindow(window)) return nullptr;  // the dialog ended its own creation
    if (focus && first) SetFocus(first);
    RECT placed{};
    GetWindowRect(window, &placed);
    if (placed.left == 0 && placed.top == 0) Centre(window, root_owner);
    if (visible) ShowWindow(window, SW_SHOW);
    return window;
}

INT_PTR DialogBoxFromTemplate(const DialogTemplate& dialog, HWND owner, DLGPROC procedure,
                              LPARAM init) {
    const HWND root = owner && IsWindow(owner) ? RootOf(owner) : nullptr;
    // The owner is disabled before the dialog is created, so it takes no input while the dialog
    // initialises.
    const bool disabled = DisableOwner(root);
    const HWND window = CreateDialogFromTemplate(dialog, root, procedure, init);
    if (!window) {
        // The owner is re-enabled only if this call disabled it.
        if (disabled) EnableWindow(root, TRUE);
        return -1;
    }
    const INT_PTR result = RunModal(window, root, disabled);
    // RunModal only hides the dialog; the window is destroyed here.
    if (IsWindow(window)) DestroyWindow(window);
    return result;
}

}  // namespace platform::ui

using namespace platform::ui::detail;

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        const auto* creation = static_cast<const Creation*>(create->lpCreateParams);
        // Every dialog-class window gets a DialogInfo at WM_NCCREATE. A procedure is stored only
        // when a Creation record was passed, so a dialog-class window created elsewhere has none.
        WithState(dialog, [](WindowState& s) { s.dialog = std::make_shared<DialogInfo>(); });
        if (creation)
            SetWindowLongPtrW(dialog, DWLP_DLGPROC,
                              reinterpret_cast<LONG_PTR>(creation->procedure));
    }
    // The procedure never sees WM_NCCREATE. DWLP_MSGRESULT is reset to 0 before each call, so a
    // result left from an earlier message is not returned.
    if (auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
        procedure && message != WM_NCCREATE) {
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        const INT_PTR handled = procedure(dialog, message, wparam, lparam);
        if (message == WM_INITDIALOG) return handled;  // FALSE: the procedure set the focus
        // A zero return lets the default handling below run.
        if (handled) return GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
    }
    switch (message) {
        case WM_ERASEBKGND:
            EraseWith(reinterpret_cast<HDC>(wparam), kFace);
            return 1;
        case WM_CLOSE:
            // Closing the window is turned into the Cancel command; the control may be null when
            // there is no IDCANCEL control.
            Command(dialog, IDCANCEL, GetDlgItem(dialog, IDCANCEL));
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a WM_SYSCOMMAND wparam are masked off before comparing.
            switch (wparam & 0xFFF0) {
                case SC_CLOSE:
                    SendMessageW(dialog, WM_CLOSE, 0, 0);
                    break;
                case SC_MINIMIZE:
                    ShowWindow(dialog, SW_MINIMIZE);
                    break;
                case SC_RESTORE:
                    ShowWindow(dialog, SW_RESTORE);
                    break;
                case SC_KEYMENU:
                case SC_MOUSEMENU:
                    // The flag tells OpenSystemMenu whether the keyboard (SC_KEYMENU) or the mouse
                    // opened the menu.
                    OpenSystemMenu(dialog, (wparam & 0xFFF0) == SC_KEYMENU);
                    break;
                default:
                    break;
            }
            return 0;
        case DM_GETDEFID:
            if (HWND button = DefaultButton(dialog))
                return MAKELONG(GetDlgCtrlID(button), DC_HASDEFID);
            return 0;
        case WM_INITDIALOG:
            // With no procedure, or one that returned nonzero, the caller sets the focus to the
            // first tab stop.
            return TRUE;
        default:
            break;
    }
    return LayerDefault(dialog, message, wparam, lparam);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    auto info = DialogOf(dialog);
    if (!info) return FALSE;
    info->result = result;
    info->ended = true;
    // EndDialog neither destroys the dialog nor waits. A modeless dialog hides at once, while
    // RunModal hides a modal one after re-enabling its owner.
    if (!info->modal) ShowWindow(dialog, SW_HIDE);
    // The loop sees the end after its next message: one that a sent message (run inside
    // GetMessageW, which then waits on) ended must be woken.
    PostMessageW(dialog, kLayerMessage, static_cast<WPARAM>(LayerOp::kWake), 0);
    return TRUE;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    auto info = DialogOf(dialog);
    if (!info || !rect) return FALSE;
    *rect = ToPixels(info->base_units, rect->left, rect->top, rect->right - rect->left,
                     rect->bottom - rect->top);
    return TRUE;
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
    // Only messages addressed to the dialog or one of its descendants are taken.
    if (!msg || !IsDialogWindow(dialog) || !msg->hwnd || !IsDescendant(msg->hwnd, dialog))
        return FALSE;
    if (SystemMenuKey(dialog, *msg)) return TRUE;
    // A focus outside the dialog counts as no focus.
    const HWND focus = GetFocus() && IsDescendant(GetFocus(), dialog) ? GetFocus() : nullptr;
    if (msg->message == WM_KEYDOWN) {
        // A dropped combo list takes its own keys.
        if (focus && SendMessageW(focus, CB_GETDROPPEDSTATE, 0, 0) &&
            (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_UP ||
             msg->wParam == VK_DOWN || msg->wParam == VK_F4)) {
            SendMessageW(focus, WM_KEYDOWN, msg->wParam, msg->lParam);
            return TRUE;
        }
        switch (msg->wParam) {
            case VK_TAB: {
                ShowCues(dialog);
                // A negative GetKeyState means Shift is held, so Tab moves backward.
                if (HWND next = NextTabStop(dialog, focus, GetKeyState(VK_SHIFT) < 0))
                    SetFocus(next);
                return TRUE;
            }
            case VK_RETURN: {
                HWND target = nullptr;
                // A focused push button gets Enter, then the default button. If neither exists,
                // the IDOK command is sent with a null control, and an unreachable target swallows
                // the key.
                if (focus && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) &
                              (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
                    target = focus;
                if (!target) target = DefaultButton(dialog);
                if (target && !Reachable(target)) return TRUE;
                Command(dialog, target ? GetDlgCtrlID(target) : IDOK, target);
                return TRUE;
            }
            case VK_ESCAPE:
                Command(dialog, IDCANCEL, GetDlgItem(dialog, IDCANCEL));
                return TRUE;
            case VK_SPACE:
                ShowCues(dialog);
                // Space clicks only a focused control that reports DLGC_BUTTON, but the key is
                // consumed in every case.
                if (focus && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON))
                    SendMessageW(focus, BM_CLICK, 0, 0);
                return TRUE;
            case VK_LEFT:
            case VK_UP:
            case VK_RIGHT:
            case VK_DOWN: {
                // Arrow keys on anything other than a radio button are not handled here and reach
                // the control.
                if (!focus || !(SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) break;
                ShowCues(dialog);
                const auto group = RadioGroup(focus);
                auto at = std::find(group.begin(), group.end(), focus);
                if (group.empty() || at == group.end()) return TRUE;
                const bool forward = msg->wParam == VK_RIGHT || msg->wParam == VK_DOWN;
                // Movement wraps around at both ends of the group, and BM_CLICK then checks the
                // newly focused button.
                const HWND next = forward ? (at + 1 == group.end() ? group.front() : *(at + 1))
                                          : (at == group.begin() ? group.back() : *(at - 1));
                SetFocus(next);
                SendMessageW(next, BM_CLICK, 0, 0);
                return TRUE;
            }
            default:
                break;
        }
        return FALSE;
    }
    if (msg->message == WM_SYSCHAR || msg->message == WM_CHAR) {
        // Alt+Space is the system menu's, which the window's default handling opens.
        if (msg->wParam == ' ') return FALSE;
        // Mnemonics: Alt with the letter, or the letter alone.
        const HWND target = MnemonicTarget(dialog, static_cast<char32_t>(msg->wParam));
        // An Alt+letter with no match is swallowed, while a plain character with no match reaches
        // the focused control.
        if (!target) return msg->message == WM_SYSCHAR;
        ShowCues(dialog);
        const LRESULT code = SendMessageW(target, WM_GETDLGCODE, 0, 0);
        if (code & DLGC_BUTTON) {  // a button: focus and click it
            SetFocus(target);
            SendMessageW(target, BM_CLICK, 0, 0);
        } else if (code & DLGC_STATIC) {  // a label: the next control takes the focus
            // A label hands the focus to the next reachable sibling with WS_TABSTOP after it.
            for (HWND at = GetWindow(target, GW_HWNDNEXT); at; at = GetWindow(at, GW_HWNDNEXT))
                if (Reachable(at) && (StyleOf(at) & WS_TABSTOP)) {
                    SetFocus(at);
                    break;
                }
        }
        // A matching control that is neither a button nor a label still consumes the key, with no
        // action.
        return TRUE;
    }
    return FALSE;
}
