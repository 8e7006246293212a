// The display's side of the window observer: every window event of the process passes here.
#pragma once

#include <string>

#include "win32/window.h"

namespace platform::ui::detail {

void DisplayWindowEvent(HWND window, platform::WindowEvent event);
// True when a display is open, opening the one $DISPLAY names on the first ask.
bool DisplayAvailable();
// The foreground window changed: the display gives it the keyboard.
void DisplayActivated();
// SetCursor changed the cursor: the display shows it over the process's windows.
void DisplayCursorChanged();
// Whether the cursor set now is the wait cursor (user.cpp).
bool WaitCursorShown();
// The name of the display the X11 backend has open; empty when none is open. For the dialog
// driver's own connections (display_x11_driver.cpp).
std::string OpenDisplayName();
// Whether the X11 backend has defined the wait cursor on the process's windows.
bool WaitCursorDefined();

}  // namespace platform::ui::detail
