// Dialog templates as a table: the dialog's caption, size in dialog units, style and font, and
// its controls in template order (the order that decides tab order and which control is on top).
// A template builds a real dialog window with one child window per control; dialog units become
// pixels through the base units of the template's font (the dialog faces, "MS Shell Dlg",
// "Tahoma" and their kin, are drawn with Carlito, whose metrics match theirs: 6 x 13 base units
// at 8 points).
#pragma once

#include <string>
#include <vector>

#include "ui/user.h"

namespace platform::ui {

struct ControlTemplate {
    std::u16string window_class;  // u"Button", u"Static", u"Edit", u"ComboBox"
    std::u16string text;
    int id = IDC_STATIC;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    DWORD style = 0;                   // WS_CHILD | WS_VISIBLE are implied unless stated below
    DWORD ex_style = 0;
    bool hidden = false;  // created without WS_VISIBLE
};

struct DialogTemplate {
    int resource_id = 0;
    std::u16string caption;
    int cx = 0, cy = 0;  // dialog units; the client area
    // DS_MODALFRAME gives the window WS_EX_DLGMODALFRAME, as it does on the platform.
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    DWORD ex_style = 0;
    std::u16string font_name = u"MS Shell Dlg";
    int point_size = 8;
    std::vector<ControlTemplate> controls;
};

// Builders in the shape of a resource script's lines.
ControlTemplate PushButton(std::u16string text, int id, int x, int y, int cx, int cy,
                           DWORD style = WS_TABSTOP);
ControlTemplate DefPushButton(std::u16string text, int id, int x, int y, int cx, int cy,
                              DWORD style = WS_TABSTOP);
ControlTemplate AutoRadioButton(std::u16string text, int id, int x, int y, int cx, int cy,
                                DWORD style = 0);
ControlTemplate AutoCheckBox(std::u16string text, int id, int x, int y, int cx, int cy,
                             DWORD style = WS_TABSTOP);
ControlTemplate GroupBox(std::u16string text, int id, int x, int y, int cx, int cy);
ControlTemplate LText(std::u16string text, int id, int x, int y, int cx, int cy, DWORD style = 0);
ControlTemplate Icon(int icon, int id, int x, int y);
ControlTemplate EditText(int id, int x, int y, int cx, int cy,
                         DWORD style = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL);
ControlTemplate ComboBox(int id, int x, int y, int cx, int cy,
                         DWORD style = CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP);

// The base units of a template's font in pixels: cx the average character width, cy the
// character height.
SIZE DialogBaseUnits(const DialogTemplate& dialog);

// Creates the dialog window (hidden until the end unless the template style has WS_VISIBLE), its
// controls in template order, gives them the template's font, then sends WM_INITDIALOG (lParam
// `init`) through `procedure` (may be null). `owner` owns a top-level dialog. A dialog that its
// initialisation did not move is centred over its owner when the owner is visible, else on the
// screen. Null when a window cannot be created or the dialog ends its creation by destroying
// itself.
HWND CreateDialogFromTemplate(const DialogTemplate& dialog, HWND owner, DLGPROC procedure,
                              LPARAM init);
// The modal form: the owner is disabled while the dialog runs its message loop until EndDialog;
// then the dialog is destroyed and the owner enabled. The EndDialog result, or -1.
INT_PTR DialogBoxFromTemplate(const DialogTemplate& dialog, HWND owner, DLGPROC procedure,
                              LPARAM init);

}  // namespace platform::ui
