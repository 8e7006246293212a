// Per-window state of the dialog layer, invalidation and painting, and the window observer that
// keeps both (and the display) in step with the window layer.
#include <algorithm>
#include <unordered_map>

#include "display_internal.h"
#include "ui_internal.h"

namespace platform::ui::detail {

namespace {

struct StateMap {
    std::mutex lock;
    std::unordered_map<HWND, WindowState> states;
};

StateMap& States() {
    static auto* map = new StateMap;  // never destroyed: windows may outlive static destructors
    return *map;
}

RECT ClientRect(HWND window) {
    RECT r{0, 0, 0, 0};
    GetClientRect(window, &r);
    return r;
}

// Where `child`'s client area and its window's top left corner lie in `parent`'s client
// coordinates (they differ by the frame of a child with WS_BORDER).
POINT ClientOffsetIn(HWND child, HWND parent) {
    POINT a{0, 0}, b{0, 0};
    ClientToScreen(child, &a);
    ClientToScreen(parent, &b);
    return POINT{a.x - b.x, a.y - b.y};
}

POINT WindowOffsetIn(HWND child, HWND parent) {
    RECT a{};
    GetWindowRect(child, &a);
    POINT b{0, 0};
    ClientToScreen(parent, &b);
    return POINT{a.left - b.x, a.top - b.y};
}

// A child with WS_BORDER, or a top-level window with a frame or title bar.
bool HasFrame(HWND window) {
    if (IsChildWindow(window)) return (StyleOf(window) & WS_BORDER) != 0;
    RECT client{0, 0, 0, 0}, outer{0, 0, 0, 0};
    AdjustWindowRectEx(&outer, StyleOf(window), FALSE, ExStyleOf(window));
    return outer.left != client.left || outer.top != client.top;
}

// The one-pixel frame of a child with WS_BORDER, drawn into its parent's area; a top-level
// window's frame and title bar.
void PaintFrame(HWND window) {
    if (!IsChildWindow(window)) {
        PaintNonClient(window);
        return;
    }
    const HWND parent = GetParent(window);
    const RECT r = RectInParent(window);
    auto lock = LockCanvas(parent, r);
    if (lock.lock) FrameRect(lock.canvas, r, kWindowFrame);
}

bool OwnStyleVisible(HWND window) {
    return (StyleOf(window) & WS_VISIBLE) != 0;
}

// `frame`: the area touched the window's frame as well (or the window was shown anew).
void Invalidate(HWND window, RECT area, bool erase, bool frame) {
    area = Intersect(area, ClientRect(window));
    frame = frame && HasFrame(window);
    if (IsEmpty(area) && !frame) return;
    bool erasing = false;
    WithState(window, [&](WindowState& s) {
        // The update area is one rectangle: two areas far apart make it the box around both.
        if (!IsEmpty(area)) area = s.update = Union(s.update, area);
        s.erase = s.erase || erase;
        erasing = s.erase;
        s.frame = s.frame || frame;
    });
    // The window paints (and erases) all of that box, so every child in it is painted again
    // over it, not only those in the area asked for: else a child between two hidden controls
    // would be erased and left blank.
    erase = erasing;
    if (IsEmpty(area) || (StyleOf(window) & WS_CLIPCHILDREN)) return;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsEmpty(Intersect(area, RectInParent(child)))) continue;
        const POINT at = ClientOffsetIn(child, window);
        Invalidate(child, Offset(area, -at.x, -at.y), erase, true);
    }
}

void PaintOne(HWND window) {
    if (!OwnStyleVisible(window)) return;
    RECT update{};
    bool frame = false;
    WithState(window, [&](WindowState& s) {
        update = s.update;
        frame = s.frame;
        s.frame = false;
    });
    if (!IsChildWindow(window)) {
        RECT r{};
        GetWindowRect(window, &r);
        WithState(window, [&](WindowState& s) {
            s.painted = SIZE{r.right - r.left, r.bottom - r.top};
        });
    }
    if (frame) PaintFrame(window);
    if (!IsEmpty(update)) {
        SendMessageW(window, WM_PAINT, 0, 0);
        // A procedure that did not validate its window is not asked again and again.
        WithState(window, [](WindowState& s) {
            s.update = RECT{0, 0, 0, 0};
            s.erase = false;
        });
    }
    const auto children = ChildrenTopDown(window);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (IsWindow(*it)) PaintOne(*it);
}

