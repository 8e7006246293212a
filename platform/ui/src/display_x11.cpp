// The X11 display: one thread owns the connection. Window events of the process arrive through
// a queue and an eventfd; the thread maps visible top-level windows to X windows, presents a
// window whenever its surface's generation moved (one copy under the surface lock into an
// XImage, then XPutImage with no lock held), and posts the server's input to the windows as
// messages. Xlib on its own makes this the simplest backend: the RGB32 surface is the byte
// layout of a 24-bit TrueColor ZPixmap, and no other library sits between the two.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "display_internal.h"
#include "ui/display.h"
#include "ui_internal.h"
#include "win32/debug.h"
#include "win32/kernel.h"
#include "win32/strings.h"

namespace platform::ui::detail {

namespace {

using platform::WindowEvent;

struct Shown {
    HWND hwnd = nullptr;
    Window xid = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    XImage* image = nullptr;
    std::uint64_t presented = 0;  // the surface generation on the display
    bool mapped = false;
    bool force = true;
    // Set for a window shown inside an X window of the application (CreateWindowInX11): that
    // window, which the X window is a child of. Such a window never takes the keyboard focus.
    Window parent = 0;
    bool iconic = false;     // iconified by the window manager at the window's asking
    bool withdrawn = false;  // and unmapped by it since
};

struct Pointer {
    HWND target = nullptr;  // the window that got the press, until the release
    Time last_time = 0;
    HWND last_target = nullptr;
    int last_x = -100, last_y = -100;
    // A title bar held down: the window dragged by it (with where the press was on the screen
    // and where the window was), or the window whose close button is held.
    HWND drag = nullptr;
    int drag_x = 0, drag_y = 0;
    POINT drag_origin{0, 0};
    HWND close = nullptr;
    NcPart button = NcPart::kNowhere;  // which of its buttons: close or minimise
};

// What the thread does; only the thread touches the connection and the windows.
class Connection {
  public:
    explicit Connection(::Display* display) : display_(display) {}
    ~Connection();
    void Sync(HWND window, WindowEvent event);
    void Pump();
    bool PresentChanged();  // true when every window is up to date
    // Gives the foreground window the server's keyboard focus and raises it, with the windows
    // it owns above it.
    void Focus();
    // Shows the cursor SetCursor set (the wait cursor, or the arrow) over every window.
    void ShowCursor();
    int fd() const { return ConnectionNumber(display_); }

  private:
    Shown* Find(HWND window);
    Shown* FindX(Window xid);
    void Ensure(HWND window);
    void Drop(HWND window);
    void Title(Shown& shown);
    void Present(Shown& shown);
    void Button(const XButtonEvent& event, bool press);
    // A press or release on a top-level window's frame or title bar.
    void NonClient(HWND top, NcPart part, const XButtonEvent& event, bool press);
    void Motion(const XMotionEvent& event);
    void Key(XKeyEvent& event);
    void Close(const XClientMessageEvent& event);

