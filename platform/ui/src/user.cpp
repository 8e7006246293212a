// Showing and enabling windows, activation, focus and capture, dialog items, and the cosmetic
// calls.
#include <algorithm>
#include <atomic>
#include <deque>
#include <vector>

#include "display_internal.h"
#include "ui_internal.h"

namespace platform::ui::detail {

namespace {

// Keeps the window-manager state the UI layer queries: each thread's last activated top-level
// window, the process-wide foreground with a latest-first list of activated windows, mouse
// capture, key modifiers, screen size and cursor. Activate and ActivateNext change the foreground
// and that list under the Activation lock, then invalidate frames and focused controls outside it
// and tell the display. ShowWindow, SetFocus and EnableWindow go through them, so showing or
// focusing a window can activate it, and hiding one passes activation to its owner or the window
// active before. Visibility, enabling and minimising are stored as style bits.
thread_local HWND t_active_root = nullptr;  // the top-level window the thread last activated
// One capture holder for the whole process, not one per thread; exchange hands back the previous
// holder without a lock.
std::atomic<HWND> g_capture{nullptr};
// Bit 0 is Shift, bit 1 Control, bit 2 Alt, as GetKeyState reads them.
std::atomic<unsigned> g_modifiers{0};

// The foreground window and the top-level windows in the order they were last activated, the
// latest first.
struct Activation {
    std::mutex lock;
    HWND foreground = nullptr;
    // Holds each window at most once, latest first: Activate removes a window before pushing it to
    // the front.
    std::deque<HWND> recent;
    SIZE screen{1280, 1024};
};

Activation& ActivationState() {
    // Built once on first use and never freed, so it stays usable from code that runs during
    // static destruction.
    static auto* activation = new Activation;
    return *activation;
}

// Null, destroyed, child, hidden (anywhere up the parent chain) or disabled windows cannot take
// activation.
bool Activatable(HWND top) {
    return top && IsWindow(top) && !IsChildWindow(top) && IsWindowVisible(top) &&
           IsWindowEnabled(top);
}

// Invalidates the root's focused control without erasing, so it redraws its focus look after the
// root's activation changes; a missing or destroyed focus does nothing.
void RepaintFocus(HWND root) {
    HWND focus = nullptr;
    WithState(root, [&](WindowState& s) { focus = s.focus; });
    if (focus && IsWindow(focus)) InvalidateRect(focus, nullptr, FALSE);
}

void SetStyleBit(HWND window, DWORD bit, bool on) {
    const DWORD style = StyleOf(window);
    const DWORD changed = on ? (style | bit) : (style & ~bit);
    if (changed != style) SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(changed));
}

}  // namespace

void SetKeyModifiers(unsigned bits) {
    g_modifiers = bits;
}

unsigned KeyModifiers() {
    return g_modifiers;
}

char32_t TypedCharacter(UINT key, bool shift) {
    // Letters are lower-case unless shift is down, e.g. 'Q' gives U'q', or U'Q' with shift; digits
    // ignore shift; anything else but space gives 0.
    if (key >= 'A' && key <= 'Z') return shift ? key : key - 'A' + 'a';
    if (key >= '0' && key <= '9') return key;
    return key == VK_SPACE ? U' ' : 0;
}

HWND ForegroundWindow() {
    std::lock_guard lock(ActivationState().lock);
    return ActivationState().foreground && IsWindow(ActivationState().foreground)
               ? ActivationState().foreground
               : nullptr;
}