bool HasPending(HWND window) {
    if (!OwnStyleVisible(window)) return false;
    bool pending = false;
    WithState(window, [&](WindowState& s) { pending = !IsEmpty(s.update) || s.frame; });
    if (pending) return true;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (HasPending(child)) return true;
    return false;
}

void Observe(HWND window, platform::WindowEvent event) {
    using E = platform::WindowEvent;
    const bool top = !IsChildWindow(window);
    switch (event) {
        case E::kCreated:
            if (IsWindowVisible(window)) InvalidateRect(window, nullptr, TRUE);
            break;
        case E::kDestroyed:
            // What a visible child covered is its parent's to paint again.
            if (!top && IsWindowVisible(window)) {
                const RECT area = RectInParent(window);
                InvalidateRect(GetParent(window), &area, TRUE);
            }
            if (GetCapture() == window) ReleaseCapture();
            if (top) ActivateNext(window);
            break;
        case E::kTextChanged:
        case E::kStyleChanged:
            if (top) InvalidateNonClient(window);
            break;
        case E::kMoved: {
            // A top-level window's surface is made anew when its size changes: all of it is
            // painted again. A move alone keeps its pixels.
            RECT r{};
            GetWindowRect(window, &r);
            bool resized = false;
            WithState(window, [&](WindowState& s) {
                resized = s.painted.cx != r.right - r.left || s.painted.cy != r.bottom - r.top;
            });
            if (top && resized && IsWindowVisible(window)) InvalidateRect(window, nullptr, TRUE);
            break;
        }
        default:
            break;
    }
    DisplayWindowEvent(window, event);
    if (event == E::kDestroyed) ForgetWindow(window);
}

const bool g_observing = [] {
    platform::SetWindowObserver(&Observe);
    return true;
}();

}  // namespace

void WithState(HWND window, const std::function<void(WindowState&)>& fn) {
    std::lock_guard lock(States().lock);
    fn(States().states[window]);
}

void ForgetWindow(HWND window) {
    std::lock_guard lock(States().lock);
    States().states.erase(window);
}

std::shared_ptr<DialogInfo> DialogOf(HWND window) {
    std::lock_guard lock(States().lock);
    auto it = States().states.find(window);
    return it == States().states.end() ? nullptr : it->second.dialog;
}

HFONT WindowFont(HWND window) {
    HFONT font = nullptr;
    {
        std::lock_guard lock(States().lock);
        auto it = States().states.find(window);
        if (it != States().states.end()) font = it->second.font;
    }
    return font ? font : reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

DWORD StyleOf(HWND window) {
    return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
}

DWORD ExStyleOf(HWND window) {
    return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
}

bool IsChildWindow(HWND window) {
    return GetParent(window) && (StyleOf(window) & WS_CHILD);
}

HWND RootOf(HWND window) {
    while (IsChildWindow(window)) window = GetParent(window);
    return window;
}

bool Reachable(HWND window) {
    if (!IsWindow(window)) return false;
    for (HWND at = window;; at = GetParent(at)) {
        const DWORD style = StyleOf(at);
        if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) return false;
        if (!IsChildWindow(at)) return true;
    }
}

RECT RectInParent(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    const POINT at = WindowOffsetIn(child, GetParent(child));
    return RECT{at.x, at.y, at.x + (r.right - r.left), at.y + (r.bottom - r.top)};
}

POINT ClientOffsetInParent(HWND child) {
    return ClientOffsetIn(child, GetParent(child));
}

std::vector<HWND> ChildrenTopDown(HWND window) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    std::stable_partition(children.begin(), children.end(),
                          [](HWND w) { return (ExStyleOf(w) & WS_EX_TOPMOST) != 0; });
    return children;
}

CanvasLock LockCanvas(HWND window, const RECT& clip) {
    CanvasLock result;
    result.lock = platform::LockWindowSurface(window);
    if (!result.lock) return result;
    Canvas& c = result.canvas;
    c.pixels = result.lock.pixels();
    c.width = result.lock.width();
    c.height = result.lock.height();
    c.pitch = result.lock.pitch();
    c.clip = Intersect(clip, RECT{0, 0, c.width, c.height});
    return result;
}

void PaintWith(HWND window, const std::function<void(const Canvas&, const RECT& client)>& draw) {
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    const RECT client = ClientRect(window);
    {
        auto lock = LockCanvas(window, paint.rcPaint);
        if (lock.lock) draw(lock.canvas, client);
    }
    EndPaint(window, &paint);
}

void PaintTree(HWND window) {
    for (int pass = 0; pass < 4 && IsWindow(window); ++pass) {
        PaintOne(window);
        if (!HasPending(window)) break;
    }
}

