// The button class: push and default push buttons, check boxes and radio buttons (automatic or
// not) and group boxes. A click is a press and a release inside the button; an automatic check
// box toggles, an automatic radio button checks itself and unchecks the automatic radio buttons
// of its group; then the parent gets BN_CLICKED.
#include "control_state.h"
#include "ui_internal.h"

namespace platform::ui::detail {

namespace {

// Per-window state; check holds BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE.
struct ButtonState {
    UINT check = BST_UNCHECKED;
    bool pressed = false;   // drawn pushed in
    bool tracking = false;  // the mouse went down on it and is not up yet
};

// The button type is the low four bits of the style, so flags such as BS_NOTIFY or BS_LEFTTEXT do
// not change it.
UINT TypeOf(HWND window) {
    return StyleOf(window) & BS_TYPEMASK;
}

bool IsCheckType(UINT type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
           type == BS_AUTO3STATE;
}

bool IsRadioType(UINT type) {
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

bool IsPushType(UINT type) {
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// A focus rectangle is drawn only while the button has the focus and its top-level window is a
// dialog that shows keyboard cues; outside a dialog there is none.
bool ShowsFocus(HWND window) {
    if (GetFocus() != window) return false;
    auto dialog = DialogOf(RootOf(window));
    return dialog && dialog->keyboard_cues;
}

// Setting the same value again does not repaint; a change invalidates the whole client without
// erasing.
void SetCheck(HWND window, ButtonState& state, UINT check) {
    if (state.check == check) return;
    state.check = check;
    InvalidateRect(window, nullptr, FALSE);
}

// The siblings from the group's first control (WS_GROUP) up to the next group.
std::vector<HWND> GroupOf(HWND window) {
    // Every child of the parent, in sibling order.
    const HWND parent = GetParent(window);
    std::vector<HWND> siblings;
    for (HWND at = GetWindow(parent, GW_CHILD); at; at = GetWindow(at, GW_HWNDNEXT))
        siblings.push_back(at);
    // The window's own index among its siblings.
    std::size_t self = 0;
    while (self < siblings.size() && siblings[self] != window) ++self;
    // Backs up to the nearest sibling with WS_GROUP at or before the window, or to the first
    // child; then goes forward to the next WS_GROUP after it. With A (WS_GROUP), B, C, D
    // (WS_GROUP) and the window C, the group is A, B and C.
    std::size_t first = self;
    while (first > 0 && !(StyleOf(siblings[first]) & WS_GROUP)) --first;
    std::size_t last = self + 1;
    while (last < siblings.size() && !(StyleOf(siblings[last]) & WS_GROUP)) ++last;
    return {siblings.begin() + static_cast<std::ptrdiff_t>(first),
            siblings.begin() + static_cast<std::ptrdiff_t>(last)};
}

// Only the automatic types change their own check. Every type that gets here sends BN_CLICKED,
// after any change.
void Click(HWND window, ButtonState& state) {
    switch (TypeOf(window)) {
        case BS_AUTOCHECKBOX:
            // From BST_INDETERMINATE this goes to checked, because only BST_CHECKED unchecks.
            SetCheck(window, state, state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
            break;
        case BS_AUTO3STATE:
            // Cycles unchecked, checked, indeterminate, then back: 0, 1, 2, 0.
            SetCheck(window, state, (state.check + 1) % 3);
            break;
        case BS_AUTORADIOBUTTON:
            // The other automatic radio buttons are unchecked by message, so each one repaints
            // through its own SetCheck before this one is checked. Non-automatic radio buttons in
            // the group are left as they are.
            for (HWND other : GroupOf(window))
                if (other != window && (StyleOf(other) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                    SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
            SetCheck(window, state, BST_CHECKED);
            break;
        default:
            break;
    }
    Notify(window, BN_CLICKED);
}

// The colours go by priority: disabled, then pressed, then default.
void PaintPush(const Canvas& c, const RECT& client, bool enabled, bool pressed,
               bool default_button) {
    std::uint32_t face = kButtonFace, border = kButtonBorder;
    if (!enabled) {
        face = kDisabledFace;
        border = kDisabledBorder;
    } else if (pressed) {
        face = kPushedFace;
        border = kPushedBorder;
    } else if (default_button) {
        border = kDefaultBorder;
    }
    FillRect(c, client, face);
    FrameRect(c, client, border);
    // An enabled default button that is not pressed gets a second frame one pixel in, so its
    // border is two pixels thick.
    if (enabled && default_button && !pressed)
        FrameRect(c, Inflate(client, -1, -1), kDefaultBorder);
}

// A 13 by 13 box. A check is two strokes forming a tick, and indeterminate is a filled 7 by 7
// square from x+3 to x+10.
void PaintCheckBox(const Canvas& c, int x, int y, bool enabled, UINT check) {
    const RECT box{x, y, x + 13, y + 13};
    FillRect(c, box, enabled ? kWindow : kFace);
    FrameRect(c, box, enabled ? kMark : kDisabledBorder);
    const std::uint32_t mark = enabled ? kMark : kGrayText;
    if (check == BST_CHECKED) {
        Stroke(c, x + 3, y + 6.5, x + 5.5, y + 9, 1.6, mark);
        Stroke(c, x + 5.5, y + 9, x + 10, y + 3.5, 1.6, mark);
    } else if (check == BST_INDETERMINATE) {
        FillRect(c, RECT{x + 3, y + 3, x + 10, y + 10}, mark);
    }
}

// A 13-pixel disc in the border colour, an 11-pixel disc of the face one pixel in, and for a check
// a 6-pixel dot at 3.5, whose centre is 6.5, the middle of the outer disc.
void PaintRadio(const Canvas& c, int x, int y, bool enabled, bool checked) {
    FillDisc(c, x, y, 13, enabled ? kMark : kDisabledBorder);
    FillDisc(c, x + 1, y + 1, 11, enabled ? kWindow : kFace);
    if (checked) FillDisc(c, x + 3.5, y + 3.5, 6, enabled ? kMark : kGrayText);
}

constexpr int kBoxLabelX = 17;   // a check box's or radio button's text, right of its mark
constexpr int kGroupLabelX = 8;  // a group box's text on its top line

// Where a button's label is drawn whole: text wider or taller than this is cut.
RECT LabelArea(HWND window, const RECT& client, int cell) {
    const UINT type = TypeOf(window);
    // A group box's label lies on its top edge, one text cell high, from x 8 to 3 pixels short of
    // the right side.
    if (type == BS_GROUPBOX) return RECT{kGroupLabelX, 0, client.right - 3, cell};
    // A push button's label is kept 3 pixels in from the sides and 1 from the top and bottom.
    if (IsPushType(type)) return Inflate(client, -3, -1);  // inside the border and its gap
    // Check boxes and radio buttons take the whole height from x 17 to the right edge.
    return RECT{kBoxLabelX, 0, client.right, client.bottom};
}

void Paint(HWND window, ButtonState& state) {
    PaintWith(window, [&](const Canvas& c, const RECT& client) {
        const UINT type = TypeOf(window);
        const bool enabled = !(StyleOf(window) & WS_DISABLED);
        auto font = FontOf(WindowFont(window));
        // Titles longer than the buffer are cut.
        WCHAR text[512];
        InternalGetWindowText(window, text, 512);
        const Label label = ParseLabel(text, true);
        const std::uint32_t ink = enabled ? kText : kGrayText;
        const int text_width = TextWidth(*font, label.text);
        const int cell = font->cell();
        if (type == BS_GROUPBOX) {
            // The frame's top line sits half a cell down, so it runs through the middle of the
            // label: a cell of 16 puts it at y 8.
            const int line = cell / 2;
            const int tx = LabelArea(window, client, cell).left;
            FrameRect(c, RECT{0, line, client.right, client.bottom}, kGroupLine);
            if (!label.text.empty()) {
                // A one-pixel strip of face colour, 2 pixels wider than the text on each side,
                // hides the frame line behind the label.
                FillRect(c, RECT{tx - 2, line, tx + text_width + 2, line + 1}, kFace);
                DrawTextLine(c, *font, tx, 0, label, ink);
            }
        } else if (IsPushType(type)) {
            PaintPush(c, client, enabled, state.pressed, type == BS_DEFPUSHBUTTON);
            // Centred both ways: a client 23 high with a 15-pixel cell puts the text at y 4.
            const int tx = (client.right - text_width) / 2;
            const int ty = (client.bottom - cell) / 2;
            DrawTextLine(c, *font, tx, ty, label, ink);
            if (ShowsFocus(window)) DottedFrame(c, Inflate(client, -3, -3), kText);
        } else {
            FillRect(c, client, kFace);
            // Centres the 13-pixel mark: a client 20 high gives a top of 3.
            const int top = (client.bottom - 13) / 2;
            if (IsRadioType(type))
                PaintRadio(c, 0, top, enabled, state.check == BST_CHECKED);
            else
                PaintCheckBox(c, 0, top, enabled, state.check);
            const int tx = LabelArea(window, client, cell).left;
            const int ty = (client.bottom - cell) / 2;
            DrawTextLine(c, *font, tx, ty, label, ink);
            // The focus frame goes around the text only, one pixel wider on each side.
            if (ShowsFocus(window))
                DottedFrame(c, RECT{tx - 1, ty, tx + text_width + 1, ty + cell}, kText);
        }
    });
}

}  // namespace

LRESULT ButtonProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    ButtonState* state = ControlState<ButtonState>(window, message);
    // A message for which no state is available is passed on unhandled.
    if (!state) return LayerDefault(window, message, wparam, lparam);
    const UINT type = TypeOf(window);
    switch (message) {
        case WM_PAINT:
            Paint(window, *state);
            return 0;
        case WM_LBUTTONDOWN:
        // A double click counts as a press, so each click of a fast pair can click. Capture makes
        // the release reach the button even when it happens outside it.
        case WM_LBUTTONDBLCLK:
            if (type == BS_GROUPBOX) return 0;
            state->tracking = true;
            state->pressed = true;
            SetCapture(window);
            SetFocus(window);
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_MOUSEMOVE:
            // While tracking, the pushed look follows whether the pointer is inside the client,
            // and the button repaints only when that changes.
            if (state->tracking) {
                RECT client{};
                GetClientRect(window, &client);
                const bool inside = Contains(client, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
                if (inside != state->pressed) {
                    state->pressed = inside;
                    InvalidateRect(window, nullptr, FALSE);
                }
            }
            return 0;
        case WM_LBUTTONUP: {
            // A release whose press did not start on this button is ignored.
            if (!state->tracking) return 0;
            state->tracking = false;
            if (GetCapture() == window) ReleaseCapture();
            RECT client{};
            GetClientRect(window, &client);
            const bool inside = Contains(client, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            // pressed is cleared before Click, so any repaint that follows shows the button
            // raised. A release outside the client ends the press without a click.
            state->pressed = false;
            InvalidateRect(window, nullptr, FALSE);
            if (inside) Click(window, *state);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window took the capture during a press, so the press is dropped without a
            // click.
            if (state->tracking && GetCapture() != window) {
                state->tracking = false;
                state->pressed = false;
                InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        case WM_ERASEBKGND:
            // A group box is transparent inside: what lies in it stays.
            if (type == BS_GROUPBOX) return 1;
            break;
        case WM_GETDLGCODE:
            if (type == BS_GROUPBOX) return DLGC_STATIC;
            if (IsRadioType(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
            // A default push button tells the dialog so.
            if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            return DLGC_BUTTON;
        case BM_GETCHECK:
            return state->check;
        case BM_SETCHECK:
            // Push buttons and group boxes ignore this. A value above 2 counts as checked: a
            // wparam of 5 gives BST_CHECKED.
            if (IsCheckType(type) || IsRadioType(type))
                SetCheck(window, *state,
                         static_cast<UINT>(wparam) > 2 ? BST_CHECKED : static_cast<UINT>(wparam));
            return 0;
        case BM_GETSTATE:
            // The bits combine: checked, pushed and focused give 1 | 4 | 8 = 13.
            return state->check | (state->pressed ? BST_PUSHED : 0u) |
                   (GetFocus() == window ? BST_FOCUS : 0u);
        case BM_SETSTATE:
            // This changes only the drawn state, not tracking, so a press the mouse started still
            // ends on release.
            state->pressed = wparam != 0;
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case BM_CLICK:
            // Runs the same Click as the mouse, except for disabled buttons and group boxes.
            if (!(StyleOf(window) & WS_DISABLED) && type != BS_GROUPBOX) Click(window, *state);
            return 0;
        case kLayerMessage:
            // Answers a text-area request by writing the label area into the RECT that lparam
            // points to, and returns 1. Other layer operations, or a null pointer, go to
            // LayerDefault.
            if (static_cast<LayerOp>(wparam) == LayerOp::kTextArea && lparam) {
                RECT client{};
                GetClientRect(window, &client);
                *reinterpret_cast<RECT*>(lparam) =
                    LabelArea(window, client, FontOf(WindowFont(window))->cell());
                return 1;
            }
            break;
        default:
            break;
    }
    return LayerDefault(window, message, wparam, lparam);
}

}  // namespace platform::ui::detail
