// The display's side of the window observer: every window event of the process passes here.
#pragma once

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

}  // namespace platform::ui::detail
