// The display's side of the dialog driver: real input through the X server (XTest clicks, drags
// and keys, or a synthetic key event sent to one window), a picture of the whole screen with the
// pointer over it, and whether the server shows the wait cursor. Each call opens a connection of
// its own to the display the X11 backend has open, so it may run on any thread (the tests'),
// apart from the display thread's connection.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "display_internal.h"
#include "ui/dialog_driver.h"
#include "ui/display.h"
#include "ui_internal.h"
#include "win32/window.h"

namespace platform::ui::driver {

namespace {

// A connection of the driver's own to the open display, for XTest and synthetic events.
class DriverConnection {
  public:
    DriverConnection() {
        const std::string name = detail::OpenDisplayName();
        if (!name.empty()) display_ = XOpenDisplay(name.c_str());
    }
    ~DriverConnection() {
        if (display_) XCloseDisplay(display_);
    }
    DriverConnection(const DriverConnection&) = delete;
    DriverConnection& operator=(const DriverConnection&) = delete;
    ::Display* get() const { return display_; }

  private:
    ::Display* display_ = nullptr;
};

// Where a point of a top-level window (its window coordinates) is on the screen.
bool OnScreen(::Display* display, HWND top, POINT at, int* x, int* y) {
    const unsigned long xid = DisplayWindowId(top);
    Window child = 0;
    return xid && XTranslateCoordinates(display, xid, DefaultRootWindow(display), at.x, at.y, x, y,
                                        &child) != 0;
}

// Clicks (`clicks` times, with `button`) at a point of a top-level window.
bool ClickAt(HWND top, POINT at, int clicks, unsigned button = 1) {
    DriverConnection connection;
    ::Display* display = connection.get();
    int x = 0, y = 0;
    if (!display || !OnScreen(display, top, at, &x, &y)) return false;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

// A point of a window's client area in its top-level window's window coordinates.
POINT InTopLevel(HWND window, POINT at) {
    const HWND top = detail::RootOf(window);
    RECT outer{};
    GetWindowRect(top, &outer);
    POINT inner{0, 0};
    ClientToScreen(window, &inner);
    return POINT{inner.x - outer.left + at.x, inner.y - outer.top + at.y};
}

bool ClickOnDisplayTimes(HWND control, int clicks) {
    if (!Reachable(control)) return false;
    RECT client{};
    GetClientRect(control, &client);
    return ClickAt(detail::RootOf(control),
                   InTopLevel(control, POINT{client.right / 2, client.bottom / 2}), clicks);
}

// A point in the middle of a part of the title bar, in window coordinates.
bool TitleBarPoint(HWND top, TitleBarPart part, POINT* at) {
    const detail::NonClientLayout layout = detail::LayoutNonClient(top);
    const RECT r = part == TitleBarPart::kCloseButton        ? layout.close_button
                   : part == TitleBarPart::kMinimizeButton   ? layout.minimize_button
                   : part == TitleBarPart::kSystemMenuButton ? layout.menu_button
                                                             : layout.title;
    if (detail::IsEmpty(r)) return false;
    *at = POINT{part == TitleBarPart::kCaption ? r.left + 10 : (r.left + r.right) / 2,
                (r.top + r.bottom) / 2};
    return true;
}

KeySym SymOf(UINT key) {
    if (key >= 'A' && key <= 'Z') return XK_a + (key - 'A');
    if (key >= '0' && key <= '9') return XK_0 + (key - '0');
    switch (key) {
        case VK_RETURN:
            return XK_Return;
        case VK_ESCAPE:
            return XK_Escape;
        case VK_TAB:
            return XK_Tab;
        case VK_SPACE:
            return XK_space;
        case VK_BACK:
            return XK_BackSpace;
        case VK_LEFT:
            return XK_Left;
        case VK_RIGHT:
            return XK_Right;
        case VK_UP:
            return XK_Up;
        case VK_DOWN:
            return XK_Down;
        case VK_HOME:
            return XK_Home;
        case VK_END:
            return XK_End;
        case VK_F1:
            return XK_F1;
        case VK_F4:
            return XK_F4;
        default:
            return NoSymbol;
    }
}

}  // namespace

bool ClickOnDisplay(HWND control) {
    return ClickOnDisplayTimes(control, 1);
}

bool DoubleClickOnDisplay(HWND control) {
    return ClickOnDisplayTimes(control, 2);
}

bool ClickOnDisplayAt(HWND window, POINT at) {
    if (!Reachable(window)) return false;
    return ClickAt(detail::RootOf(window), InTopLevel(window, at), 1);
}

bool ClickTitleBarOnDisplay(HWND window, TitleBarPart part, bool right_button) {
    const HWND top = detail::RootOf(window);
    POINT at{};
    if (!IsWindowVisible(top) || !TitleBarPoint(top, part, &at)) return false;
    return ClickAt(top, at, 1, right_button ? 3 : 1);
}

bool DragTitleBarOnDisplay(HWND window, int dx, int dy) {
    const HWND top = detail::RootOf(window);
    POINT at{};
    if (!IsWindowVisible(top) || !TitleBarPoint(top, TitleBarPart::kCaption, &at)) return false;
    DriverConnection connection;
    ::Display* display = connection.get();
    int x = 0, y = 0;
    if (!display || !OnScreen(display, top, at, &x, &y)) return false;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
        XTestFakeMotionEvent(display, -1, x + dx * i / kSteps, y + dy * i / kSteps, CurrentTime);
        XSync(display, False);
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return true;
}

bool PressKeyOnDisplay(UINT key, unsigned modifiers, HWND to) {
    DriverConnection connection;
    ::Display* display = connection.get();
    const KeySym sym = SymOf(key);
    if (!display || sym == NoSymbol) return false;
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (!code) return false;
    struct Modifier {
        unsigned bit;
        KeySym sym;
        unsigned mask;
    };
    const Modifier kModifiers[] = {{kShift, XK_Shift_L, ShiftMask},
                                   {kControl, XK_Control_L, ControlMask},
                                   {kAlt, XK_Alt_L, Mod1Mask}};
    if (to) {
        // A synthetic event, as another client sends one, to the window's X window.
        const unsigned long xid = DisplayWindowId(detail::RootOf(to));
        if (!xid) return false;
        XKeyEvent event{};
        event.display = display;
        event.window = xid;
        event.root = DefaultRootWindow(display);
        event.time = CurrentTime;
        event.same_screen = True;
        event.keycode = code;
        for (const Modifier& m : kModifiers)
            if (modifiers & m.bit) event.state |= m.mask;
        for (const int type : {KeyPress, KeyRelease}) {
            event.type = type;
            XSendEvent(display, xid, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       reinterpret_cast<XEvent*>(&event));
        }
        XSync(display, False);
        return true;
    }
    // Through the server's keyboard, to whatever window has its focus.
    for (const Modifier& m : kModifiers)
        if (modifiers & m.bit)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, m.sym), True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    for (const Modifier& m : kModifiers)
        if (modifiers & m.bit)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, m.sym), False, CurrentTime);
    XSync(display, False);
    return true;
}

