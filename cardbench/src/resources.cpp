// The templates as the program's resource script lays them out, in dialog units.
#include "resources.h"

#include "resource.h"

namespace cardbench {

using namespace platform::ui;

const DialogTemplate& MainDialogTemplate() {
    // Built once by the lambda on the first call; the function-local static is initialized
    // thread-safely and the returned reference stays valid for the program's life.
    static const DialogTemplate dialog = [] {
        DialogTemplate t;
        t.resource_id = IDD_CARDBENCH_DIALOG;
        t.caption = u"cardbench";
        // Width and height in dialog units, which scale with the 8-point Tahoma font set below.
        t.cx = 494;
        t.cy = 419;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME;
        t.ex_style = WS_EX_APPWINDOW;
        t.font_name = u"Tahoma";
        t.point_size = 8;
        // Template order is also the tab order among WS_TABSTOP controls; each WS_GROUP passed
        // starts a new group, so PAL and NTSC, Preview Capture and Play File, and Live and H264
        // each form a pair of auto radio buttons that exclude each other.
        t.controls = {
            AutoRadioButton(u"PAL", IDC_PAL, 13, 344, 28, 10, WS_GROUP | WS_TABSTOP),
            AutoRadioButton(u"NTSC", IDC_NTSC, 46, 344, 33, 10),
            AutoRadioButton(u"Preview Capture", IDC_PREVIEW_CAPTURE, 91, 344, 62, 10,
                            WS_GROUP | WS_TABSTOP),
            AutoRadioButton(u"Play File", IDC_PLAY_FILE, 91, 393, 42, 10),
            AutoCheckBox(u"Preview", IDC_PREVIEW, 99, 356, 41, 10),
            AutoCheckBox(u"Capture", IDC_CAPTURE, 142, 356, 42, 10),
            AutoRadioButton(u"Live", IDC_LIVE, 99, 375, 29, 10, WS_GROUP | WS_TABSTOP),
            AutoRadioButton(u"H264", IDC_H264, 142, 375, 33, 10),
            DefPushButton(u"&Play", IDC_PLAY, 19, 372, 50, 14),
            PushButton(u"&Stop", IDC_STOP, 19, 389, 50, 14),
            AutoCheckBox(u"OSD", IDC_OSD, 199, 347, 30, 10),
            AutoCheckBox(u"Mask", IDC_MASK, 199, 361, 32, 10),
            AutoCheckBox(u"MotionDetect", IDC_MOTION_DETECT, 199, 375, 59, 10),
            AutoCheckBox(u"Live Audio", IDC_LIVE_AUDIO, 199, 389, 49, 10),
            GroupBox(u"Select Test Mode", IDC_STATIC, 86, 331, 97, 76),
            GroupBox(u"Operate", IDC_STATIC, 8, 360, 71, 47),
            GroupBox(u"Video Standard", IDC_STATIC, 8, 331, 72, 26),
            GroupBox(u"Setting", IDC_STATIC, 190, 332, 73, 75),
            GroupBox(u"PreviewMode", IDC_STATIC, 93, 366, 85, 23),
            PushButton(u"Test GPIO", IDC_TEST_GPIO, 428, 389, 50, 14),
            EditText(IDC_VIDEO, 7, 7, 480, 320, WS_BORDER | ES_AUTOHSCROLL | WS_DISABLED),
        };
        return t;
    }();
    return dialog;
}

const DialogTemplate& AboutDialogTemplate() {
    static const DialogTemplate dialog = [] {
        DialogTemplate t;
        t.resource_id = IDD_ABOUTBOX;
        t.caption = u"About cardbench";
        t.cx = 235;
        t.cy = 55;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        t.font_name = u"MS Shell Dlg";
        t.point_size = 8;
        t.controls = {
            Icon(IDR_MAINFRAME, IDC_STATIC, 11, 17),
            LText(u"cardbench Version 1.0", IDC_STATIC, 40, 10, 119, 8, SS_NOPREFIX),
            DefPushButton(u"OK", IDOK, 178, 7, 50, 16, WS_GROUP | WS_TABSTOP),
        };
        return t;
    }();
    return dialog;
}

const DialogTemplate& GpioDialogTemplate() {
    static const DialogTemplate dialog = [] {
        DialogTemplate t;
        t.resource_id = IDD_GPIO;
        t.caption = u"GPIO Setting";
        t.cx = 327;
        t.cy = 166;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;  // not visible
        t.font_name = u"MS Shell Dlg";
        t.point_size = 8;
        t.controls = {
            LText(u"Board Number", IDC_STATIC, 19, 16, 46, 8),
            ComboBox(IDC_BOARD_LIST, 70, 14, 48, 30, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP),
        };
        // Positions, in dialog units, of one port's In and Out buttons, value box and level list.
        struct Place {
            int in_x, in_y, out_x, out_y, value_x, value_y, level_x, level_y;
        };
        // Indexed by port: ports 0 to 3 sit in the upper row, 4 to 7 in the lower, each column
        // lining up with box_x.
        const Place places[kPorts] = {
            {25, 48, 25, 65, 52, 46, 52, 63},       {101, 48, 101, 65, 128, 46, 127, 63},
            {177, 48, 177, 65, 204, 46, 202, 63},   {252, 48, 252, 65, 279, 46, 279, 63},
            {25, 97, 25, 114, 52, 95, 52, 111},     {101, 97, 101, 114, 128, 95, 127, 111},
            {177, 97, 177, 114, 204, 95, 202, 111}, {252, 97, 252, 114, 279, 95, 279, 111},
        };
        const int box_x[4] = {19, 95, 171, 246};
        // Example for k = 5: column 5 % 4 = 1, so the box sits at x 95 and y 85 (lower row) with
        // caption Port6, and the ids are In 1039, Out 1040, value 1041, level list 1057.
        for (int k = 0; k < kPorts; ++k) {
            const Place& p = places[k];
            std::u16string name = u"Port";
            // For k from 0 to 7, u'1' + k gives the digits 1 to 8.
            name.push_back(static_cast<char16_t>(u'1' + k));
            t.controls.push_back(GroupBox(name, IDC_STATIC, box_x[k % 4], k < 4 ? 36 : 85, 64, 44));
            // WS_GROUP on each port's In button starts a new radio group, so In and Out exclude
            // each other within one port only. The highest id, port 7's value 1049, stays below
            // Apply's 1051.
            t.controls.push_back(AutoRadioButton(u"In", IDC_PORT_IN + 4 * k, p.in_x, p.in_y, 23, 10,
                                                 WS_GROUP | WS_TABSTOP));
            t.controls.push_back(
                AutoRadioButton(u"Out", IDC_PORT_OUT + 4 * k, p.out_x, p.out_y, 28, 10));
            t.controls.push_back(EditText(IDC_PORT_VALUE + 4 * k, p.value_x, p.value_y, 27, 14,
                                          WS_BORDER | ES_READONLY | ES_AUTOHSCROLL));
            t.controls.push_back(ComboBox(IDC_PORT_LEVEL + k, p.level_x, p.level_y, 27, 30,
                                          CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP));
        }
        // Added after the loop, so Apply comes last in the tab order.
        t.controls.push_back(PushButton(u"&Apply", IDC_APPLY, 259, 137, 50, 14));
        return t;
    }();
    return dialog;
}

std::u16string LoadResourceString(int id) {
    return id == IDS_ABOUTBOX ? u"&About cardbench..." : u"";
}

}  // namespace cardbench
