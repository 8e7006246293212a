// The layer's window classes and the message handling every one of them shares.
#include <mutex>

#include "ui_internal.h"

namespace platform::ui::detail {

// Registers the layer's window classes once per process and gives their procedures a shared
// fallback for common messages. EnsureClasses must run before any of these classes is created; the
// dialog class uses DefDlgProcW as its procedure. A class procedure can call CommonMessage, which
// reports whether it handled a message and writes the result, or LayerDefault, which falls back to
// DefWindowProcW when CommonMessage does not handle it. SetCreationHook stores a one-shot callback
// for the calling thread, which the next WM_NCCREATE handled here consumes.
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ComboProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ComboListProc(HWND, UINT, WPARAM, LPARAM);
LRESULT SystemMenuProc(HWND, UINT, WPARAM, LPARAM);

namespace {

// One pending hook per thread; an empty function means there is nothing to attach at the next
// WM_NCCREATE.
thread_local std::function<void(HWND)> t_creation_hook;

// Every class gets the same 24 extra window bytes, so the DWLP_ slots fit whichever class a window
// has; the result of RegisterClassExW is not checked.
void Register(const char16_t* name, WNDPROC procedure, UINT style) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = style;
    window_class.lpfnWndProc = procedure;
    window_class.cbWndExtra = 24;  // dialogs: DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER
    window_class.lpszClassName = name;
    RegisterClassExW(&window_class);
}

}  // namespace

void SetCreationHook(std::function<void(HWND)> hook) {
    t_creation_hook = std::move(hook);
}

// std::call_once runs the registrations only once, even when several threads call this first.
void EnsureClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        Register(kDialogClass, DefDlgProcW, CS_DBLCLKS);
        Register(u"Button", ButtonProc, CS_DBLCLKS);
        Register(u"Static", StaticProc, 0);
        Register(u"Edit", EditProc, CS_DBLCLKS);
        Register(u"ComboBox", ComboProc, CS_DBLCLKS);
        Register(kComboListClass, ComboListProc, 0);
        Register(kMenuClass, SystemMenuProc, 0);
    });
}

bool CommonMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    *result = 0;
    switch (message) {
        case WM_NCCREATE:
            // The framework attaches its object here, before WM_CREATE.
            if (t_creation_hook) {
                // The hook is moved out and cleared before it runs, so a window created inside the
                // hook does not get the same hook; a moved-from std::function is not guaranteed
                // empty, hence the explicit reset.
                auto hook = std::move(t_creation_hook);
                t_creation_hook = nullptr;
                hook(window);
            }
            *result = TRUE;
            return true;
        case WM_SETFONT:
            // The font is kept in the window's state, where WindowFont reads it back for
            // WM_GETFONT; a nonzero lparam asks for a redraw.
            WithState(window, [&](WindowState& s) { s.font = reinterpret_cast<HFONT>(wparam); });
            if (lparam) InvalidateRect(window, nullptr, TRUE);
            return true;
        case WM_GETFONT:
            *result = reinterpret_cast<LRESULT>(WindowFont(window));
            return true;
        case WM_SETTEXT:
            *result = DefWindowProcW(window, message, wparam, lparam);
            InvalidateRect(window, nullptr, TRUE);
            return true;
        case WM_SETICON: {
            // wparam is ICON_SMALL (0) or ICON_BIG (1), so slot 0 holds the big icon and slot 1
            // the small one; the previous icon of that slot is returned.
            const std::size_t which = wparam ? 0 : 1;  // ICON_BIG 1, ICON_SMALL 0
            HICON previous = nullptr;
            WithState(window, [&](WindowState& s) {
                previous = s.icons[which];
                s.icons[which] = reinterpret_cast<HICON>(lparam);
            });
            InvalidateNonClient(window);
            *result = reinterpret_cast<LRESULT>(previous);
            return true;
        }
        case WM_SYSCHAR:
            // Alt+Space opens the top-level window's system menu.
            if (wparam == ' ') SendMessageW(RootOf(window), WM_SYSCOMMAND, SC_KEYMENU, ' ');
            // Every WM_SYSCHAR is reported as handled, so none of them reaches DefWindowProcW.
            return true;
        case WM_SYSKEYDOWN:
            // Alt+F4 closes the top-level window.
            if (wparam == VK_F4) SendMessageW(RootOf(window), WM_SYSCOMMAND, SC_CLOSE, 0);
            return true;
        case WM_ENABLE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // The layer's controls draw all of themselves: nothing is erased first.
            InvalidateRect(window, nullptr, FALSE);
            return true;
        case WM_PAINT: {
            // Windows that draw nothing of their own still have their area taken.
            PAINTSTRUCT paint;
            // BeginPaint and EndPaint validate the update region; without them Windows would keep
            // sending WM_PAINT.
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            return true;
        }
        case WM_ERASEBKGND:
            // Returning 1 tells the caller the background has been erased.
            EraseWith(reinterpret_cast<HDC>(wparam), kFace);
            *result = 1;
            return true;
        case kLayerMessage:
            HandleLayerMessage(window, message, wparam, lparam);
            return true;
        default:
            // false lets the caller pass the message on, as LayerDefault does with DefWindowProcW.
            return false;
    }
}

LRESULT LayerDefault(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    return CommonMessage(window, message, wparam, lparam, &result)
               ? result
               : DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace platform::ui::detail