    ::Display* display_;
    std::unordered_map<HWND, Shown> shown_;
    Pointer pointer_;
    Atom delete_window_ = 0;
    Atom protocols_ = 0;
    Atom net_name_ = 0;
    Atom utf8_ = 0;
    Atom motif_hints_ = 0;
    bool usable_visual_ = false;
    bool initialized_ = false;
    HWND focused_ = nullptr;  // the window given the keyboard focus last
    Cursor arrow_ = 0, watch_ = 0;
    bool waiting_ = false;  // the wait cursor is shown
};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool tried = false;
    bool open = false;
    bool stop = false;
    int wake = -1;
    std::thread thread;
    std::deque<std::pair<HWND, WindowEvent>> events;
    std::unordered_map<HWND, unsigned long> xids;
    // The windows shown inside an X window of the application, and that X window.
    std::unordered_map<HWND, unsigned long> embedded;
    std::string name;  // of the open display
    std::uint64_t cycles = 0;
    bool idle = false;   // the last cycle left every window presented
    bool watch = false;  // the windows have the wait cursor defined
};

State& DisplayState() {
    static auto* state = new State;  // never destroyed: the thread may outlive static destructors
    return *state;
}

std::atomic<bool> g_dead{false};  // the server went away; the connection may not be used

int IgnoreErrors(::Display*, XErrorEvent*) {
    return 0;
}

void ServerGone(::Display*, void*) {
    g_dead = true;
}

void Wake() {
    const std::uint64_t one = 1;
    if (DisplayState().wake < 0) return;
    const ssize_t written = write(DisplayState().wake, &one, sizeof one);
    (void)written;
}

bool IsTopLevel(HWND window) {
    return IsWindow(window) && !IsChildWindow(window);
}

Connection::~Connection() {
    for (auto& [hwnd, shown] : shown_) {
        if (shown.image) {
            shown.image->data = nullptr;  // the pixels are the vector's
            XDestroyImage(shown.image);
        }
        XDestroyWindow(display_, shown.xid);
    }
    for (Cursor cursor : {arrow_, watch_})
        if (cursor) XFreeCursor(display_, cursor);
    XCloseDisplay(display_);
}

Shown* Connection::Find(HWND window) {
    auto it = shown_.find(window);
    return it == shown_.end() ? nullptr : &it->second;
}

Shown* Connection::FindX(Window xid) {
    for (auto& [hwnd, shown] : shown_)
        if (shown.xid == xid) return &shown;
    return nullptr;
}

void Connection::Title(Shown& shown) {
    WCHAR text[512];
    InternalGetWindowText(shown.hwnd, text, 512);
    const std::string utf8 = platform::Utf16ToUtf8(text);
    XStoreName(display_, shown.xid, utf8.c_str());
    XChangeProperty(display_, shown.xid, net_name_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
}

void Connection::Ensure(HWND window) {
    if (!initialized_) {
        initialized_ = true;
        delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        net_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        motif_hints_ = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
        Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
        usable_visual_ = DefaultDepth(display_, DefaultScreen(display_)) >= 24 &&
                         visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                         visual->blue_mask == 0xFF;
        if (!usable_visual_) OutputDebugStringA("display: the screen is not 24-bit TrueColor\n");
    }
    // The X window is the whole window, frame and title bar included, where the window is.
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = std::max<int>(rect.right - rect.left, 1);
    const int height = std::max<int>(rect.bottom - rect.top, 1);
    Shown* shown = Find(window);
    Window parent = 0;
    {
        std::lock_guard lock(DisplayState().lock);
        if (auto it = DisplayState().embedded.find(window); it != DisplayState().embedded.end())
            parent = it->second;
    }
    if (!shown && parent) {
        // A child of the application's X window, of the screen's own visual whatever the
        // parent's is (a toolkit's may be 32-bit), so the surface's pixels go to it as they are.
        const int screen = DefaultScreen(display_);
        Shown fresh;
        fresh.hwnd = window;
        fresh.x = rect.left;
        fresh.y = rect.top;
        fresh.parent = parent;
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display_, screen);
        attributes.border_pixel = BlackPixel(display_, screen);
        attributes.colormap = DefaultColormap(display_, screen);
        fresh.xid = XCreateWindow(
            display_, parent, rect.left, rect.top, static_cast<unsigned>(width),
            static_cast<unsigned>(height), 0, DefaultDepth(display_, screen), InputOutput,
            DefaultVisual(display_, screen), CWBackPixel | CWBorderPixel | CWColormap, &attributes);
        XSelectInput(display_, fresh.xid,
                     ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                         StructureNotifyMask);
        shown = &shown_.emplace(window, std::move(fresh)).first->second;
        std::lock_guard lock(DisplayState().lock);
        DisplayState().xids[window] = shown->xid;
    }
    if (!shown) {
        const int screen = DefaultScreen(display_);
        Shown fresh;
        fresh.hwnd = window;
        fresh.x = rect.left;
        fresh.y = rect.top;
        fresh.xid =
            XCreateSimpleWindow(display_, RootWindow(display_, screen), rect.left, rect.top,
                                static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                BlackPixel(display_, screen), BlackPixel(display_, screen));
        XSelectInput(display_, fresh.xid,
                     ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                         KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XSetWMProtocols(display_, fresh.xid, &delete_window_, 1);
        if (arrow_) XDefineCursor(display_, fresh.xid, waiting_ ? watch_ : arrow_);
        // The window draws its own frame and title bar: a window manager is asked for none.
        const unsigned long no_decorations[5] = {2, 0, 0, 0, 0};  // flags: decorations
        XChangeProperty(display_, fresh.xid, motif_hints_, motif_hints_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(no_decorations), 5);
        if (HWND owner = GetParent(window)) {
            if (Shown* owner_shown = Find(RootOf(owner)))
                XSetTransientForHint(display_, fresh.xid, owner_shown->xid);
        }
        shown = &shown_.emplace(window, std::move(fresh)).first->second;
        std::lock_guard lock(DisplayState().lock);
        DisplayState().xids[window] = shown->xid;
    }
    if (shown->width != width || shown->height != height) {
        shown->width = width;
        shown->height = height;
        XResizeWindow(display_, shown->xid, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        shown->force = true;
    }
    if (shown->x != rect.left || shown->y != rect.top) {
        shown->x = rect.left;
        shown->y = rect.top;
        XMoveWindow(display_, shown->xid, rect.left, rect.top);
    }
    if (!shown->parent) {
        XSizeHints hints{};
        hints.flags = USPosition | PPosition | PMinSize | PMaxSize;
        hints.x = rect.left;
        hints.y = rect.top;
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        XSetWMNormalHints(display_, shown->xid, &hints);
        Title(*shown);
    }
    if (!shown->mapped) {
        XMapRaised(display_, shown->xid);
        shown->mapped = true;
        shown->force = true;
    }
    // Minimised (WS_MINIMIZE): the window manager iconifies it; without one there is nowhere to
    // put it, and the window is restored at once.
    const bool iconic = (StyleOf(window) & WS_MINIMIZE) != 0;
    if (iconic && !shown->iconic) {
        if (XGetSelectionOwner(display_, XInternAtom(display_, "WM_S0", False)) != None) {
            XIconifyWindow(display_, shown->xid, DefaultScreen(display_));
            shown->iconic = true;
            shown->withdrawn = false;
        } else {
            PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
        }
    } else if (!iconic && shown->iconic) {
        shown->iconic = false;
        XMapRaised(display_, shown->xid);
        shown->force = true;
    }
}

void Connection::Drop(HWND window) {
    {
        std::lock_guard lock(DisplayState().lock);
        DisplayState().embedded.erase(window);
    }
    auto it = shown_.find(window);
    if (it == shown_.end()) return;
    if (it->second.image) {
        it->second.image->data = nullptr;
        XDestroyImage(it->second.image);
    }
    XDestroyWindow(display_, it->second.xid);
    if (pointer_.target == window) pointer_.target = nullptr;
    if (pointer_.drag == window) pointer_.drag = nullptr;
    if (pointer_.close == window) pointer_.close = nullptr;
    if (focused_ == window) focused_ = nullptr;
    shown_.erase(it);
    std::lock_guard lock(DisplayState().lock);
    DisplayState().xids.erase(window);
}

void Connection::Sync(HWND window, WindowEvent event) {
    if (event == WindowEvent::kDestroyed) {
        Drop(window);
        return;
    }
    if (!IsTopLevel(window)) return;
    if (IsWindowVisible(window)) {
        Ensure(window);
    } else if (Shown* shown = Find(window); shown && shown->mapped) {
        XUnmapWindow(display_, shown->xid);
        shown->mapped = false;
        if (focused_ == window) focused_ = nullptr;
    }
}

void Connection::Focus() {
    const HWND foreground = ForegroundWindow();
    if (foreground == focused_) return;
    Shown* shown = foreground ? Find(foreground) : nullptr;
    if (!shown || !shown->mapped) return;  // tried again once it shows
    if (shown->parent) return;             // the application's window keeps the keyboard
    XSetInputFocus(display_, shown->xid, RevertToPointerRoot, CurrentTime);
    XRaiseWindow(display_, shown->xid);
    for (auto& [hwnd, other] : shown_) {
        if (!other.mapped || hwnd == foreground) continue;
        for (HWND owner = GetParent(hwnd); owner; owner = GetParent(RootOf(owner)))
            if (RootOf(owner) == foreground) {
                XRaiseWindow(display_, other.xid);
                break;
            }
    }
    focused_ = foreground;
}

void Connection::Present(Shown& shown) {
    const std::uint64_t generation = SurfaceGeneration(shown.hwnd);
    if (!shown.force && generation == shown.presented) return;
    int width = 0, height = 0;
    std::uint64_t copied = 0;
    {
        platform::SurfaceLock surface = platform::LockWholeWindowSurface(shown.hwnd);
        if (!surface) return;
        // Nobody writes while the lock is held; releasing it counts one more.
        copied = SurfaceGeneration(shown.hwnd) + 1;
        width = surface.width();
        height = surface.height();
        shown.pixels.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            std::memcpy(shown.pixels.data() + static_cast<std::size_t>(y) * width, surface.row(y),
                        static_cast<std::size_t>(width) * 4);
    }
    shown.presented = copied;
    shown.force = false;
    if (!usable_visual_ || width == 0 || height == 0) return;
    if (shown.image && (shown.image->width != width || shown.image->height != height)) {
        shown.image->data = nullptr;
        XDestroyImage(shown.image);
        shown.image = nullptr;
    }
    const int screen = DefaultScreen(display_);
    if (!shown.image)
        shown.image = XCreateImage(display_, DefaultVisual(display_, screen),
                                   static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                                   0, nullptr, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 32, width * 4);
    if (!shown.image) return;
    shown.image->data = reinterpret_cast<char*>(shown.pixels.data());
    XPutImage(display_, shown.xid, DefaultGC(display_, screen), shown.image, 0, 0, 0, 0,
              static_cast<unsigned>(width), static_cast<unsigned>(height));
}

bool Connection::PresentChanged() {
    bool current = true;
    for (auto& [hwnd, shown] : shown_) {
        if (!shown.mapped) continue;
        Present(shown);
        current = current && shown.presented == SurfaceGeneration(hwnd);
    }
    XFlush(display_);
    return current;
}

// The deepest reachable window under a point of `top`'s client area; a disabled window's
// clicks go nowhere (its parent gets them), a transparent one (a group box) lets them through.
HWND WindowAt(HWND window, int x, int y) {
    for (HWND child : ChildrenTopDown(window)) {
        const DWORD style = StyleOf(child);
        if (!(style & WS_VISIBLE) || (ExStyleOf(child) & WS_EX_TRANSPARENT)) continue;
        if (!Contains(RectInParent(child), x, y)) continue;
        if (style & WS_DISABLED) return window;
        const POINT at = ClientOffsetInParent(child);
        return WindowAt(child, x - at.x, y - at.y);
    }
    return window;
}

// A point of `top`'s X window (`top`'s window coordinates) in `target`'s client coordinates.
POINT ClientPoint(HWND top, HWND target, int x, int y) {
    RECT a{};
    GetWindowRect(top, &a);
    POINT b{0, 0};
    ClientToScreen(target, &b);
    return POINT{x - (b.x - a.left), y - (b.y - a.top)};
}

unsigned Modifiers(unsigned state) {
    return ((state & ShiftMask) ? 1u : 0u) | ((state & ControlMask) ? 2u : 0u) |
           ((state & Mod1Mask) ? 4u : 0u);
}

void Connection::NonClient(HWND top, NcPart part, const XButtonEvent& event, bool press) {
    if (event.button == 3) {
        // A right click on the title bar opens the system menu too.
        if (press && (part == NcPart::kCaption || part == NcPart::kSystemMenu))
            PostMessageW(top, WM_SYSCOMMAND, SC_MOUSEMENU, MAKELPARAM(event.x_root, event.y_root));
        return;
    }
    if (event.button != 1 || !press) return;
    switch (part) {
        case NcPart::kCaption: {
            RECT r{};
            GetWindowRect(top, &r);
            pointer_.drag = top;
            pointer_.drag_x = event.x_root;
            pointer_.drag_y = event.y_root;
            pointer_.drag_origin = POINT{r.left, r.top};
            break;
        }
        case NcPart::kClose:
        case NcPart::kMinimize:
            pointer_.close = top;
            pointer_.button = part;
            SetPressedPart(top, part);
            break;
        case NcPart::kSystemMenu:
            PostMessageW(top, WM_SYSCOMMAND, SC_MOUSEMENU, MAKELPARAM(event.x_root, event.y_root));
            break;
        default:
            break;
    }
}

void Connection::Button(const XButtonEvent& event, bool press) {
    Shown* shown = FindX(event.window);
    if (!shown) return;
    const HWND top = shown->hwnd;
    // A press activates the window, or the modal dialog that a disabled window waits on; a
    // window inside the application's X window is not activated.
    if (press && !shown->parent)
        if (HWND active = ActivationTarget(top))
            PostMessageW(active, kLayerMessage, static_cast<WPARAM>(LayerOp::kActivate), 0);
    if (StyleOf(top) & WS_DISABLED) return;
    SetKeyModifiers(Modifiers(event.state));
    if (!press && event.button == 1 && (pointer_.drag || pointer_.close)) {
        if (pointer_.close) {
            const HWND closing = std::exchange(pointer_.close, nullptr);
            SetPressedPart(closing, NcPart::kNowhere);
            if (closing == top && NonClientHit(top, POINT{event.x, event.y}) == pointer_.button)
                PostMessageW(top, WM_SYSCOMMAND,
                             pointer_.button == NcPart::kClose ? SC_CLOSE : SC_MINIMIZE, 0);
        }
        pointer_.drag = nullptr;
        return;
    }
    HWND target = GetCapture();
    if (!target && press) {
        const NcPart part = NonClientHit(top, POINT{event.x, event.y});
        if (part != NcPart::kClient) {
            NonClient(top, part, event, press);
            return;
        }
    }
    if (!target) {
        const POINT at = ClientPoint(top, top, event.x, event.y);
        target = press ? WindowAt(top, at.x, at.y) : pointer_.target;
    }
    if (!target || !IsWindow(target)) return;
    const POINT at = ClientPoint(top, target, event.x, event.y);
    const LPARAM where = MAKELPARAM(at.x, at.y);
    if (event.button == 4 || event.button == 5) {
        if (press)
            PostMessageW(target, WM_MOUSEWHEEL,
                         MAKEWPARAM(0, event.button == 4 ? WHEEL_DELTA : -WHEEL_DELTA), where);
        return;
    }
    if (event.button == 3) {
        PostMessageW(target, press ? WM_RBUTTONDOWN : WM_RBUTTONUP, press ? MK_RBUTTON : 0, where);
        return;
    }
    if (event.button != 1) return;
    if (!press) {
        PostMessageW(target, WM_LBUTTONUP, 0, where);
        pointer_.target = nullptr;
        return;
    }
    pointer_.target = target;
    const bool double_click =
        target == pointer_.last_target && event.time - pointer_.last_time <= 500 &&
        std::abs(event.x - pointer_.last_x) <= 2 && std::abs(event.y - pointer_.last_y) <= 2 &&
        (GetClassLongPtrW(target, GCL_STYLE) & CS_DBLCLKS);
    PostMessageW(target, double_click ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, MK_LBUTTON, where);
    pointer_.last_target = double_click ? nullptr : target;
    pointer_.last_time = event.time;
    pointer_.last_x = event.x;
    pointer_.last_y = event.y;
}

void Connection::Motion(const XMotionEvent& event) {
    Shown* shown = FindX(event.window);
    if (!shown) return;
    if (pointer_.drag) {
        if (!(event.state & Button1Mask)) {
            pointer_.drag = nullptr;
            return;
        }
        // The window follows the pointer; the window's thread moves it, and the X window
        // follows the move.
        const int x = pointer_.drag_origin.x + event.x_root - pointer_.drag_x;
        const int y = pointer_.drag_origin.y + event.y_root - pointer_.drag_y;
        PostMessageW(pointer_.drag, kLayerMessage, static_cast<WPARAM>(LayerOp::kMoveTo),
                     MAKELPARAM(x, y));
        return;
    }
    if (pointer_.close) {
        const bool inside =
            shown->hwnd == pointer_.close &&
            NonClientHit(pointer_.close, POINT{event.x, event.y}) == pointer_.button;
        SetPressedPart(pointer_.close, inside ? pointer_.button : NcPart::kNowhere);
        return;
    }
    HWND target = GetCapture();
    if (!target) target = pointer_.target;
    if (!target || !IsWindow(target)) return;
    const POINT at = ClientPoint(shown->hwnd, target, event.x, event.y);
    PostMessageW(target, WM_MOUSEMOVE, (event.state & Button1Mask) ? MK_LBUTTON : 0,
                 MAKELPARAM(at.x, at.y));
}

UINT VirtualKey(KeySym sym) {
    if (sym >= XK_a && sym <= XK_z) return static_cast<UINT>('A' + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z) return static_cast<UINT>('A' + (sym - XK_A));
    if (sym >= XK_0 && sym <= XK_9) return static_cast<UINT>('0' + (sym - XK_0));
    switch (sym) {
        case XK_Return:
        case XK_KP_Enter:
            return VK_RETURN;
        case XK_Escape:
            return VK_ESCAPE;
        case XK_Tab:
        case XK_ISO_Left_Tab:
            return VK_TAB;
        case XK_space:
            return VK_SPACE;
        case XK_BackSpace:
            return VK_BACK;
        case XK_Left:
            return VK_LEFT;
        case XK_Right:
            return VK_RIGHT;
        case XK_Up:
            return VK_UP;
        case XK_Down:
            return VK_DOWN;
        case XK_Home:
            return VK_HOME;
        case XK_End:
            return VK_END;
        case XK_F1:
            return VK_F1;
        case XK_F4:
            return VK_F4;
        default:
            return 0;
    }
}

void Connection::Key(XKeyEvent& event) {
    Shown* shown = FindX(event.window);
    if (!shown) return;
    // Keys go to the window that has the keyboard, whichever X window they came to (a
    // synthetic event names any window).
    HWND top = ForegroundWindow();
    Shown* foreground = top ? Find(top) : nullptr;
    if (!foreground || !foreground->mapped) top = shown->hwnd;
    if (StyleOf(top) & WS_DISABLED) return;
    SetKeyModifiers(Modifiers(event.state));
    char text[8] = {};
    KeySym sym = 0;
    const int length = XLookupString(&event, text, sizeof text - 1, &sym, nullptr);
    const UINT vk = VirtualKey(sym);
    HWND target = nullptr;
    WithState(top, [&](WindowState& s) { target = s.focus; });
    if (!target || !IsWindow(target) || RootOf(target) != top) target = top;
    const bool alt = (event.state & Mod1Mask) != 0;
    if (event.type == KeyRelease) {
        if (vk) PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, vk, 1);
        return;
    }
    if (vk) PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 1);
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (length == 1 && c >= 0x20 && c < 0x7F)
        PostMessageW(target, alt ? WM_SYSCHAR : WM_CHAR, c, 1);
}

void Connection::Close(const XClientMessageEvent& event) {
    if (event.message_type != protocols_ || static_cast<Atom>(event.data.l[0]) != delete_window_)
        return;
    Shown* shown = FindX(event.window);
    if (shown && !(StyleOf(shown->hwnd) & WS_DISABLED))
        PostMessageW(shown->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void Connection::ShowCursor() {
    if (!arrow_) {
        arrow_ = XCreateFontCursor(display_, XC_left_ptr);
        watch_ = XCreateFontCursor(display_, XC_watch);
        // Named, so that whoever asks the server which cursor shows learns it.
        XFixesSetCursorName(display_, arrow_, "left_ptr");
        XFixesSetCursorName(display_, watch_, "watch");
        for (auto& [window, shown] : shown_) XDefineCursor(display_, shown.xid, arrow_);
    }
    const bool waiting = WaitCursorShown();
    if (waiting == waiting_) return;
    waiting_ = waiting;
    for (auto& [window, shown] : shown_)
        XDefineCursor(display_, shown.xid, waiting ? watch_ : arrow_);
    XFlush(display_);
    std::lock_guard lock(DisplayState().lock);
    DisplayState().watch = waiting;
}

void Connection::Pump() {
    while (!g_dead && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        switch (event.type) {
            case Expose:
                if (Shown* shown = FindX(event.xexpose.window)) shown->force = true;
                break;
            case ButtonPress:
            case ButtonRelease:
                Button(event.xbutton, event.type == ButtonPress);
                break;
            case MotionNotify:
                Motion(event.xmotion);
                break;
            case KeyPress:
            case KeyRelease:
                Key(event.xkey);
                break;
            case ClientMessage:
                Close(event.xclient);
                break;
            case MapNotify:
                // A window manager maps a window later than asked: the focus is given again.
                if (Shown* shown = FindX(event.xmap.window)) {
                    focused_ = nullptr;
                    // An iconified window the window manager brings back is restored.
                    if (shown->iconic && shown->withdrawn) {
                        shown->iconic = shown->withdrawn = false;
                        shown->force = true;
                        PostMessageW(shown->hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
                    }
                }
                break;
            case UnmapNotify:
                if (Shown* shown = FindX(event.xunmap.window); shown && shown->iconic)
                    shown->withdrawn = true;
                break;
            default:
                break;
        }
    }
}

void Run(::Display* display) {
    SetThreadDescription(GetCurrentThread(), u"ui display");
    Connection connection(display);
    // Windows that were visible before the display opened.
    EnumWindows(
        [](HWND window, LPARAM self) {
            reinterpret_cast<Connection*>(self)->Sync(window, WindowEvent::kCreated);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&connection));
    for (;;) {
        std::deque<std::pair<HWND, WindowEvent>> events;
        {
            std::lock_guard lock(DisplayState().lock);
            if (DisplayState().stop) break;
            events.swap(DisplayState().events);
        }
        if (g_dead) break;
        for (auto& [window, event] : events) connection.Sync(window, event);
        connection.Pump();
        if (g_dead) break;
        connection.Focus();
        connection.ShowCursor();
        const bool current = connection.PresentChanged();
        {
            std::lock_guard lock(DisplayState().lock);
            ++DisplayState().cycles;
            DisplayState().idle = current && DisplayState().events.empty();
        }
        DisplayState().changed.notify_all();
        pollfd fds[2] = {{connection.fd(), POLLIN, 0}, {DisplayState().wake, POLLIN, 0}};
        poll(fds, 2, 20);  // the surfaces are looked at 50 times a second
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] auto n = read(DisplayState().wake, &count, sizeof count);
        }
    }
    if (g_dead) {
        // The connection cannot be closed properly any more; leave it.
        OutputDebugStringA("display: the X server went away\n");
        return;
    }
}

}  // namespace

void DisplayWindowEvent(HWND window, platform::WindowEvent event) {
    bool open;
    {
        std::lock_guard lock(DisplayState().lock);
        open = DisplayState().open;
        if (open) DisplayState().events.emplace_back(window, event);
    }
    if (open) {
        Wake();
        return;
    }
    // The first top-level window to become visible opens the display $DISPLAY names.
    if ((event == WindowEvent::kCreated || event == WindowEvent::kStyleChanged) &&
        IsTopLevel(window) && IsWindowVisible(window))
        DisplayAvailable();
}

void DisplayActivated() {
    Wake();
}

void DisplayCursorChanged() {
    Wake();
}

std::string OpenDisplayName() {
    std::lock_guard lock(DisplayState().lock);
    return DisplayState().open ? DisplayState().name : std::string();
}

bool WaitCursorDefined() {
    std::lock_guard lock(DisplayState().lock);
    return DisplayState().watch;
}

bool DisplayAvailable() {
    {
        std::lock_guard lock(DisplayState().lock);
        if (DisplayState().open) return true;
        if (DisplayState().tried) return false;
    }
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        std::lock_guard lock(DisplayState().lock);
        DisplayState().tried = true;
        return false;
    }
    return platform::ui::OpenDisplay(name);
}

}  // namespace platform::ui::detail