void Activate(HWND top) {
    if (!top || !IsWindow(top) || IsChildWindow(top)) return;
    const HWND thread_before = t_active_root;
    t_active_root = top;
    HWND before = nullptr;
    {
        std::lock_guard lock(ActivationState().lock);
        before = ActivationState().foreground;
        ActivationState().foreground = top;
        auto& recent = ActivationState().recent;
        recent.erase(std::remove(recent.begin(), recent.end(), top), recent.end());
        recent.push_front(top);
    }
    // The thread's previous root can differ from the process foreground, so it repaints its focus
    // even when top was already foreground.
    if (thread_before != top && thread_before && IsWindow(thread_before))
        RepaintFocus(thread_before);
    if (before == top) return;
    if (before && IsWindow(before)) {
        InvalidateNonClient(before);
        // Skipped when before is the thread's previous root, which was already repainted above.
        if (before != thread_before) RepaintFocus(before);
    }
    InvalidateNonClient(top);
    FocusActivatedDialog(top);
    // Runs after FocusActivatedDialog so it reads the focus as that call leaves it.
    RepaintFocus(top);
    DisplayActivated();
}

// Always drops leaving from the list, but picks a successor only if leaving was the foreground:
// its owner's root first, then the list in order. e.g. list [A, B] with a disabled owner O gives
// A.
void ActivateNext(HWND leaving) {
    HWND next = nullptr;
    {
        std::lock_guard lock(ActivationState().lock);
        auto& recent = ActivationState().recent;
        recent.erase(std::remove(recent.begin(), recent.end(), leaving), recent.end());
        if (ActivationState().foreground != leaving) return;
        ActivationState().foreground = nullptr;
        // The owner first, then the window active before.
        std::vector<HWND> candidates;
        if (HWND owner = GetParent(leaving)) candidates.push_back(RootOf(owner));
        candidates.insert(candidates.end(), recent.begin(), recent.end());
        for (HWND candidate : candidates)
            if (candidate != leaving && Activatable(candidate)) {
                next = candidate;
                break;
            }
    }
    if (t_active_root == leaving) t_active_root = nullptr;
    if (!next) {
        DisplayActivated();
        return;
    }
    // Activate writes the calling thread's t_active_root, so another thread's window is asked by a
    // posted message to activate itself on its own thread.
    if (GetWindowThreadProcessId(next, nullptr) == GetCurrentThreadId()) {
        Activate(next);
    } else {
        PostMessageW(next, kLayerMessage, static_cast<WPARAM>(LayerOp::kActivate), 0);
    }
}

// An enabled window is its own target; a disabled one yields the latest activatable window whose
// owner chain reaches it, such as a modal dialog it owns, or null.
HWND ActivationTarget(HWND top) {
    if (!top || !IsWindow(top)) return nullptr;
    if (IsWindowEnabled(top)) return top;
    std::lock_guard lock(ActivationState().lock);
    for (HWND candidate : ActivationState().recent) {
        if (candidate == top || !Activatable(candidate)) continue;
        // Each owner is lifted to its root before asking for that root's owner, so owned windows
        // of owned windows still match.
        for (HWND owner = GetParent(candidate); owner; owner = GetParent(RootOf(owner)))
            if (RootOf(owner) == top) return candidate;
    }
    return nullptr;
}

SIZE ScreenSize() {
    std::lock_guard lock(ActivationState().lock);
    return ActivationState().screen;
}

void SetScreenSize(SIZE size) {
    if (size.cx <= 0 || size.cy <= 0) return;
    std::lock_guard lock(ActivationState().lock);
    ActivationState().screen = size;
}

// The control's ID goes in the low word and the code in the high word; a control without a parent
// notifies nobody.
void Notify(HWND control, int code) {
    const HWND parent = GetParent(control);
    if (!parent) return;
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
                 reinterpret_cast<LPARAM>(control));
}

}  // namespace platform::ui::detail

using namespace platform::ui::detail;

