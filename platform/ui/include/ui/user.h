// The user-interface calls of windows and dialogs: showing, enabling, activation, focus and
// mouse capture, the controls' messages and notifications (buttons, static text, edits, combo
// boxes), the dialog item calls, the system menu, and the cosmetic calls (icons, cursors, common
// controls) that do little here. Visibility and enabling are the WS_VISIBLE and WS_DISABLED
// styles; a window counts as visible when it and every window it sits in are.
#pragma once

#include "ui/gdi.h"
#include "win32/window.h"

#define MAKEINTRESOURCEW(i) reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i)))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define MAKEWPARAM(l, h) static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h)))
#define MAKELPARAM(l, h) static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h)))
#define GET_X_LPARAM(lp) static_cast<int>(static_cast<SHORT>(LOWORD(lp)))
#define GET_Y_LPARAM(lp) static_cast<int>(static_cast<SHORT>(HIWORD(lp)))

// Messages.
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_ERASEBKGND 0x0014u
#define WM_SHOWWINDOW 0x0018u
#define WM_SETCURSOR 0x0020u
#define WM_SETFONT 0x0030u
#define WM_GETFONT 0x0031u
#define WM_QUERYDRAGICON 0x0037u
#define WM_GETDLGCODE 0x0087u
#define WM_SETICON 0x0080u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_SYSCHAR 0x0106u
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_MOUSEWHEEL 0x020Au
#define WM_MOVING 0x0216u
#define WM_CAPTURECHANGED 0x0215u
#define WM_CTLCOLORSTATIC 0x0138u

#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u
#define WHEEL_DELTA 120

// System commands (WM_SYSCOMMAND wParam, low four bits masked off).
#define SC_CLOSE 0xF060u
#define SC_MINIMIZE 0xF020u
#define SC_RESTORE 0xF120u
#define SC_MOUSEMENU 0xF090u  // the system-menu button: the default handling opens the menu
#define SC_KEYMENU 0xF100u    // Alt+Space (lParam ' '): the same

// Virtual keys.
#define VK_BACK 0x08u
#define VK_TAB 0x09u
#define VK_RETURN 0x0Du
#define VK_SHIFT 0x10u
#define VK_CONTROL 0x11u
#define VK_MENU 0x12u
#define VK_ESCAPE 0x1Bu
#define VK_SPACE 0x20u
#define VK_PRIOR 0x21u
#define VK_NEXT 0x22u
#define VK_END 0x23u
#define VK_HOME 0x24u
#define VK_LEFT 0x25u
#define VK_UP 0x26u
#define VK_RIGHT 0x27u
#define VK_DOWN 0x28u
#define VK_F1 0x70u
#define VK_F4 0x73u

// Dialog results and standard ids.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDC_STATIC (-1)

// ShowWindow.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9

// Buttons: styles, messages, states and notifications.
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_CHECKBOX 0x0002u
#define BS_AUTOCHECKBOX 0x0003u
#define BS_RADIOBUTTON 0x0004u
#define BS_3STATE 0x0005u
#define BS_AUTO3STATE 0x0006u
#define BS_GROUPBOX 0x0007u
#define BS_AUTORADIOBUTTON 0x0009u
#define BS_TYPEMASK 0x000Fu
#define BS_LEFTTEXT 0x0020u
#define BS_NOTIFY 0x4000u
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_GETSTATE 0x00F2u
#define BM_SETSTATE 0x00F3u
#define BM_SETSTYLE 0x00F4u
#define BM_CLICK 0x00F5u
#define BST_UNCHECKED 0x0000u
#define BST_CHECKED 0x0001u
#define BST_INDETERMINATE 0x0002u
#define BST_PUSHED 0x0004u
#define BST_FOCUS 0x0008u
#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5

// Static text: SS_LEFT wraps at spaces when the control is more than one line high.
#define SS_LEFT 0x0000u
#define SS_CENTER 0x0001u
#define SS_RIGHT 0x0002u
#define SS_ICON 0x0003u
#define SS_LEFTNOWORDWRAP 0x000Cu
#define SS_TYPEMASK 0x001Fu
#define SS_NOPREFIX 0x0080u
#define STM_SETICON 0x0170u

// Edit controls. Text is shown, never typed into: keys reach an edit control, which ignores
// them.
#define ES_LEFT 0x0000u
#define ES_CENTER 0x0001u
#define ES_RIGHT 0x0002u
#define ES_MULTILINE 0x0004u
#define ES_AUTOHSCROLL 0x0080u
#define ES_READONLY 0x0800u
#define EM_SETREADONLY 0x00CFu