namespace platform::ui {

using namespace detail;

bool OpenDisplay(const std::string& name) {
    CloseDisplay();
    static std::once_flag threads;
    std::call_once(threads, [] {
        XInitThreads();
        XSetErrorHandler(IgnoreErrors);
    });
    {
        std::lock_guard lock(DisplayState().lock);
        DisplayState().tried = true;
    }
    ::Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) return false;
    XSetIOErrorExitHandler(display, ServerGone, nullptr);
    g_dead = false;
    SetScreenSize(SIZE{DisplayWidth(display, DefaultScreen(display)),
                       DisplayHeight(display, DefaultScreen(display))});
    std::lock_guard lock(DisplayState().lock);
    if (DisplayState().wake < 0) DisplayState().wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    DisplayState().stop = false;
    DisplayState().open = true;
    DisplayState().name = DisplayString(display);
    DisplayState().events.clear();
    DisplayState().cycles = 0;
    DisplayState().idle = false;
    DisplayState().thread = std::thread(Run, display);
    return true;
}

void CloseDisplay() {
    std::thread thread;
    {
        std::lock_guard lock(DisplayState().lock);
        if (!DisplayState().open) return;
        DisplayState().stop = true;
        DisplayState().open = false;
        thread = std::move(DisplayState().thread);
    }
    Wake();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(DisplayState().lock);
    DisplayState().xids.clear();
    DisplayState().events.clear();
}

