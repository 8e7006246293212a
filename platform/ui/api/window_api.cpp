// The window library zkvwindow: the C interface of zkv/window.h, served by the platform's window
// layer (platform/win32's windows, queues and timers, platform/ui's showing and X11 display).
// Each export is a thin call into the platform; the A calls turn their UTF-8 strings into UTF-16
// first. The platform declares the same Win32 names as C++ functions, so every export here is
// defined under a name of its own (Api...) and given its Win32 name as its symbol.
#include <string>

#include "ui/display.h"
#include "ui/user.h"
#include "win32/kernel.h"
#include "win32/strings.h"
#include "win32/thread_timer.h"
#include "win32/window.h"

// The platform's short names would otherwise rename the exports defined below.
#undef GetMessageA
#undef PeekMessageA

// Declares ApiName with C linkage and default visibility, gives it the plain Win32 name as its
// assembler symbol, then opens its definition. For example, ZKV_WINDOW_API(BOOL, IsWindow, (HWND
// window)) defines ApiIsWindow exported as IsWindow, while ::IsWindow in its body still calls the
// platform's C++ function.
#define ZKV_WINDOW_API(ret, name, params)                                                  \
    extern "C" __attribute__((visibility("default"))) ret Api##name params __asm__(#name); \
    extern "C" ret Api##name params

namespace {

// The public records' A forms, laid out as zkv/window.h has them; the W forms are the
// platform's own records.
struct ClassA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    // Kept for the layout only: RegisterClassA does not pass a menu name on.
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct ClassW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
struct ClassExA {
    // Must equal sizeof(ClassExA), 80 bytes on 64-bit, or RegisterClassExA refuses the record.
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};
// Pins the A records to the 64-bit layout. In ClassA, style plus 4 bytes of padding, the procedure
// pointer, two ints and six pointers make 8 + 8 + 8 + 48 = 72. ClassExA puts cbSize beside style
// and adds hIconSm at the end, for 80.
static_assert(sizeof(void*) != 8 || (sizeof(ClassA) == 72 && sizeof(ClassExA) == 80));
// The Ex W form needs no record of its own because WNDCLASSEXW has the same size, so
// RegisterClassExW hands the caller's record straight to the platform.
static_assert(sizeof(ClassW) == sizeof(ClassA) && sizeof(ClassExA) == sizeof(WNDCLASSEXW));
// MSG records go unchanged between callers and the platform's message calls, so the size is pinned
// to 48 on 64-bit.
static_assert(sizeof(void*) != 8 || sizeof(MSG) == 48);

// A UTF-8 name as the platform takes it: an atom (MAKEINTATOM) passes as it is.
class WideName {
  public:
    // Values 1 to 0xFFFF are atoms, not pointers, and pass as they are; null stays null; anything
    // else is read as UTF-8 and converted into wide_.
    explicit WideName(LPCSTR text) {
        const auto value = reinterpret_cast<ULONG_PTR>(text);
        if (value != 0 && value <= 0xFFFF) {
            atom_ = reinterpret_cast<LPCWSTR>(value);
        } else if (text) {
            wide_ = platform::Utf8ToUtf16(text);
            atom_ = wide_.c_str();
        }
    }
    // The pointer is valid only while this object lives, since a converted name points into wide_.
    LPCWSTR get() const { return atom_; }

  private:
    std::u16string wide_;
    LPCWSTR atom_ = nullptr;
};

// A window shown or moved on its own thread is painted at once (its frame and title bar
// included); another thread's paints in its next message loop.
void PaintOwnWindows(HWND window) {
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
        platform::ui::PaintThreadWindows();
}

// Works for ClassA, ClassExA and ClassW alike, as they share these field names. Name and menu
// arrive already in UTF-16, so each caller decides their conversion. Fields not set here, such as
// hIconSm, stay zero.
template <typename Class>
WNDCLASSEXW ExFrom(const Class& c, LPCWSTR name, LPCWSTR menu) {
    WNDCLASSEXW out{};
    out.cbSize = sizeof out;
    out.style = c.style;
    out.lpfnWndProc = c.lpfnWndProc;
    out.cbClsExtra = c.cbClsExtra;
    out.cbWndExtra = c.cbWndExtra;
    out.hInstance = c.hInstance;
    out.hIcon = c.hIcon;
    out.hCursor = c.hCursor;
    out.hbrBackground = c.hbrBackground;
    out.lpszMenuName = menu;
    out.lpszClassName = name;
    return out;
}

}  // namespace

ZKV_WINDOW_API(DWORD, GetLastError, (void)) {
    return ::GetLastError();
}
ZKV_WINDOW_API(void, SetLastError, (DWORD error)) {
    ::SetLastError(error);
}

