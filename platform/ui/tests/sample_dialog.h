// A dialog template with one control of every kind, for the dialog layer's tests, and a
// recorder of the WM_COMMAND notifications its controls send.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/dialog_template.h"
#include "ui/user.h"

namespace ui_test {

using platform::ui::DialogTemplate;

enum : int {
    kAlpha = 101,  // radio group 1
    kBeta = 102,
    kGamma = 103,  // radio group 2
    kDelta = 104,
    kCheck = 110,
    kOther = 111,
    kGo = 120,  // default push button
    kStop = 121,
    kLabel = 130,
    kValue = 131,   // read-only edit
    kLevels = 140,  // sorted combo
    kBoards = 141,  // unsorted combo
    kHidden = 150,
};

inline const DialogTemplate& SampleTemplate() {
    using namespace platform::ui;
    static const DialogTemplate sample = [] {
        DialogTemplate t;
        t.resource_id = 900;
        t.caption = u"Sample";
        t.cx = 220;
        t.cy = 150;
        t.controls = {
            AutoRadioButton(u"Alpha", kAlpha, 14, 16, 40, 10, WS_GROUP),
            AutoRadioButton(u"Beta", kBeta, 60, 16, 40, 10),
            AutoRadioButton(u"Gamma", kGamma, 14, 30, 40, 10, WS_GROUP),
            AutoRadioButton(u"Delta", kDelta, 60, 30, 40, 10),
            AutoCheckBox(u"&Check", kCheck, 14, 46, 50, 10, WS_GROUP | WS_TABSTOP),
            AutoCheckBox(u"Other", kOther, 66, 46, 40, 10),
            GroupBox(u"Choices", IDC_STATIC, 7, 4, 110, 58),
            DefPushButton(u"&Go", kGo, 140, 10, 50, 14),
            PushButton(u"&Stop", kStop, 140, 28, 50, 14),
            LText(u"Number", kLabel, 14, 72, 40, 8),
            EditText(kValue, 60, 70, 40, 14, WS_BORDER | ES_READONLY),
            ComboBox(kLevels, 14, 92, 50, 40, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
            ComboBox(kBoards, 80, 92, 50, 60, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP),
        };
        ControlTemplate hidden = EditText(kHidden, 140, 92, 40, 14);
        hidden.hidden = true;
        t.controls.push_back(hidden);
        return t;
    }();
    return sample;
}

// Keeps the WM_COMMAND (id, code) pairs a dialog receives; a dialog procedure's hand.
struct Commands {
    static inline thread_local std::vector<std::pair<int, int>> seen;
    static INT_PTR Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
        if (message == WM_COMMAND) {
            seen.emplace_back(LOWORD(wparam), static_cast<int>(HIWORD(wparam)));
            if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)
                EndDialog(dialog, LOWORD(wparam));
            return TRUE;
        }
        return message == WM_INITDIALOG;
    }
};

inline std::string PngPath(const std::string& name) {
    return std::string(ZKV_UI_PNG_DIR) + "/" + name;
}

}  // namespace ui_test