// Returns whether the window was visible before. Minimising a top-level window only flips
// WS_MINIMIZE and repaints; a shown window stays shown and returns TRUE.
BOOL ShowWindow(HWND window, int command) {
    if (!IsWindow(window)) return FALSE;
    const bool was = (StyleOf(window) & WS_VISIBLE) != 0;
    // A top-level window is minimised (WS_MINIMIZE, the display iconifies it) and restored;
    // it stays visible meanwhile.
    if (!IsChildWindow(window) && command != SW_HIDE) {
        const bool minimise = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED;
        if (minimise != ((StyleOf(window) & WS_MINIMIZE) != 0)) {
            SetStyleBit(window, WS_MINIMIZE, minimise);
            InvalidateRect(window, nullptr, TRUE);
        }
    }
    const bool show = command != SW_HIDE;
    if (was == show) return was ? TRUE : FALSE;
    if (!show && IsChildWindow(window)) {
        // The child's area in its parent is taken first, then invalidated so the parent paints
        // over where it stood.
        const RECT area = RectInParent(window);
        SetStyleBit(window, WS_VISIBLE, false);
        InvalidateRect(GetParent(window), &area, TRUE);
    } else {
        SetStyleBit(window, WS_VISIBLE, show);
    }
    SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (show) InvalidateRect(window, nullptr, TRUE);
    if (!show && GetCapture() && (GetCapture() == window || RootOf(GetCapture()) == window))
        ReleaseCapture();
    if (!IsChildWindow(window)) {
        const bool activates = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE;
        const bool own_thread = GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
        // Only the owning thread activates on show, since Activate sets this thread's active root;
        // a hidden top-level window passes activation on.
        if (show && activates && own_thread && IsWindowEnabled(window))
            Activate(window);
        else if (!show)
            ActivateNext(window);
    }
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    if (!IsWindow(window)) return FALSE;
    // Any cleared WS_VISIBLE on the way up hides the window; the top-level window's own bit ends
    // the walk.
    for (HWND at = window;; at = GetParent(at)) {
        if (!(StyleOf(at) & WS_VISIBLE)) return FALSE;
        if (!IsChildWindow(at)) return TRUE;
    }
}

BOOL EnableWindow(HWND window, BOOL enable) {
    if (!IsWindow(window)) return FALSE;
    const bool was_disabled = (StyleOf(window) & WS_DISABLED) != 0;
    // The same state returns at once with no WM_ENABLE; the result is TRUE if the window was
    // disabled before.
    if (was_disabled == !enable) return was_disabled ? TRUE : FALSE;
    SetStyleBit(window, WS_DISABLED, !enable);
    // Focus leaves the control before it hears it is disabled, so a disabled control does not keep
    // the keyboard.
    if (!enable && GetFocus() == window) SetFocus(nullptr);
    SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);  // controls repaint themselves
    return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    return IsWindow(window) && !(StyleOf(window) & WS_DISABLED) ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
    return IsWindow(window) && (StyleOf(window) & WS_MINIMIZE) ? TRUE : FALSE;
}

HWND GetAncestor(HWND window, UINT flags) {
    if (!IsWindow(window)) return nullptr;
    switch (flags) {
        case GA_PARENT:
            return IsChildWindow(window) ? GetParent(window) : nullptr;
        case GA_ROOT:
            return RootOf(window);
        case GA_ROOTOWNER: {
            HWND at = RootOf(window);
            while (GetParent(at)) at = RootOf(GetParent(at));
            return at;
        }
        default:
            return nullptr;
    }
}

