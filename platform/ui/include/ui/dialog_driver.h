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
// Modifier keys held with a key.
enum : unsigned { kShift = 1, kControl = 2, kAlt = 4 };
// A key to the window as the display delivers one while the window has the focus (dialog keys
// and an open system menu's keys included), its top-level window activated first as a person's
// click does: the key (WM_SYSKEYDOWN with Alt), then the character it types, if any (WM_SYSCHAR
// with Alt).
bool PressKey(HWND window, UINT key, unsigned modifiers = 0);
// The close box: WM_SYSCOMMAND SC_CLOSE.
bool CloseWindow(HWND window);
// Paints what is pending in the window's top-level window.
void Paint(HWND window);
// Paints, then writes a PNG of the window's top-level window, frame and title bar included.
bool SavePicture(HWND window, const std::string& path);
// Where a control draws its label whole, in its client coordinates: a label wider or taller
// than this is cut. Empty for a control without a label.
RECT LabelArea(HWND control);
// The open system menu of the window's top-level window, or null; and the rectangle of one of
// its items (by command id) in the menu's client coordinates.
HWND SystemMenuOf(HWND window);
bool SystemMenuItemRect(HWND menu, UINT id, RECT* rect);
// A real click through the display server (XTest, on a connection of its own): the pointer
// moves to the middle of the control on the screen and its left button goes down and up; the
// messages then arrive as they do from a person. False when the control's top-level window is
// not on a display or the control is not reachable.
bool ClickOnDisplay(HWND control);
// Two such clicks sent together, as a double click comes.
bool DoubleClickOnDisplay(HWND control);
// A real click at a point of the window's client area.
bool ClickOnDisplayAt(HWND window, POINT at);
// The parts of a title bar a person clicks.
enum class TitleBarPart { kCaption, kSystemMenuButton, kMinimizeButton, kCloseButton };
// A real click (the left button, or the right one) on a part of the title bar of the window's
// top-level window; false when it has no such part or is not on a display.
bool ClickTitleBarOnDisplay(HWND window, TitleBarPart part, bool right_button = false);
// Drags the window's top-level window by its title bar: a press on the caption, a move of
// (dx, dy) in steps, a release.
bool DragTitleBarOnDisplay(HWND window, int dx, int dy);
// A real key press and release with modifiers held: through the server's keyboard to the window
// that has the keyboard focus, or, with `to`, as a synthetic event another client sends to the
// X window of `to`'s top-level window.
bool PressKeyOnDisplay(UINT key, unsigned modifiers = 0, HWND to = nullptr);
// A PNG of the display's whole screen, as a person sees it, the pointer included.
bool SaveScreenPicture(const std::string& path);
// Whether the pointer shows the wait cursor (the server's watch) now.
bool WaitCursorOnDisplay();
// True when a person could reach the control: it and every window it sits in are visible and
// enabled.
bool Reachable(HWND control);

}  // namespace platform::ui::driver