bool DisplayOpen() {
    std::lock_guard lock(DisplayState().lock);
    return DisplayState().open && !g_dead;
}

namespace {

// The class of the windows made inside an application's X window: DefWindowProcW's.
LPCWSTR EmbeddedClass() {
    static const char16_t kName[] = u"ZkvX11Window";
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.lpszClassName = kName;
        RegisterClassExW(&window_class);
    });
    return kName;
}

// The size of an X window of the display `name`, asked on a connection of its own (the
// display thread's is the thread's alone); false when it is no window there.
bool X11WindowSize(const std::string& name, unsigned long xid, int* width, int* height) {
    if (xid == 0) return false;
    ::Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    XWindowAttributes attributes{};
    const Status found = XGetWindowAttributes(display, xid, &attributes);
    XCloseDisplay(display);
    if (!found) return false;
    *width = std::max(attributes.width, 1);
    *height = std::max(attributes.height, 1);
    return true;
}

}  // namespace

HWND CreateWindowInX11(unsigned long x11_window) {
    if (!DisplayAvailable()) {
        SetLastError(ERROR_NOT_READY);
        return nullptr;
    }
    std::string name;
    {
        std::lock_guard lock(DisplayState().lock);
        name = DisplayState().name;
    }
    int width = 0, height = 0;
    if (!X11WindowSize(name, x11_window, &width, &height)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND window = CreateWindowExW(0, EmbeddedClass(), u"", WS_POPUP, 0, 0, width, height, nullptr,
                                  nullptr, nullptr, nullptr);
    if (!window) return nullptr;
    {
        std::lock_guard lock(DisplayState().lock);
        DisplayState().embedded[window] = x11_window;
    }
    // Shown from here on, inside the application's window, never activated.
    ShowWindow(window, SW_SHOWNA);
    return window;
}

unsigned long DisplayWindowId(HWND window) {
    std::lock_guard lock(DisplayState().lock);
    auto it = DisplayState().xids.find(window);
    return it == DisplayState().xids.end() ? 0 : it->second;
}

bool WaitForDisplayIdle(DWORD timeout_ms) {
    std::unique_lock lock(DisplayState().lock);
    if (!DisplayState().open) return false;
    const std::uint64_t start = DisplayState().cycles;
    Wake();
    return DisplayState().changed.wait_for(
               lock, std::chrono::milliseconds(timeout_ms),
               [&] {
                   return !DisplayState().open || g_dead ||
                          (DisplayState().cycles >= start + 2 && DisplayState().idle);
               }) &&
           DisplayState().open && !g_dead;
}

}  // namespace platform::ui
