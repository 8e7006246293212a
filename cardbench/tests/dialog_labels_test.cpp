// The demo's dialog templates as the dialog layer lays them out: every label of the main dialog,
// the GPIO dialog and the About box, static text and buttons alike, fits its control whole.
#include <gtest/gtest.h>

#include <string>

#include "resources.h"
#include "ui/dialog_driver.h"
#include "ui/gdi.h"
#include "win32/strings.h"

namespace cardbench_test {
namespace {

using platform::ui::DialogTemplate;

// The text a control shows: its '&' marks gone ("&&" is one '&').
std::u16string WithoutMarks(const std::u16string& text) {
    std::u16string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        shown.push_back(text[i]);
    }
    return shown;
}

// Static text and buttons have labels (a static icon's text names its picture).
bool Labelled(HWND window) {
    const LRESULT code = SendMessageW(window, WM_GETDLGCODE, 0, 0);
    const bool icon = (GetWindowLongPtrW(window, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
    return (code & DLGC_BUTTON) || ((code & DLGC_STATIC) && !icon);
}

TEST(DialogLabels, EveryLabelOfTheDemosDialogsFitsItsControl) {
    struct Dialog {
        const char* name;
        const DialogTemplate& layout;
    };
    const Dialog dialogs[] = {
        {"main dialog", cardbench::MainDialogTemplate()},
        {"GPIO dialog", cardbench::GpioDialogTemplate()},
        {"About box", cardbench::AboutDialogTemplate()},
    };
    for (const Dialog& d : dialogs) {
        SCOPED_TRACE(d.name);
        const HWND dialog = platform::ui::CreateDialogFromTemplate(d.layout, nullptr, nullptr, 0);
        ASSERT_NE(dialog, nullptr);
        int labels = 0;
        for (HWND control = GetWindow(dialog, GW_CHILD); control;
             control = GetWindow(control, GW_HWNDNEXT)) {
            WCHAR text[256];
            GetWindowTextW(control, text, 256);
            const std::u16string label = WithoutMarks(text);
            if (label.empty() || !Labelled(control)) continue;
            SCOPED_TRACE(platform::Utf16ToUtf8(label.c_str()));
            ++labels;
            const RECT area = platform::ui::driver::LabelArea(control);
            HDC dc = GetDC(control);
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
            SIZE extent{};
            ASSERT_TRUE(
                GetTextExtentPointW(dc, label.c_str(), static_cast<int>(label.size()), &extent));
            ReleaseDC(control, dc);
            EXPECT_LE(extent.cx, area.right - area.left);
            EXPECT_LE(extent.cy, area.bottom - area.top);
        }
        EXPECT_GE(labels, 2);
        DestroyWindow(dialog);
    }
}

}  // namespace
}  // namespace cardbench_test