// Records focus in the state of the window's root, or of this thread's active root for null, and
// returns that root's previous focus. WM_KILLFOCUS to the old window precedes WM_SETFOCUS to the
// new; refocusing the same window sends neither.
HWND SetFocus(HWND window) {
    if (window && !IsWindow(window)) return nullptr;
    const HWND root = window ? RootOf(window) : t_active_root;
    HWND previous = nullptr;
    if (root) {
        WithState(root, [&](WindowState& s) {
            previous = s.focus;
            s.focus = window;
        });
    }
    if (window) {
        // A visible window becomes the active one; a hidden one (a dialog focusing its first
        // control as it is made) is activated when it is shown.
        if (IsWindowVisible(root) && IsWindowEnabled(root) && ForegroundWindow() != root &&
            GetWindowThreadProcessId(root, nullptr) == GetCurrentThreadId())
            Activate(root);
        t_active_root = root;
    }
    if (previous == window) return previous;
    if (previous && IsWindow(previous))
        SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus() {
    if (!t_active_root || !IsWindow(t_active_root)) return nullptr;
    HWND focus = nullptr;
    WithState(t_active_root, [&](WindowState& s) { focus = s.focus; });
    return IsWindow(focus) ? focus : nullptr;
}

SHORT GetKeyState(int key) {
    const unsigned bits = g_modifiers.load();
    // Only the down bit is reported; e.g. modifiers 5 (Shift and Alt) give 0x8000 for VK_SHIFT and
    // VK_MENU and 0 for VK_CONTROL.
    const bool down = (key == VK_SHIFT && (bits & 1)) || (key == VK_CONTROL && (bits & 2)) ||
                      (key == VK_MENU && (bits & 4));
    return down ? static_cast<SHORT>(0x8000) : 0;
}

HWND GetForegroundWindow() {
    return ForegroundWindow();
}

HWND GetActiveWindow() {
    return t_active_root && IsWindowVisible(t_active_root) ? t_active_root : nullptr;
}

HWND SetCapture(HWND window) {
    return g_capture.exchange(IsWindow(window) ? window : nullptr);
}

BOOL ReleaseCapture() {
    const HWND previous = g_capture.exchange(nullptr);
    // Posted, so the old holder hears of it after the caller returns; the result is TRUE even when
    // nothing was captured.
    if (previous && IsWindow(previous)) PostMessageW(previous, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    const HWND capture = g_capture.load();
    return IsWindow(capture) ? capture : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
    // First direct child with the ID in sibling order; grandchildren are not searched.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (GetWindowLongPtrW(child, GWLP_ID) == id) return child;
    return nullptr;
}

int GetDlgCtrlID(HWND window) {
    return static_cast<int>(GetWindowLongPtrW(window, GWLP_ID));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageW(item, message, wparam, lparam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    const HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextW(item, text) : FALSE;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    const HWND item = GetDlgItem(dialog, id);
    if (!item) return FALSE;
    SendMessageW(item, BM_SETCHECK, check, 0);
    return TRUE;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (first > last) return FALSE;
    // Missing IDs are skipped, and a check outside first..last unchecks the whole range.
    for (int id = first; id <= last; ++id)
        if (const HWND item = GetDlgItem(dialog, id))
            SendMessageW(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    const HWND item = GetDlgItem(dialog, id);
    return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

// Nothing is loaded; the handle is formed from the low 16 bits of the name, so the same ID always
// gives the same handle.
HICON LoadIconW(HINSTANCE, LPCWSTR name) {
    // A handle that names the icon; only the stock icons are ever drawn (by message boxes).
    return reinterpret_cast<HICON>(0x00CC0000 + (reinterpret_cast<ULONG_PTR>(name) & 0xFFFF) * 4);
}

// Formed the same way as icons, so WaitCursorShown can compare against a freshly formed IDC_WAIT
// handle.
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
    return reinterpret_cast<HCURSOR>(0x00CD0000 + (reinterpret_cast<ULONG_PTR>(name) & 0xFFFF) * 4);
}

namespace {

std::atomic<HCURSOR> g_cursor{nullptr};

}  // namespace

HCURSOR SetCursor(HCURSOR cursor) {
    // One cursor for the whole process; the display hears only of a change.
    const HCURSOR previous = g_cursor.exchange(cursor);
    // The pointer over the process's windows shows it: the wait cursor of a long operation.
    if (previous != cursor) platform::ui::detail::DisplayCursorChanged();
    return previous;
}

namespace platform::ui::detail {

bool WaitCursorShown() {
    return g_cursor.load() == LoadCursorW(nullptr, IDC_WAIT);
}

}  // namespace platform::ui::detail

// Draws nothing; succeeds for any non-null icon.
BOOL DrawIcon(HDC, int, int, HICON icon) {
    return icon ? TRUE : FALSE;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSCREEN:
            return ScreenSize().cx;
        case SM_CYSCREEN:
            return ScreenSize().cy;
        default:
            // Metrics not listed read as 0.
            return 0;
    }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    // Initialises nothing; fails on null or a size field that does not match the structure.
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