bool SaveScreenPicture(const std::string& path) {
    DriverConnection connection;
    ::Display* display = connection.get();
    if (!display) return false;
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return false;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    // The pointer as the server shows it, over the picture (premultiplied ARGB).
    if (XFixesCursorImage* cursor = XFixesGetCursorImage(display)) {
        for (int cy = 0; cy < cursor->height; ++cy)
            for (int cx = 0; cx < cursor->width; ++cx) {
                const int x = cursor->x - cursor->xhot + cx, y = cursor->y - cursor->yhot + cy;
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                const auto argb = static_cast<std::uint32_t>(
                    cursor->pixels[static_cast<std::size_t>(cy) * cursor->width + cx]);
                const std::uint32_t alpha = argb >> 24;
                std::uint32_t& out = pixels[static_cast<std::size_t>(y) * width + x];
                std::uint32_t blended = 0;
                for (int shift : {0, 8, 16}) {
                    const std::uint32_t over = (argb >> shift) & 0xFF,
                                        under = (out >> shift) & 0xFF;
                    blended |= std::min<std::uint32_t>(255, over + under * (255 - alpha) / 255)
                               << shift;
                }
                out = blended;
            }
        XFree(cursor);
    }
    return platform::SavePixelsPng(pixels.data(), width, height, width, path);
}

bool WaitCursorOnDisplay() {
    DriverConnection connection;
    ::Display* display = connection.get();
    if (!display) return false;
    XFixesCursorImage* shown = XFixesGetCursorImage(display);
    if (!shown) return false;
    // The display names the cursors it shows after the font's glyphs. A cursor theme may make
    // the wait cursor an animated one, whose frames the server shows unnamed: then the display
    // has defined the wait cursor and the server shows no arrow.
    const bool named = shown->name && shown->name[0];
    const bool waiting =
        named ? std::strcmp(shown->name, "watch") == 0 : detail::WaitCursorDefined();
    XFree(shown);
    return waiting;
}

}  // namespace platform::ui::driver
