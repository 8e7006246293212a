// The real display. Where one exists, every visible top-level window is an X window, where the
// window is, that shows the window's whole surface as it changes, the frame and title bar the
// window draws itself included (copied under the surface's lock, then sent to the server with
// no lock held, so renderers on other threads never wait on the server and never tear a
// picture); a window manager is asked for no decorations of its own. The X server's mouse and
// keys come back as the window messages the controls expect: clicks and double clicks to the
// window under the pointer (or the capture), a press activating its window (or the modal dialog
// a disabled window waits on); on the title bar, a drag moves the window, the close button sends
// SC_CLOSE, the system-menu button (or a right click) SC_MOUSEMENU; keys go to the focused
// control of the foreground window, whichever X window they come to, and the foreground window
// has the server's keyboard focus. A window manager's close request is SC_CLOSE too. Without a
// display nothing is shown and everything else works the same. One thread of the layer's own
// talks to the server.
#pragma once

#include <string>

#include "win32/types.h"

namespace platform::ui {

// Connects to the X display `name` (empty: $DISPLAY) now, closing a connection there was;
// windows already visible show there. False when it cannot be opened. Without this call the
// display named by $DISPLAY is opened when the first top-level window becomes visible.
bool OpenDisplay(const std::string& name = "");
// Disconnects; the windows are shown nowhere from then on.
void CloseDisplay();
bool DisplayOpen();
// The X window that shows a top-level window (0 when none does).
unsigned long DisplayWindowId(HWND window);
// A visible frameless top-level window (WS_POPUP, DefWindowProcW's class) owned by the calling
// thread, shown as an X child window of `x11_window`, an X window of the application's on the
// display (opened from $DISPLAY when none is), at its top left corner and of its size; it takes
// clicks but is never activated. MoveWindow moves and sizes it inside the application's window.
// NULL with ERROR_NOT_READY when no display can be opened, ERROR_INVALID_WINDOW_HANDLE when
// x11_window is no window of the display.
HWND CreateWindowInX11(unsigned long x11_window);
// Waits until every visible top-level window is on the display with the pixels it has now;
// false when the display is closed or the time ran out.
bool WaitForDisplayIdle(DWORD timeout_ms);

}  // namespace platform::ui
