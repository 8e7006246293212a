// A driver for dialogs, acting as a person would: it clicks controls, picks combo items, presses
// keys and closes dialogs through the same messages the display sends, and refuses what a person
// could not do (a hidden or disabled control, or one inside a hidden or disabled window). Each
// call runs on the window's own thread (sent there, waiting for it to pump, when called from
// another) and paints what changed before it returns, so a picture taken next shows it.
#pragma once

#include <string>

#include "ui/user.h"

namespace platform::ui::driver {

// A press and a release in the middle of the control: an automatic radio button unchecks the
// others of its group, a check box toggles, the parent gets BN_CLICKED.
bool Click(HWND control);
bool Click(HWND dialog, int id);
// Two clicks at a point of the window's client area, the second a WM_LBUTTONDBLCLK when its
// class asks for double clicks.
bool DoubleClick(HWND window, POINT at);
// Picks the item as a click in the dropped list does (CBN_SELCHANGE when it changes the
// selection); false for an index outside the list.
bool SelectComboItem(HWND combo, int index);
// A key to the window's dialog as the display delivers it (dialog keys included).
bool PressKey(HWND window, UINT key);
// The close box: WM_SYSCOMMAND SC_CLOSE.
bool CloseWindow(HWND window);
// Paints what is pending in the window's top-level window.
void Paint(HWND window);
// Paints, then writes a PNG of the window's top-level window.
bool SavePicture(HWND window, const std::string& path);
// A real click through the display server (XTest, on a connection of its own): the pointer
// moves to the middle of the control on the screen and its left button goes down and up; the
// messages then arrive as they do from a person. False when the control's top-level window is
// not on a display or the control is not reachable.
bool ClickOnDisplay(HWND control);
// Two such clicks sent together, as a double click comes.
bool DoubleClickOnDisplay(HWND control);
// True when a person could reach the control: it and every window it sits in are visible and
// enabled.
bool Reachable(HWND control);

}  // namespace platform::ui::driver