// Combo boxes: the window is as high as its selection field; the height a template gives is
// the field and its dropped list together. The dropped list shows up to 30 items.
#define CBS_SIMPLE 0x0001u
#define CBS_DROPDOWN 0x0002u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_AUTOHSCROLL 0x0040u
#define CBS_SORT 0x0100u
#define CBS_HASSTRINGS 0x0200u
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143u
#define CB_DELETESTRING 0x0144u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_INSERTSTRING 0x014Au
#define CB_RESETCONTENT 0x014Bu
#define CB_FINDSTRINGEXACT 0x0158u
#define CB_SETCURSEL 0x014Eu
#define CB_SHOWDROPDOWN 0x014Fu
#define CB_GETITEMDATA 0x0150u
#define CB_SETITEMDATA 0x0151u
#define CB_GETDROPPEDSTATE 0x0157u
#define CBN_SELCHANGE 1
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

// Dialog styles and messages.
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_CENTER 0x0800u
#define DS_SHELLFONT 0x0048u
#define DM_GETDEFID (WM_USER + 0)
#define DC_HASDEFID 0x534B
#define DLGC_WANTARROWS 0x0001
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// TRUE when it was visible before. Showing a top-level window activates it (SW_SHOWNA and
// SW_SHOWNOACTIVATE excepted); hiding or destroying the active one activates its owner.
BOOL ShowWindow(HWND window, int command);
// TRUE when the window and every window it sits in have WS_VISIBLE.
BOOL IsWindowVisible(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);  // TRUE when it was disabled before
// The window's own WS_DISABLED; a child of a disabled window gets no input all the same.
BOOL IsWindowEnabled(HWND window);
BOOL IsIconic(HWND window);
HWND GetAncestor(HWND window, UINT flags);
#define GA_PARENT 1u
#define GA_ROOT 2u
#define GA_ROOTOWNER 3u

// Focus is kept per top-level window; WM_KILLFOCUS and WM_SETFOCUS go to the windows involved.
// Focusing a control of a visible top-level window activates that window.
HWND SetFocus(HWND window);
HWND GetFocus();  // the focus of the calling thread's active top-level window
// The top-level window the calling thread last activated or gave the focus in, while it is
// visible.
HWND GetActiveWindow();
// The top-level window of the process that has the keyboard: keys from the display go to its
// focus, whichever of the process's windows they come to.
HWND GetForegroundWindow();
// The state of Shift, Control and Alt as the display last saw them (negative while held).
SHORT GetKeyState(int key);
// Mouse capture: while set, the display sends every mouse message to this window.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

// Dialog items: the child of `dialog` with that id (ids are per dialog).
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
// Checks `check` and unchecks every other button of first..last.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL EndDialog(HWND dialog, INT_PTR result);
// Dialog units of `dialog` in place to pixels.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// The dialog keys of the dialog `dialog` holds (Tab, Enter, Esc, Space, arrows in a radio group,
// mnemonics); TRUE when `msg` was one of them and has been handled.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);

// Cosmetic calls: icons and cursors exist as handles; of the icons, only the four stock icons of
// message boxes (LoadIconW(NULL, IDI_...)) are drawn, by a static control of style SS_ICON, and
// a window given an icon (WM_SETICON) shows a system-menu button in its title bar even with a
// modal frame.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_HAND MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEW(32515)
#define IDI_ASTERISK MAKEINTRESOURCEW(32516)
#define IDI_ERROR IDI_HAND
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_INFORMATION IDI_ASTERISK
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
int GetSystemMetrics(int index);
// The system menu of a window with WS_SYSMENU: the table of the items the application appends,
// which the menu shows after the platform's own Close item (not in the table). The menu opens
// from the title bar's system-menu button, a right click on the title bar and Alt+Space
// (WM_SYSCOMMAND SC_MOUSEMENU or SC_KEYMENU, whose default handling opens it); choosing an item
// posts WM_SYSCOMMAND with its id.
HMENU GetSystemMenu(HWND window, BOOL revert);
#define MF_STRING 0x0000u
#define MF_SEPARATOR 0x0800u
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
#define ICC_WIN95_CLASSES 0x000000FFu
// TRUE for a record of the right size; the controls need no registration here.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

#define SendDlgItemMessage SendDlgItemMessageW
#define SetDlgItemText SetDlgItemTextW
#define LoadIcon LoadIconW
#define LoadCursor LoadCursorW
#define AppendMenu AppendMenuW
#define IsDialogMessage IsDialogMessageW
