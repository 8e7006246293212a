// The on-screen display of a board channel as its raw preview draws it over the picture (the DSP
// draws its own into the encoded stream): the static text line and where it goes, whether the
// text and the board's clock line are shown, their colour index and whether a box goes behind
// each line. ZKV_SetOsd switches it (Switch), ZKV_SetOsdDisplayMode sets it up (Configure), a
// channel's reset forgets the switch and the text. Plain values; the channel owns one and holds
// its preview lock around every change while a preview may draw, and the drawing reads it under
// that lock. Also the OSD palette, which any thread may read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "win32/types.h"

namespace boardkit {

// OSD colours by colour index 1 to 40 as 0xRRGGBB; entry 0 is no colour.
extern const std::uint32_t OsdPalette[41];
// The ARGB text colour of a colour index; an index outside 1 to 40 is taken as the nearest one.
std::uint32_t OsdTextColour(int index);

struct OsdState {
    static constexpr std::size_t kTextUnits = 50;

    // The static text as drawn on the preview, and its length while it is shown (else 0).
    WCHAR m_szOsdText[kTextUnits] = {};
    int m_nOsdTextLength = 0;
    int m_bOsdEnabled = 0;     // switched on by ZKV_SetOsd
    int m_bOsdTextShown = 0;   // static text line present
    int m_bOsdClockShown = 0;  // clock line present
    int m_bOsdConfigured = 0;  // ZKV_SetOsdDisplayMode succeeded since the last reset
    // Origins (x, y) on the preview, half the DSP's coordinates; a reset keeps them.
    int m_ptOsdClock[2] = {0, 0};
    int m_ptOsdText[2] = {0, 0};
    // Colour index (1 to 40 once set) and box mode (0 draws a box behind each line): set only by
    // construction and Configure.
    int m_nOsdColour = 0;
    int m_nOsdBoxMode = 0;

    // The channel's reset: switched off, not configured, no line shown, no text. The colour, the
    // box mode and the origins stay.
    void Reset();
    // The board took ZKV_SetOsd: on or off, with both lines.
    void Switch(BOOL enable);
    // The board took ZKV_SetOsdDisplayMode: the colour and box mode, which lines are present,
    // the static text (at most kTextUnits - 1 codes, one unit each) and the two origins in the
    // DSP's coordinates.
    void Configure(int colour, int boxMode, bool text_on, bool clock_on, std::span<const BYTE> text,
                   const int text_origin[2], const int clock_origin[2]);
    // Whether the preview draws it: switched on and configured.
    bool Drawn() const { return m_bOsdEnabled && m_bOsdConfigured; }
};

}  // namespace boardkit