void PaintPendingWindows() {
    std::vector<HWND> tops;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    for (HWND top : tops)
        if (IsWindow(top)) PaintTree(top);
}

}  // namespace platform::ui::detail

void platform::ui::PaintThreadWindows() {
    detail::PaintPendingWindows();
}

namespace platform::ui::detail {

void PaintNow(HWND window) {
    const HWND root = RootOf(window);
    if (!IsWindow(root)) return;
    if (GetWindowThreadProcessId(root, nullptr) == GetCurrentThreadId())
        PaintTree(root);
    else
        SendMessageW(root, kLayerMessage, static_cast<WPARAM>(LayerOp::kPaint), 0);
}

bool HandleLayerMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kLayerMessage) return false;
    switch (static_cast<LayerOp>(wparam)) {
        case LayerOp::kPaint:
            PaintTree(RootOf(window));
            break;
        case LayerOp::kKey: {
            const auto& press = *reinterpret_cast<const KeyStroke*>(lparam);
            // A key comes to the window that has the keyboard: a person typing into a window
            // has activated it first.
            if (const HWND top = RootOf(press.target); Reachable(top)) Activate(top);
            const unsigned held = KeyModifiers();
            SetKeyModifiers(press.modifiers);
            const bool alt = (press.modifiers & 4) != 0;
            const char32_t typed = TypedCharacter(press.key, (press.modifiers & 1) != 0);
            for (const UINT message :
                 {alt ? WM_SYSKEYDOWN : WM_KEYDOWN, alt ? WM_SYSCHAR : WM_CHAR}) {
                if ((message == WM_CHAR || message == WM_SYSCHAR) && !typed) continue;
                if (!IsWindow(press.target)) break;
                MSG msg{};
                msg.hwnd = press.target;
                msg.message = message;
                msg.wParam = message == WM_CHAR || message == WM_SYSCHAR ? typed : press.key;
                msg.lParam = 1;
                const HWND root = RootOf(press.target);
                if (SystemMenuKey(root, msg)) continue;
                if (!DialogOf(root) || !IsDialogMessageW(root, &msg))
                    SendMessageW(press.target, msg.message, msg.wParam, msg.lParam);
            }
            SetKeyModifiers(held);
            break;
        }
        case LayerOp::kActivate:
            Activate(RootOf(window));
            break;
        case LayerOp::kMoveTo: {
            const HWND root = RootOf(window);
            RECT r{};
            GetWindowRect(root, &r);
            MoveWindow(root, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), r.right - r.left,
                       r.bottom - r.top, FALSE);
            break;
        }
        default:
            break;
    }
    return true;
}

}  // namespace platform::ui::detail

using namespace platform::ui::detail;

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    if (!IsWindow(window)) return FALSE;
    // An erasing invalidation (a window shown or uncovered) draws its frame again too.
    Invalidate(window, rect ? *rect : ClientRect(window), erase != FALSE, erase != FALSE);
    // Another thread's change wakes the window's thread so that its loop paints.
    const HWND root = RootOf(window);
    if (GetWindowThreadProcessId(root, nullptr) != GetCurrentThreadId())
        PostMessageW(root, kLayerMessage, static_cast<WPARAM>(LayerOp::kWake), 0);
    return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
    if (!IsWindow(window)) return FALSE;
    WithState(window, [&](WindowState& s) {
        // The area is one rectangle: it goes when the validated rectangle covers it.
        const RECT left = rect ? Intersect(s.update, *rect) : s.update;
        if (left.left == s.update.left && left.top == s.update.top &&
            left.right == s.update.right && left.bottom == s.update.bottom) {
            s.update = RECT{0, 0, 0, 0};
            s.erase = false;
        }
    });
    return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL) {
    if (!IsWindow(window)) return FALSE;
    RECT update{};
    WithState(window, [&](WindowState& s) { update = s.update; });
    if (rect) *rect = update;
    return IsEmpty(update) ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND window) {
    if (!IsWindow(window)) return FALSE;
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        PaintTree(window);
    } else {
        SendMessageW(window, kLayerMessage, static_cast<WPARAM>(LayerOp::kPaint), 0);
    }
    return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* rect, void*, UINT flags) {
    if (!IsWindow(window)) return FALSE;
    if (flags & RDW_INVALIDATE) InvalidateRect(window, rect, (flags & RDW_ERASE) ? TRUE : FALSE);
    if (flags & RDW_VALIDATE) ValidateRect(window, rect);
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(window);
    return TRUE;
}
