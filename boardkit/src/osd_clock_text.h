// The on-screen clock text and the calendar of the daily date: pure functions over a clock line
// and a time. The board's clock APC expands its stored line with BuildOsdClockText once a
// second on its primary thread; the daily timer sends BcdDateWord(TomorrowDate()). Nothing here
// keeps state, so any thread may call these functions.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "win32/types.h"
#include "zkv/boardkit.h"

namespace boardkit {

// Clock codes of a clock line (zkv/boardkit.h's, ZKV_OSD_YEAR4 to ZKV_OSD_SECOND); any other
// code is a plain character.
using ::ZKV_OSD_CLOCK;

// A stored clock line: u16 x, u16 y, codes, a 0 code; 125 elements in the board object.
inline constexpr std::size_t kOsdClockFormatElements = 125;
// The board's clock text in UTF-16 units, terminator included.
inline constexpr std::size_t kOsdClockTextUnits = 125;
// The expanded text's bytes, terminator included: at most 123 bytes of text.
inline constexpr std::size_t kOsdClockTextBytes = 124;

// The code-page bytes of a clock line's codes: from the third element up to the first 0 code or
// the end of `line`, each code's output in turn. A code whose output would take the text past
// 123 bytes ends the text there: the codes before it stay whole, it and the rest are left out.
// A plain code whose low byte is 0 yields a 0 byte, which ends the text once it is converted.
std::string ExpandOsdClockCodes(std::span<const WORD> line, const SYSTEMTIME& now);

// Rebuilds `text` from the clock line at the time `now`: the expanded bytes up to their first 0,
// converted from the ANSI code page to UTF-16 and terminated. When the line's x (its first
// element) is 0, or the line has no codes element at all, no clock line is stored: returns
// false and leaves `text` as it was. `text` must hold at least kOsdClockTextUnits units.
bool BuildOsdClockText(std::span<const WORD> line, const SYSTEMTIME& now, std::span<WCHAR> text);

struct CalendarDate {
    int year;
    int month;  // 1 to 12
    int day;    // 1 to 31
    friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

bool IsLeapYear(int year);
// For real dates: whether `day` is the last day of `month` in `year`.
bool IsLastDayOfMonth(int year, int month, int day);
// The calendar date following `today` (a real date).
CalendarDate TomorrowDate(const CalendarDate& today);
// The calendar date following today's local date (GetLocalTime).
CalendarDate TomorrowDate();
// The date as eight BCD digits: the year's four in bits 31 to 16, the month's two in bits 15 to
// 8, the day's two in bits 7 to 0 (9 March 2010 gives 0x20100309). Years 0 to 9999.
DWORD BcdDateWord(const CalendarDate& date);

}  // namespace boardkit
