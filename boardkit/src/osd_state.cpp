// The on-screen display of a board channel as its raw preview draws it.
#include "osd_state.h"

#include <algorithm>

namespace boardkit {

// Entry 0 is never used for text colour, because OsdTextColour clamps every index into 1 to 40.
const std::uint32_t OsdPalette[41] = {
    0x000000,                                                                        // no colour
    0x040404, 0xA03002, 0x283400, 0x003305, 0x003466, 0x050067, 0x3531A0, 0x333333,  // 1-8
    0x750600, 0xFF6500, 0x7F8100, 0x177304, 0x008381, 0x0100FE, 0x656797, 0x868686,  // 9-16
    0xFA0300, 0xFE9900, 0x98CB00, 0x369869, 0x33CBCC, 0x3366FF, 0x81007F, 0x969696,  // 17-24
    0xFE00FE, 0xFECC00, 0xFFFF00, 0x00FF05, 0x00FFFD, 0x00CCFF, 0x993365, 0xC0C0C0,  // 25-32
    0xF69DCD, 0xFFC9A7, 0xFDFF9A, 0xCDFFD1, 0xC9FFFF, 0x99CFF1, 0xCD98FF, 0xFFFFFF,  // 33-40
};

std::uint32_t OsdTextColour(int index) {
    // Adds full alpha over the palette's RGB: index 0 or -3 gives 0xFF040404, and index 41 gives
    // 0xFFFFFFFF.
    return 0xFF000000u | OsdPalette[std::clamp(index, 1, 40)];
}

void OsdState::Reset() {
    m_bOsdConfigured = 0;
    m_bOsdEnabled = 0;
    m_bOsdTextShown = 0;
    m_bOsdClockShown = 0;
    std::fill(std::begin(m_szOsdText), std::end(m_szOsdText), WCHAR{0});
    m_nOsdTextLength = 0;
}

void OsdState::Switch(BOOL enable) {
    m_bOsdEnabled = enable;
    // Switching on shows both lines, even one that Configure left off; switching off hides both.
    m_bOsdTextShown = enable;
    m_bOsdClockShown = enable;
}

void OsdState::Configure(int colour, int boxMode, bool text_on, bool clock_on,
                         std::span<const BYTE> text, const int text_origin[2],
                         const int clock_origin[2]) {
    m_nOsdColour = colour;
    m_nOsdBoxMode = boxMode;
    m_bOsdTextShown = text_on;
    m_bOsdClockShown = clock_on;
    m_nOsdTextLength = text_on ? static_cast<int>(text.size()) : 0;
    // Clearing the whole buffer first means no units of a longer earlier text remain after the
    // copy.
    std::fill(std::begin(m_szOsdText), std::end(m_szOsdText), WCHAR{0});
    // Each byte widens to one UTF-16 unit. At most 49 are copied, so the last unit stays 0 as the
    // terminator.
    std::copy_n(text.begin(), std::min(text.size(), kTextUnits - 1), m_szOsdText);
    // Integer division truncates toward zero: a DSP x of 101 gives 50, and -3 gives -1.
    m_ptOsdClock[0] = clock_origin[0] / 2;
    m_ptOsdClock[1] = clock_origin[1] / 2;
    m_ptOsdText[0] = text_origin[0] / 2;
    m_ptOsdText[1] = text_origin[1] / 2;
    m_bOsdConfigured = 1;
}

}  // namespace boardkit
