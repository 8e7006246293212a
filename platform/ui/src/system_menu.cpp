// The system menu: a topmost child of the top-level window, dropped under its title bar, listing
// the platform's Close item and the items the application appended. It holds the mouse capture
// while it is open and takes every key of its window; a choice closes it and posts the item's
// WM_SYSCOMMAND, a click outside it, Esc or a lost capture closes it without one. It runs on its
// window's thread. The menus' table behind GetSystemMenu and AppendMenuW, under its own lock, is
// here too: any thread may append to a menu.
#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

#include "control_state.h"
#include "ui_internal.h"

namespace platform::ui::detail {

namespace {

// One item as AppendMenuW stored it; its text is empty for a separator or when no text was given.
struct MenuItem {
    UINT flags;
    UINT_PTR id;
    std::u16string text;
};

// Every member is read and written only under `lock`. `system` gives each window its menu handle,
// `items` holds each handle's items keyed by the handle's value, and `next` is the value the next
// new handle takes.
struct Menus {
    std::mutex lock;
    std::map<HWND, HMENU> system;  // the system menu of a window
    std::map<std::uintptr_t, std::vector<MenuItem>> items;
    // Handles are made-up values, not pointers: each menu GetSystemMenu creates takes `next`, and
    // `next` then grows by 4, so no two menus share a key.
    std::uintptr_t next = 0x00C80000;
};

// The table is allocated once and never deleted, so it is not destroyed at exit and stays usable
// to code that runs late.
Menus& MenuTable() {
    static auto* menus = new Menus;
    return *menus;
}

constexpr int kGutter = 24;    // left of the text, where a check mark would be
constexpr int kAccelGap = 24;  // between an item's text and its shortcut
constexpr int kRightMargin = 16;
constexpr int kSeparatorHeight = 7;

struct Entry {
    UINT id = 0;  // 0: a separator
    Label text;
    Label shortcut;
};

// The state of one open menu window: `top` is the window it belongs to, `hot` the index of the
// marked entry (-1 for none).
struct MenuState {
    HWND top = nullptr;
    std::vector<Entry> entries;
    int hot = -1;
};

HFONT MenuFont() {
    return reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The font's cell plus 8 pixels of padding; a 13-pixel cell gives 21-pixel rows.
int ItemHeight() {
    return FontOf(MenuFont())->cell() + 8;
}

int HeightOf(const Entry& entry) {
    return entry.id ? ItemHeight() : kSeparatorHeight;
}

// Close always comes first, with its shortcut shown as Alt+F4. Appended items follow in append
// order, and separators arrive with id 0 and no text.
std::vector<Entry> EntriesOf(HWND top) {
    std::vector<Entry> entries;
    entries.push_back({SC_CLOSE, ParseLabel(u"&Close", true), ParseLabel(u"Alt+F4", false)});
    for (const auto& [id, text] : AppendedSystemMenuItems(top)) {
        // The text may carry its shortcut after a tab.
        const auto tab = text.find(u'\t');
        // With no tab, substr(0, npos) keeps the whole text. "&Restore\tCtrl+R" becomes the text
        // "Restore" with R as its mnemonic, and a shortcut read with no '&' handling.
        Entry entry{id, ParseLabel(text.substr(0, tab), true), {}};
        if (tab != std::u16string::npos) entry.shortcut = ParseLabel(text.substr(tab + 1), false);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The entry under a point of the menu's client area, or -1.
int EntryAt(HWND menu, const MenuState& state, int x, int y) {
    // Rows start at y = 1, below the 1-pixel frame. A point on a separator answers -1, so a
    // separator can never be marked or chosen. With 21-pixel rows and Close then a separator,
    // Close spans y 1..21, the separator 22..28, and y = 25 gives -1.
    RECT client{};
    GetClientRect(menu, &client);
    if (x < 0 || x >= client.right) return -1;
    int top = 1;
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
        const int height = HeightOf(state.entries[i]);
        if (y >= top && y < top + height) return state.entries[i].id ? static_cast<int>(i) : -1;
        top += height;
    }
    return -1;
}

// Makes the same walk as EntryAt and insets the row 1 pixel on each side for the frame. `index`
// must be less than the number of entries.
RECT EntryRect(const MenuState& state, int index, int width) {
    int top = 1;
    for (int i = 0; i < index; ++i) top += HeightOf(state.entries[static_cast<std::size_t>(i)]);
    return RECT{1, top, width - 1, top + HeightOf(state.entries[static_cast<std::size_t>(index)])};
}

// The window's record is cleared before ReleaseCapture. The WM_CAPTURECHANGED that ReleaseCapture
// brings then finds this menu no longer open and does not call Close a second time. `top` is read
// before DestroyWindow, and nothing in `state` is used after it. A zero `chosen` posts nothing.
void Close(HWND menu, MenuState& state, UINT chosen) {
    const HWND top = state.top;
    WithState(top, [&](WindowState& s) {
        if (s.menu == menu) s.menu = nullptr;
    });
    if (GetCapture() == menu) ReleaseCapture();
    DestroyWindow(menu);
    if (chosen && IsWindow(top)) PostMessageW(top, WM_SYSCOMMAND, chosen, 0);
}

// Moves the mark by `direction` (1 or -1) with wraparound and passes over separators, trying at
// most as many times as there are entries. From no mark, down goes to the first row and up to the
// last. With Close, a separator and Restore, and the mark on Close, down steps to the separator
// and then Restore, while up wraps to Restore at once: (0 - 1 + 3) % 3 = 2.
void Step(HWND menu, MenuState& state, int direction) {
    const int count = static_cast<int>(state.entries.size());
    int at = state.hot;
    for (int n = 0; n < count; ++n) {
        at = at < 0 ? (direction > 0 ? 0 : count - 1) : (at + direction + count) % count;
        if (state.entries[static_cast<std::size_t>(at)].id) break;
    }
    state.hot = at;
    InvalidateRect(menu, nullptr, FALSE);
}

// A separator is a line across the middle of its row, starting 4 pixels left of the text column.
// Text sits at the gutter and the shortcut is right-aligned against the right margin. Both are
// centred in the row, for example (21 - 13) / 2 = 4 pixels down.
void Paint(HWND menu, const MenuState& state) {
    PaintWith(menu, [&](const Canvas& c, const RECT& client) {
        FillRect(c, client, kWindow);
        FrameRect(c, client, kEditBorder);
        auto font = FontOf(MenuFont());
        for (int i = 0; i < static_cast<int>(state.entries.size()); ++i) {
            const Entry& entry = state.entries[static_cast<std::size_t>(i)];
            const RECT r = EntryRect(state, i, client.right);
            if (!entry.id) {
                HLine(c, r.left + kGutter - 4, r.right - 2, (r.top + r.bottom) / 2, kGroupLine);
                continue;
            }
            const bool hot = i == state.hot;
            if (hot) FillRect(c, r, kHighlight);
            const std::uint32_t ink = hot ? kHighlightText : kText;
            const int y = r.top + (r.bottom - r.top - font->cell()) / 2;
            DrawTextLine(c, *font, r.left + kGutter, y, entry.text, ink);
            const int width = TextWidth(*font, entry.shortcut.text);
            DrawTextLine(c, *font, r.right - kRightMargin - width, y, entry.shortcut, ink);
        }
    });
}

// The width is that of the widest row: gutter, text, the gap plus shortcut when there is one, then
// the right margin. Two pixels are added for the side frames, and the result is at least 140. Text
// 40 and shortcut 30 give 24+40+24+30+16 = 134, then 136, then 140. The height starts at 2 for the
// top and bottom frame lines.
SIZE MeasuredSize(const std::vector<Entry>& entries) {
    auto font = FontOf(MenuFont());
    int width = 0, height = 2;
    for (const Entry& entry : entries) {
        const int shortcut = TextWidth(*font, entry.shortcut.text);
        width = std::max(width, kGutter + TextWidth(*font, entry.text.text) +
                                    (shortcut ? kAccelGap + shortcut : 0) + kRightMargin);
        height += HeightOf(entry);
    }
    return SIZE{std::max(width + 2, 140), height};
}

// The same state lookup SystemMenuProc makes, given WM_NULL in place of a message.
MenuState* StateOf(HWND menu) {
    return ControlState<MenuState>(menu, WM_NULL);
}

}  // namespace

// The handle kept in the window's state can outlive its menu; IsWindow screens out a destroyed
// one.
HWND OpenMenuOf(HWND top) {
    HWND menu = nullptr;
    WithState(top, [&](WindowState& s) { menu = s.menu; });
    return menu && IsWindow(menu) ? menu : nullptr;
}

// Does nothing for a child window, a window without WS_SYSMENU, or one whose menu is already open.
// The entries are copied at opening, so items appended while the menu is open show at the next
// opening. The menu is clipped to the window's client area, and from the keyboard Close starts
// marked.
void OpenSystemMenu(HWND top, bool keyboard) {
    if (!IsWindow(top) || IsChildWindow(top) || !(StyleOf(top) & WS_SYSMENU)) return;
    if (OpenMenuOf(top)) return;
    const std::vector<Entry> entries = EntriesOf(top);
    const SIZE size = MeasuredSize(entries);
    RECT client{};
    GetClientRect(top, &client);
    // Under the title bar's left end, inside the window's client area (it shows in its picture).
    const HWND menu =
        CreateWindowExW(WS_EX_TOPMOST, kMenuClass, u"", WS_CHILD | WS_VISIBLE, 0, 0,
                        std::min<LONG>(size.cx, client.right),
                        std::min<LONG>(size.cy, client.bottom), top, nullptr, nullptr, nullptr);
    if (!menu) return;
    if (MenuState* state = StateOf(menu)) {
        state->top = top;
        state->entries = entries;
        state->hot = keyboard ? 0 : -1;
    }
    WithState(top, [&](WindowState& s) { s.menu = menu; });
    SetCapture(menu);
    InvalidateRect(menu, nullptr, FALSE);
}

// While a menu is open this answers true for every message, but it forwards only the four key and
// character messages to the menu.
bool SystemMenuKey(HWND root, const MSG& msg) {
    const HWND menu = OpenMenuOf(root);
    if (!menu) return false;
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN || msg.message == WM_CHAR ||
        msg.message == WM_SYSCHAR)
        SendMessageW(menu, msg.message, msg.wParam, msg.lParam);
    return true;
}

LRESULT SystemMenuProc(HWND menu, UINT message, WPARAM wparam, LPARAM lparam) {
    MenuState* state = ControlState<MenuState>(menu, message);
    if (!state) return LayerDefault(menu, message, wparam, lparam);
    const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
    switch (message) {
        case WM_PAINT:
            Paint(menu, *state);
            return 0;
        // The mark only moves onto an item: moving over a separator or out of the menu keeps the
        // last mark.
        case WM_MOUSEMOVE: {
            const int at = EntryAt(menu, *state, x, y);
            if (at != state->hot && at >= 0) {
                state->hot = at;
                InvalidateRect(menu, nullptr, FALSE);
            }
            return 0;
        }
        // With the capture held, clicks outside the menu arrive here too, with coordinates outside
        // the client area (possibly negative). Those close the menu without a command; a click
        // inside waits for the button's release.
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN: {
            RECT client{};
            GetClientRect(menu, &client);
            if (!Contains(client, x, y)) Close(menu, *state, 0);
            return 0;
        }
        // A release over a separator or outside the menu leaves it open.
        case WM_LBUTTONUP: {
            const int at = EntryAt(menu, *state, x, y);
            if (at >= 0) Close(menu, *state, state->entries[static_cast<std::size_t>(at)].id);
            return 0;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            switch (wparam) {
                case VK_UP:
                    Step(menu, *state, -1);
                    break;
                case VK_DOWN:
                    Step(menu, *state, 1);
                    break;
                case VK_RETURN:
                    if (state->hot >= 0)
                        Close(menu, *state,
                              state->entries[static_cast<std::size_t>(state->hot)].id);
                    break;
                case VK_ESCAPE:
                // A second Alt press closes the menu, as Esc does.
                case VK_MENU:
                    Close(menu, *state, 0);
                    break;
                default:
                    break;
            }
            return 0;
        // The comparison ignores case through towlower, and the first entry in menu order whose
        // mnemonic matches wins. A character that matches no entry is dropped.
        case WM_CHAR:
        case WM_SYSCHAR: {
            // An item's mnemonic chooses it.
            const auto key = std::towlower(static_cast<wint_t>(wparam));
            for (const Entry& entry : state->entries) {
                const Label& label = entry.text;
                if (entry.id && label.mnemonic >= 0 &&
                    std::towlower(label.text[static_cast<std::size_t>(label.mnemonic)]) == key) {
                    Close(menu, *state, entry.id);
                    break;
                }
            }
            return 0;
        }
        // Closes only when the capture went to another window and this is still the window's open
        // menu; the release inside Close fails the second test.
        case WM_CAPTURECHANGED:
            if (GetCapture() != menu && OpenMenuOf(state->top) == menu) Close(menu, *state, 0);
            return 0;
        // Fills the rectangle of the first entry whose id matches and answers 1. It answers 0 when
        // there is no match or no query, and an id of 0 matches a separator.
        case kLayerMessage:
            if (static_cast<LayerOp>(wparam) == LayerOp::kItemRect) {
                auto* query = reinterpret_cast<ItemQuery*>(lparam);
                RECT client{};
                GetClientRect(menu, &client);
                for (int i = 0; query && i < static_cast<int>(state->entries.size()); ++i)
                    if (state->entries[static_cast<std::size_t>(i)].id == query->id) {
                        query->rect = EntryRect(*state, i, client.right);
                        return 1;
                    }
                return 0;
            }
            break;
        default:
            break;
    }
    return LayerDefault(menu, message, wparam, lparam);
}

// Empty for a window that never called GetSystemMenu or whose menu was reverted. The items are
// copied under the lock, so the caller can use them without it.
std::vector<std::pair<UINT, std::u16string>> AppendedSystemMenuItems(HWND window) {
    std::vector<std::pair<UINT, std::u16string>> items;
    std::lock_guard lock(MenuTable().lock);
    auto menu = MenuTable().system.find(window);
    if (menu == MenuTable().system.end() || !menu->second) return items;
    auto it = MenuTable().items.find(reinterpret_cast<std::uintptr_t>(menu->second));
    if (it == MenuTable().items.end()) return items;
    for (const MenuItem& item : it->second)
        items.emplace_back(item.flags & MF_SEPARATOR ? 0u : static_cast<UINT>(item.id), item.text);
    return items;
}

}  // namespace platform::ui::detail

using namespace platform::ui::detail;

// operator[] records the window on its first call. Reverting an existing menu drops its items and
// answers null, and the next call makes a fresh, empty menu under a new handle. A revert with no
// menu yet falls through and creates one.
HMENU GetSystemMenu(HWND window, BOOL revert) {
    if (!IsWindow(window) || !(StyleOf(window) & WS_SYSMENU)) return nullptr;
    std::lock_guard lock(MenuTable().lock);
    HMENU& menu = MenuTable().system[window];
    if (revert && menu) {
        MenuTable().items.erase(reinterpret_cast<std::uintptr_t>(menu));
        menu = nullptr;
        return nullptr;
    }
    if (!menu) {
        menu = reinterpret_cast<HMENU>(MenuTable().next);
        MenuTable().next += 4;
        MenuTable().items[reinterpret_cast<std::uintptr_t>(menu)];
    }
    return menu;
}

// Fails for a handle GetSystemMenu did not issue. The text is copied one WCHAR at a time up to its
// terminator; a separator keeps none.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
    std::lock_guard lock(MenuTable().lock);
    auto it = MenuTable().items.find(reinterpret_cast<std::uintptr_t>(menu));
    if (it == MenuTable().items.end()) return FALSE;
    std::u16string copy;
    if (text && !(flags & MF_SEPARATOR))
        for (const WCHAR* p = text; *p; ++p) copy.push_back(*p);
    it->second.push_back({flags, id, std::move(copy)});
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard lock(MenuTable().lock);
    auto it = MenuTable().items.find(reinterpret_cast<std::uintptr_t>(menu));
    return it == MenuTable().items.end() ? -1 : static_cast<int>(it->second.size());
}

// Answers UINT(-1) for an unknown handle or a position out of range, and 0 for a separator.
UINT GetMenuItemID(HMENU menu, int position) {
    std::lock_guard lock(MenuTable().lock);
    auto it = MenuTable().items.find(reinterpret_cast<std::uintptr_t>(menu));
    if (it == MenuTable().items.end() || position < 0 ||
        position >= static_cast<int>(it->second.size()))
        return static_cast<UINT>(-1);
    const MenuItem& item = it->second[static_cast<std::size_t>(position)];
    return item.flags & MF_SEPARATOR ? 0 : static_cast<UINT>(item.id);
}
