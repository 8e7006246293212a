// The combo box class: a selection field with a drop button, items with item data (kept sorted
// with CBS_SORT), and a dropped list that is a topmost child of the combo's top-level window, so
// it shows in that window's picture. CB_SETCURSEL never notifies; a person's choice (a click in
// the list, the arrow keys, the dialog driver) sends CBN_SELCHANGE, CBN_SELENDOK and, when the
// list was dropped, CBN_CLOSEUP.
#include <algorithm>
#include <utility>
#include <cwctype>

#include "control_state.h"
#include "ui_internal.h"

namespace platform::ui::detail {

namespace {

// The combo keeps its items, selection and dropped-list handle in a ComboState that ControlState
// stores per window; the list window has its own ListState, which holds the combo's handle and
// reaches the ComboState through it. ComboProc answers the CB_ messages from that state and opens
// or closes the list on clicks and keys. Open creates the list as a child of the combo's root
// window, placed below or above the field, and gives it the mouse capture. Close destroys the list
// and then accepts or cancels. ComboListProc tracks the hot item, scrolls on the wheel, and closes
// the list on a release over an item, a press outside, or loss of capture.
constexpr int kMaxVisibleItems = 30;
// Width in pixels of the drop button at the right end of the field; PaintCombo draws the arrow
// inside it and clips the selection text short of it.
constexpr int kButtonWidth = 17;

struct ComboItem {
    std::u16string text;
    LPARAM data = 0;
};

struct ComboState {
    std::vector<ComboItem> items;
    // CB_ERR (-1) means nothing is selected; any other value indexes items.
    int selection = CB_ERR;
    // Set only while the list is dropped; Close clears it before destroying the window.
    HWND list = nullptr;
};

// Kept per list window through ControlState<ListState>; the combo is found again by handle, so
// StateOf returns nullptr once the combo's state is gone.
struct ListState {
    HWND combo = nullptr;
    int hot = -1;  // the item under the mouse or chosen with the keys
    int top = 0;   // the first item shown
};

// Declared ahead because PaintList, defined before it, looks up the combo's state.
ComboState* StateOf(HWND combo);

// A null pointer gives an empty string; otherwise UTF-16 units are copied up to the terminator.
std::u16string CopyText(LPCWSTR text) {
    std::u16string out;
    if (text)
        for (const WCHAR* p = text; *p; ++p) out.push_back(*p);
    return out;
}

// Compares unit by unit after towlower, and a proper prefix sorts first: "ab" before "abc", and
// "B" after "a" because it is compared as "b".
int CompareNoCase(const std::u16string& a, const std::u16string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = std::towlower(a[i]), y = std::towlower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// One list row is the font cell plus 3 pixels; a 13-pixel cell gives 16-pixel rows.
int ItemHeight(HWND combo) {
    return FontOf(WindowFont(combo))->cell() + 3;
}

int FieldHeight(HWND combo) {
    // The field is at least 16 pixels tall; a 13-pixel cell gives 21.
    return std::max(16, FontOf(WindowFont(combo))->cell() + 8);
}

void ShowSelectionText(HWND combo, const ComboState& state) {
    const std::u16string text =
        state.selection >= 0 ? state.items[static_cast<std::size_t>(state.selection)].text : u"";
    // Calling DefWindowProcW directly stores the text without going through ComboProc and
    // CommonMessage's WM_SETTEXT, which would invalidate with erasing; the next line repaints
    // without erasing.
    DefWindowProcW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    InvalidateRect(combo, nullptr, FALSE);
}

void UserSelect(HWND combo, ComboState& state, int index) {
    // An index outside the items is ignored, with no notifications.
    if (index < 0 || index >= static_cast<int>(state.items.size())) return;
    if (index != state.selection) {
        state.selection = index;
        ShowSelectionText(combo, state);
        Notify(combo, CBN_SELCHANGE);
    }
    // CBN_SELENDOK is sent even when the chosen item was already selected, while CBN_SELCHANGE is
    // sent only for a change.
    Notify(combo, CBN_SELENDOK);
}

void Close(HWND combo, ComboState& state, int accept) {
    // The list handle is cleared first, so a re-entrant Close, such as the WM_CAPTURECHANGED that
    // ReleaseCapture or DestroyWindow delivers to the list, finds no list and returns at once.
    const HWND list = std::exchange(state.list, nullptr);
    if (!list || !IsWindow(list)) return;
    if (GetCapture() == list) ReleaseCapture();
    DestroyWindow(list);
    InvalidateRect(combo, nullptr, FALSE);
    // accept is an item index, or -1 to cancel; either way CBN_CLOSEUP follows.
    if (accept >= 0) {
        UserSelect(combo, state, accept);
    } else {
        Notify(combo, CBN_SELENDCANCEL);
    }
    Notify(combo, CBN_CLOSEUP);
}

void Open(HWND combo, ComboState& state) {
    // An open list is left as it is, and CBN_DROPDOWN is not sent again.
    if (state.list && IsWindow(state.list)) return;
    Notify(combo, CBN_DROPDOWN);  // the parent may fill the list now
    const HWND root = RootOf(combo);
    RECT field{}, area{};
    // All positions are relative to the root's client area, because the list is a child of the
    // root.
    POINT top{0, 0};  // the root's client area on the screen
    GetWindowRect(combo, &field);
    ClientToScreen(root, &top);
    GetClientRect(root, &area);
    const int x = field.left - top.x;
    const int above = field.top - top.y;
    const int below = area.bottom - (field.bottom - top.y);
    // An empty combo still gets one row, and no list is taller than 30 rows.
    const int rows = std::clamp(static_cast<int>(state.items.size()), 1, kMaxVisibleItems);
    // The 2 extra pixels are the list's frame, one above and one below.
    int height = rows * ItemHeight(combo) + 2;
    int y = field.bottom - top.y;
    // Worked example: field at screen top 300 and bottom 321, root client top 100 and height 400,
    // so above is 200 and below is 179; 20 rows of 16 pixels make height 322, which fits neither,
    // so the list goes above with height 200 at y 0.
    if (height > below && above > below) {
        height = std::min(height, above);
        y = above - height;
    } else {
        // std::max keeps the height from going negative when the field hangs below the root's
        // client area.
        height = std::min(height, std::max(below, 0));
    }
    // The combo handle travels as lpCreateParams, and ComboListProc reads it at WM_NCCREATE;
    // WS_EX_TOPMOST keeps the list over the root's other children.
    state.list = CreateWindowExW(WS_EX_TOPMOST, kComboListClass, u"", WS_CHILD | WS_VISIBLE, x, y,
                                 field.right - field.left, height, root, nullptr, nullptr, combo);
    // With the capture, clicks anywhere go to the list, which is how a press outside it closes it.
    if (state.list) SetCapture(state.list);
    InvalidateRect(combo, nullptr, FALSE);
}

void PaintCombo(HWND combo, const ComboState& state) {
    PaintWith(combo, [&](const Canvas& c, const RECT& client) {
        const bool enabled = !(StyleOf(combo) & WS_DISABLED);
        FillRect(c, client, enabled ? kWindow : kFace);
        FrameRect(c, client, enabled ? kEditBorder : kDisabledBorder);
        const RECT button{client.right - kButtonWidth, 1, client.right - 1, client.bottom - 1};
        // The drop button looks pressed while the list is down.
        if (state.list) FillRect(c, button, kPushedFace);
        // The two strokes form a downward chevron 7 pixels wide, centred in the button.
        const double cx = button.left + (button.right - button.left) / 2.0;
        const double cy = client.bottom / 2.0;
        const std::uint32_t arrow = enabled ? kMark : kGrayText;
        Stroke(c, cx - 3.5, cy - 1.5, cx, cy + 2, 1.3, arrow);
        Stroke(c, cx, cy + 2, cx + 3.5, cy - 1.5, 1.3, arrow);
        auto font = FontOf(WindowFont(combo));
        Canvas field = c;
        // The text is clipped to the field inside the frame, so a long item stops before the
        // button.
        field.clip = Intersect(c.clip, RECT{2, 2, button.left, client.bottom - 2});
        Label label;
        if (state.selection >= 0)
            label = ParseLabel(state.items[static_cast<std::size_t>(state.selection)].text, false);
        const int ty = (client.bottom - font->cell()) / 2;
        // The selection is highlighted only when the combo has the focus, is closed and enabled,
        // and shows some text.
        if (GetFocus() == combo && !state.list && enabled && !label.text.empty()) {
            FillRect(field, RECT{2, 2, button.left, client.bottom - 2}, kHighlight);
            DrawTextLine(field, *font, 4, ty, label, kHighlightText);
        } else {
            DrawTextLine(field, *font, 4, ty, label, enabled ? kText : kGrayText);
        }
    });
}

int ItemAt(const ListState& list_state, int y) {
    // Rows start below the 1-pixel frame: with 16-pixel rows, y 33 is row 2, which is item top
    // plus 2. Integer division turns y 0 into row 0, so the frame line is rejected separately and
    // gives -1.
    const int row = (y - 1) / std::max(1, ItemHeight(list_state.combo));
    return y < 1 ? -1 : list_state.top + row;
}

void PaintList(HWND list, const ListState& list_state) {
    ComboState* state = StateOf(list_state.combo);
    PaintWith(list, [&](const Canvas& c, const RECT& client) {
        FillRect(c, client, kWindow);
        FrameRect(c, client, kEditBorder);
        if (!state) return;
        auto font = FontOf(WindowFont(list_state.combo));
        const int item_height = ItemHeight(list_state.combo);
        // With no hot item, the current selection is marked instead.
        const int marked = list_state.hot >= 0 ? list_state.hot : state->selection;
        Canvas inside = c;
        inside.clip = Intersect(c.clip, Inflate(client, -1, -1));
        for (int i = list_state.top; i < static_cast<int>(state->items.size()); ++i) {
            const int y = 1 + (i - list_state.top) * item_height;
            // Items past the list's bottom edge are not drawn.
            if (y >= client.bottom) break;
            const Label label = ParseLabel(state->items[static_cast<std::size_t>(i)].text, false);
            if (i == marked)
                FillRect(inside, RECT{1, y, client.right - 1, y + item_height}, kHighlight);
            DrawTextLine(inside, *font, 3, y + 1, label, i == marked ? kHighlightText : kText);
        }
    });
}

// The combo states of the calling thread (combo procedures run on their windows' thread).
ComboState* StateOf(HWND combo) {
    // WM_NULL only looks the state up; it neither creates nor drops it.
    return ControlState<ComboState>(combo, WM_NULL);
}

void Resize(HWND combo) {
    // Position and width stay as placed, but the height is always FieldHeight; the template's
    // height does not make the list taller.
    const RECT at = RectInParent(combo);
    MoveWindow(combo, at.left, at.top, at.right - at.left, FieldHeight(combo), FALSE);
}

// With CBS_SORT the given index is ignored and the item goes after every item that compares equal,
// so duplicates keep their insertion order: inserting "b" into "a","B","c" gives index 2. Without
// it, an index of -1 or past the end appends.
int Insert(ComboState& state, HWND combo, int index, LPCWSTR text) {
    ComboItem item{CopyText(text), 0};
    const int count = static_cast<int>(state.items.size());
    if (StyleOf(combo) & CBS_SORT) {
        index = 0;
        while (index < count &&
               CompareNoCase(state.items[static_cast<std::size_t>(index)].text, item.text) <= 0)
            ++index;
    } else if (index < 0 || index > count) {
        index = count;
    }
    state.items.insert(state.items.begin() + index, std::move(item));
    // Moves the selection down by one so it stays on the same item after an insert at or before
    // it.
    if (state.selection >= index) ++state.selection;
    if (state.list) InvalidateRect(state.list, nullptr, FALSE);
    return index;
}

bool ValidIndex(const ComboState& state, WPARAM index) {
    // WPARAM is unsigned, so a -1 passed as an index becomes a huge value and fails this test.
    return index < state.items.size();
}

}  // namespace

// Accepting takes the list's hot item; with no hot item (-1) the close becomes a cancel.
void CloseDroppedList(HWND combo, bool accept) {
    ComboState* state = StateOf(combo);
    if (!state || !state->list) return;
    int chosen = -1;
    if (accept) {
        if (ListState* list = ControlState<ListState>(state->list, WM_NULL)) chosen = list->hot;
    }
    Close(combo, *state, chosen);
}

LRESULT ComboProc(HWND combo, UINT message, WPARAM wparam, LPARAM lparam) {
    // Passing the real message lets ControlState create the state at WM_NCCREATE and drop it at
    // WM_NCDESTROY; with no state, the layer's defaults handle the message.
    ComboState* state = ControlState<ComboState>(combo, message);
    LRESULT result = 0;
    if (!state) return LayerDefault(combo, message, wparam, lparam);
    const int count = static_cast<int>(state->items.size());
    switch (message) {
        case WM_CREATE:
            // The window's height always follows the font, so it is set on creation and again
            // after each WM_SETFONT.
            Resize(combo);
            return 0;
        case WM_SETFONT:
            CommonMessage(combo, message, wparam, lparam, &result);
            Resize(combo);
            return 0;
        case WM_DESTROY:
            // The list's parent is the root window, not the combo, so it is not destroyed along
            // with the combo and has to be destroyed here.
            if (state->list && IsWindow(state->list)) DestroyWindow(state->list);
            state->list = nullptr;
            return 0;
        case WM_PAINT:
            PaintCombo(combo, *state);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            SetFocus(combo);
            if (state->list)
                Close(combo, *state, -1);
            else
                Open(combo, *state);
            return 0;
        case WM_KEYDOWN:
            if (state->list) {
                // Enter accepts the hot item; Escape and F4 close without choosing.
                if (wparam == VK_RETURN) CloseDroppedList(combo, true);
                if (wparam == VK_ESCAPE || wparam == VK_F4) Close(combo, *state, -1);
                // While the list is down, the arrows move only the hot item, with no notification;
                // with 5 items and item 4 hot, Down stays on 4.
                if (wparam == VK_UP || wparam == VK_DOWN) {
                    if (ListState* list = ControlState<ListState>(state->list, WM_NULL)) {
                        const int from = list->hot >= 0 ? list->hot : state->selection;
                        list->hot = std::clamp(from + (wparam == VK_DOWN ? 1 : -1), 0,
                                               std::max(count - 1, 0));
                        InvalidateRect(state->list, nullptr, FALSE);
                    }
                }
            } else if (wparam == VK_F4) {
                Open(combo, *state);
            } else if ((wparam == VK_UP || wparam == VK_DOWN) && count > 0) {
                const int from = state->selection < 0 ? -1 : state->selection;
                UserSelect(combo, *state,
                           std::clamp(from + (wparam == VK_DOWN ? 1 : -1), 0, count - 1));
            }
            return 0;
        case CB_ADDSTRING:
            return Insert(*state, combo, -1, reinterpret_cast<LPCWSTR>(lparam));
        case CB_INSERTSTRING:
            return Insert(*state, combo, static_cast<int>(wparam),
                          reinterpret_cast<LPCWSTR>(lparam));
        case CB_DELETESTRING: {
            // Returns the number of items left.
            if (!ValidIndex(*state, wparam)) return CB_ERR;
            const int index = static_cast<int>(wparam);
            state->items.erase(state->items.begin() + index);
            if (state->selection == index) {
                state->selection = CB_ERR;
                // The field text is cleared only when the deleted item was the selected one.
                ShowSelectionText(combo, *state);
            } else if (state->selection > index) {
                --state->selection;
            }
            return static_cast<LRESULT>(state->items.size());
        }
        case CB_RESETCONTENT:
            state->items.clear();
            state->selection = CB_ERR;
            ShowSelectionText(combo, *state);
            return 0;
        case CB_GETCOUNT:
            return count;
        case CB_GETCURSEL:
            return state->selection;
        case CB_SETCURSEL:
            // An invalid index clears the selection and returns CB_ERR, and no notification is
            // sent either way.
            state->selection = ValidIndex(*state, wparam) ? static_cast<int>(wparam) : CB_ERR;
            ShowSelectionText(combo, *state);
            return state->selection;
        case CB_GETLBTEXTLEN:
            return ValidIndex(*state, wparam)
                       ? static_cast<LRESULT>(state->items[wparam].text.size())
                       : CB_ERR;
        case CB_GETLBTEXT: {
            // Writes size + 1 units to the caller's buffer, the text and a terminator;
            // CB_GETLBTEXTLEN gives the size to allow for.
            if (!ValidIndex(*state, wparam) || !lparam) return CB_ERR;
            const std::u16string& text = state->items[wparam].text;
            auto* out = reinterpret_cast<LPWSTR>(lparam);
            std::copy(text.begin(), text.end(), out);
            out[text.size()] = 0;
            return static_cast<LRESULT>(text.size());
        }
        case CB_GETITEMDATA:
            return ValidIndex(*state, wparam) ? state->items[wparam].data : CB_ERR;
        case CB_SETITEMDATA:
            if (!ValidIndex(*state, wparam)) return CB_ERR;
            state->items[wparam].data = lparam;
            return 0;
        case CB_FINDSTRINGEXACT: {
            // Case-insensitive whole-string match, always searched from item 0; wparam is not
            // read.
            const std::u16string wanted = CopyText(reinterpret_cast<LPCWSTR>(lparam));
            for (int i = 0; i < count; ++i)
                if (CompareNoCase(state->items[static_cast<std::size_t>(i)].text, wanted) == 0)
                    return i;
            return CB_ERR;
        }
        case CB_SHOWDROPDOWN:
            // Returns TRUE whether the list opened, closed or was already in that state.
            if (wparam)
                Open(combo, *state);
            else
                Close(combo, *state, -1);
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return state->list && IsWindow(state->list) ? TRUE : FALSE;
        case kLayerMessage:
            // The dialog driver's choice counts as the user's: with the list dropped it closes and
            // accepts that item, otherwise it selects with notifications.
            if (static_cast<LayerOp>(wparam) == LayerOp::kUserSelect) {
                if (state->list)
                    Close(combo, *state, static_cast<int>(lparam));
                else
                    UserSelect(combo, *state, static_cast<int>(lparam));
                return 0;
            }
            // Other layer operations go through LayerDefault to CommonMessage.
            break;
        default:
            break;
    }
    return LayerDefault(combo, message, wparam, lparam);
}

LRESULT ComboListProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam) {
    ListState* state = ControlState<ListState>(list, message);
    // The state has just been made here; the hot item starts at the combo's selection, so that
    // item is marked when the list first paints.
    if (message == WM_NCCREATE && state) {
        state->combo = static_cast<HWND>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        if (ComboState* combo = StateOf(state->combo)) state->hot = combo->selection;
    }
    if (!state) return LayerDefault(list, message, wparam, lparam);
    ComboState* combo = StateOf(state->combo);
    RECT client{};
    GetClientRect(list, &client);
    // The coordinates mean something only for mouse messages, and only those cases read them.
    const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
    const bool inside = Contains(client, x, y);
    const int count = combo ? static_cast<int>(combo->items.size()) : 0;
    switch (message) {
        case WM_PAINT:
            PaintList(list, *state);
            return 0;
        case WM_MOUSEMOVE:
            if (inside) {
                const int item = ItemAt(*state, y);
                // A move over the top frame line gives -1, which clears the hot item so that the
                // selection is marked.
                if (item != state->hot && item < count) {
                    state->hot = item;
                    InvalidateRect(list, nullptr, FALSE);
                }
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // A press outside the list (the combo's own field included) closes it unchosen.
            if (!inside && combo) Close(state->combo, *combo, -1);
            return 0;
        case WM_LBUTTONUP:
            if (inside && combo) {
                const int item = ItemAt(*state, y);
                // A release inside the list but below the last item leaves the list open.
                if (item >= 0 && item < count) Close(state->combo, *combo, item);
            }
            return 0;
        case WM_MOUSEWHEEL: {
            const int rows = std::max(
                1, static_cast<int>((client.bottom - 2) / std::max(1, ItemHeight(state->combo))));
            // A positive wheel delta scrolls up three rows; top stays within 0 to count - rows, so
            // 20 items with 12 visible rows allow 0 to 8.
            const int delta = static_cast<SHORT>(HIWORD(wparam)) > 0 ? -3 : 3;
            state->top = std::clamp(state->top + delta, 0, std::max(0, count - rows));
            InvalidateRect(list, nullptr, FALSE);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Losing the capture to another window cancels; once Close has cleared combo->list,
            // the capture change it causes is ignored.
            if (GetCapture() != list && combo && combo->list == list)
                Close(state->combo, *combo, -1);
            return 0;
        default:
            break;
    }
    return LayerDefault(list, message, wparam, lparam);
}

}  // namespace platform::ui::detail