ZKV_WINDOW_API(ATOM, RegisterClassA, (const ClassA* c)) {
    // A null record fails with ERROR_INVALID_PARAMETER and returns 0. The converted name lives
    // until RegisterClassExW returns, and the menu name is dropped.
    if (!c) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WideName name(c->lpszClassName);
    const WNDCLASSEXW ex = ExFrom(*c, name.get(), nullptr);
    return ::RegisterClassExW(&ex);
}
ZKV_WINDOW_API(ATOM, RegisterClassW, (const ClassW* c)) {
    if (!c) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The W form keeps its menu name, unlike the A forms.
    const WNDCLASSEXW ex = ExFrom(*c, c->lpszClassName, c->lpszMenuName);
    return ::RegisterClassExW(&ex);
}
ZKV_WINDOW_API(ATOM, RegisterClassExA, (const ClassExA* c)) {
    // The size check refuses records of another layout, such as the shorter ClassA passed as an Ex
    // record.
    if (!c || c->cbSize != sizeof(ClassExA)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WideName name(c->lpszClassName);
    WNDCLASSEXW ex = ExFrom(*c, name.get(), nullptr);
    // hIconSm exists only in the Ex form, so it is copied after ExFrom.
    ex.hIconSm = c->hIconSm;
    return ::RegisterClassExW(&ex);
}
ZKV_WINDOW_API(ATOM, RegisterClassExW, (const WNDCLASSEXW* c)) {
    // This export checks neither null nor cbSize; the platform's RegisterClassExW decides the
    // result.
    return ::RegisterClassExW(c);
}
ZKV_WINDOW_API(BOOL, UnregisterClassA, (LPCSTR name, HINSTANCE instance)) {
    const WideName wide(name);
    return ::UnregisterClassW(wide.get(), instance);
}
ZKV_WINDOW_API(BOOL, UnregisterClassW, (LPCWSTR name, HINSTANCE instance)) {
    return ::UnregisterClassW(name, instance);
}

ZKV_WINDOW_API(HWND, CreateWindowExA,
               (DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)) {
    const WideName name(class_name);
    // A null title becomes an empty one; the class name may be null, an atom or a UTF-8 string, as
    // WideName handles.
    const std::u16string title = window_name ? platform::Utf8ToUtf16(window_name) : u"";
    return ::CreateWindowExW(ex_style, name.get(), title.c_str(), style, x, y, width, height,
                             parent, menu, instance, param);
}
ZKV_WINDOW_API(HWND, CreateWindowExW,
               (DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)) {
    return ::CreateWindowExW(ex_style, class_name, window_name, style, x, y, width, height, parent,
                             menu, instance, param);
}
ZKV_WINDOW_API(BOOL, DestroyWindow, (HWND window)) {
    return ::DestroyWindow(window);
}
ZKV_WINDOW_API(BOOL, ShowWindow, (HWND window, int command)) {
    // A dead handle fails before ShowWindow with ERROR_INVALID_WINDOW_HANDLE, so PaintOwnWindows
    // never sees it.
    if (!::IsWindow(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The platform's result is kept and returned after the paint.
    const BOOL was_visible = ::ShowWindow(window, command);
    PaintOwnWindows(window);
    return was_visible;
}
ZKV_WINDOW_API(BOOL, UpdateWindow, (HWND window)) {
    return ::UpdateWindow(window);
}
ZKV_WINDOW_API(BOOL, MoveWindow, (HWND window, int x, int y, int width, int height, BOOL repaint)) {
    // The window is painted after the call whatever it returned, provided it belongs to this
    // thread.
    const BOOL moved = ::MoveWindow(window, x, y, width, height, repaint);
    PaintOwnWindows(window);
    return moved;
}
ZKV_WINDOW_API(BOOL, IsWindow, (HWND window)) {
    return ::IsWindow(window);
}
ZKV_WINDOW_API(BOOL, IsWindowVisible, (HWND window)) {
    return ::IsWindowVisible(window);
}
ZKV_WINDOW_API(BOOL, GetClientRect, (HWND window, LPRECT rect)) {
    return ::GetClientRect(window, rect);
}
ZKV_WINDOW_API(BOOL, GetWindowRect, (HWND window, LPRECT rect)) {
    return ::GetWindowRect(window, rect);
}
ZKV_WINDOW_API(HWND, GetParent, (HWND window)) {
    return ::GetParent(window);
}
ZKV_WINDOW_API(BOOL, SetWindowTextA, (HWND window, LPCSTR text)) {
    // A null text becomes an empty title, as in CreateWindowExA.
    const std::u16string wide = text ? platform::Utf8ToUtf16(text) : u"";
    return ::SetWindowTextW(window, wide.c_str());
}
ZKV_WINDOW_API(BOOL, SetWindowTextW, (HWND window, LPCWSTR text)) {
    return ::SetWindowTextW(window, text);
}
ZKV_WINDOW_API(LONG_PTR, GetWindowLongPtrA, (HWND window, int index)) {
    // The A and W forms share one implementation, and the stored values are returned and set
    // unchanged.
    return ::GetWindowLongPtrW(window, index);
}
ZKV_WINDOW_API(LONG_PTR, GetWindowLongPtrW, (HWND window, int index)) {
    return ::GetWindowLongPtrW(window, index);
}
ZKV_WINDOW_API(LONG_PTR, SetWindowLongPtrA, (HWND window, int index, LONG_PTR value)) {
    return ::SetWindowLongPtrW(window, index, value);
}
ZKV_WINDOW_API(LONG_PTR, SetWindowLongPtrW, (HWND window, int index, LONG_PTR value)) {
    return ::SetWindowLongPtrW(window, index, value);
}

ZKV_WINDOW_API(LRESULT, DefWindowProcA, (HWND window, UINT message, WPARAM wparam, LPARAM lparam)) {
    // A-form messages go to the W default procedure with their parameters unchanged; no text in
    // them is converted.
    return ::DefWindowProcW(window, message, wparam, lparam);
}
ZKV_WINDOW_API(LRESULT, DefWindowProcW, (HWND window, UINT message, WPARAM wparam, LPARAM lparam)) {
    return ::DefWindowProcW(window, message, wparam, lparam);
}
ZKV_WINDOW_API(LRESULT, CallWindowProcA,
               (WNDPROC procedure, HWND window, UINT message, WPARAM wparam, LPARAM lparam)) {
    return ::CallWindowProcW(procedure, window, message, wparam, lparam);
}
ZKV_WINDOW_API(LRESULT, CallWindowProcW,
               (WNDPROC procedure, HWND window, UINT message, WPARAM wparam, LPARAM lparam)) {
    return ::CallWindowProcW(procedure, window, message, wparam, lparam);
}

// The loop paints what is pending in the thread's windows before it takes a message, as
// Windows hands out WM_PAINT when the queue is empty.
ZKV_WINDOW_API(BOOL, GetMessageA, (LPMSG msg, HWND window, UINT min, UINT max)) {
    platform::ui::PaintThreadWindows();
    return ::GetMessageW(msg, window, min, max);
}
ZKV_WINDOW_API(BOOL, GetMessageW, (LPMSG msg, HWND window, UINT min, UINT max)) {
    platform::ui::PaintThreadWindows();
    return ::GetMessageW(msg, window, min, max);
}
ZKV_WINDOW_API(BOOL, PeekMessageA, (LPMSG msg, HWND window, UINT min, UINT max, UINT remove)) {
    // Painting comes first whether or not the peek removes a message.
    platform::ui::PaintThreadWindows();
    return ::PeekMessageW(msg, window, min, max, remove);
}
ZKV_WINDOW_API(BOOL, PeekMessageW, (LPMSG msg, HWND window, UINT min, UINT max, UINT remove)) {
    platform::ui::PaintThreadWindows();
    return ::PeekMessageW(msg, window, min, max, remove);
}
ZKV_WINDOW_API(BOOL, TranslateMessage, (const MSG* msg)) {
    return ::TranslateMessage(msg);
}
// Dispatch has no A path; both forms reach the W dispatcher.
ZKV_WINDOW_API(LRESULT, DispatchMessageA, (const MSG* msg)) {
    return ::DispatchMessageW(msg);
}
ZKV_WINDOW_API(LRESULT, DispatchMessageW, (const MSG* msg)) {
    return ::DispatchMessageW(msg);
}
ZKV_WINDOW_API(BOOL, PostMessageA, (HWND window, UINT message, WPARAM wparam, LPARAM lparam)) {
    return ::PostMessageW(window, message, wparam, lparam);
}
ZKV_WINDOW_API(BOOL, PostMessageW, (HWND window, UINT message, WPARAM wparam, LPARAM lparam)) {
    return ::PostMessageW(window, message, wparam, lparam);
}
ZKV_WINDOW_API(LRESULT, SendMessageA, (HWND window, UINT message, WPARAM wparam, LPARAM lparam)) {
    return ::SendMessageW(window, message, wparam, lparam);
}
ZKV_WINDOW_API(LRESULT, SendMessageW, (HWND window, UINT message, WPARAM wparam, LPARAM lparam)) {
    return ::SendMessageW(window, message, wparam, lparam);
}
ZKV_WINDOW_API(void, PostQuitMessage, (int exit_code)) {
    ::PostQuitMessage(exit_code);
}

ZKV_WINDOW_API(UINT_PTR, SetTimer, (HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure)) {
    return ::SetTimer(window, id, elapse, procedure);
}
ZKV_WINDOW_API(BOOL, KillTimer, (HWND window, UINT_PTR id)) {
    return ::KillTimer(window, id);
}

// Hands the platform an X11 window id and returns the HWND it gives for it.
ZKV_WINDOW_API(HWND, ZKV_CreateWindowInX11, (unsigned long x11_window)) {
    return platform::ui::CreateWindowInX11(x11_window);
}
// Returns the X11 window id the display layer keeps for this HWND.
ZKV_WINDOW_API(unsigned long, ZKV_GetX11Window, (HWND window)) {
    return platform::ui::DisplayWindowId(window);
}
