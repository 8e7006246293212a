// The demo program's resource numbers: dialog templates, strings, the icon, and the controls of
// the main dialog (template 102) and of the GPIO dialog (template 129).
#pragma once

namespace cardbench {

enum : int {
    IDD_ABOUTBOX = 100,
    IDS_ABOUTBOX = 101,
    IDD_CARDBENCH_DIALOG = 102,
    IDR_MAINFRAME = 128,
    IDD_GPIO = 129,
    IDD_SETTING = 131,  // a template no code uses
    IDM_ABOUTBOX = 0x0010,
};

// Template 102.
enum : int {
    IDC_PLAY = 1000,
    IDC_PREVIEW_CAPTURE = 1001,
    IDC_STOP = 1003,
    IDC_PLAY_FILE = 1008,
    IDC_PAL = 1009,
    IDC_NTSC = 1010,
    IDC_OSD = 1011,
    IDC_MASK = 1012,
    IDC_MOTION_DETECT = 1013,
    IDC_LIVE_AUDIO = 1014,
    IDC_PREVIEW = 1015,
    IDC_CAPTURE = 1016,
    IDC_LIVE = 1017,
    IDC_H264 = 1018,
    IDC_TEST_GPIO = 1053,
    IDC_VIDEO = 1054,
};

// Template 129: port k's controls are In 1019 + 4k, Out 1020 + 4k, value 1021 + 4k and level
// list 1052 + k.
enum : int {
    IDC_BOARD_LIST = 1018,
    IDC_PORT_IN = 1019,
    IDC_PORT_OUT = 1020,
    IDC_PORT_VALUE = 1021,
    IDC_APPLY = 1051,
    IDC_PORT_LEVEL = 1052,
};
constexpr int kPorts = 8;

}  // namespace cardbench
