// The clock text's expansion and the calendar of the daily date.
#include "osd_clock_text.h"

#include <cstdio>

#include "win32/clock.h"
#include "win32/strings.h"

namespace boardkit {

namespace {

// The tables as the board has always shown them ("Dem" included).
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dem"};
constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Six bytes per weekday, indexed by wDayOfWeek from 0. They are emitted as they stand and
// converted later with the ANSI code page.
constexpr unsigned char kWeekdayBig5[7][6] = {
    {0xAC, 0x50, 0xB4, 0xC1, 0xA4, 0xE9}, {0xAC, 0x50, 0xB4, 0xC1, 0xA4, 0x40},
    {0xAC, 0x50, 0xB4, 0xC1, 0xA4, 0x47}, {0xAC, 0x50, 0xB4, 0xC1, 0xA4, 0x54},
    {0xAC, 0x50, 0xB4, 0xC1, 0xA5, 0x7C}, {0xAC, 0x50, 0xB4, 0xC1, 0xA4, 0xAD},
    {0xAC, 0x50, 0xB4, 0xC1, 0xA4, 0xBB},
};

// Returns only the characters snprintf wrote. An encoding error (n not positive) gives an empty
// string.
std::string Printed(const char* format, int value) {
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The output of one code. Month and weekday outside their tables give nothing.
std::string CodeOutput(WORD code, const SYSTEMTIME& now) {
    switch (code) {
        case ZKV_OSD_YEAR4:
            return Printed("%d", now.wYear);
        case ZKV_OSD_YEAR2:
            // This is not zero-padded, so 2024 gives "24" but 2005 gives "5".
            return Printed("%d", now.wYear % 100);
        case ZKV_OSD_MONTH_NAME:
            if (now.wMonth < 1 || now.wMonth > 12) return {};
            return kMonthNames[now.wMonth - 1];
        case ZKV_OSD_MONTH:
            return Printed("%02d", now.wMonth);
        case ZKV_OSD_DAY:
            return Printed("%02d", now.wDay);
        case ZKV_OSD_WEEKDAY:
            if (now.wDayOfWeek > 6) return {};
            return kWeekdayNames[now.wDayOfWeek];
        case ZKV_OSD_WEEKDAY_BIG5:
            if (now.wDayOfWeek > 6) return {};
            return std::string(reinterpret_cast<const char*>(kWeekdayBig5[now.wDayOfWeek]), 6);
        case ZKV_OSD_HOUR:
            return Printed("%02d", now.wHour);
        case ZKV_OSD_HOUR12:
            // Hours 0 through 12 print as AM, so midnight is "AM00" and noon "AM12", while 13
            // gives "PM01".
            if (now.wHour <= 12) return Printed("AM%02d", now.wHour);
            return Printed("PM%02d", now.wHour - 12);
        case ZKV_OSD_MINUTE:
            return Printed("%02d", now.wMinute);
        case ZKV_OSD_SECOND:
            return Printed("%02d", now.wSecond);
        default:
            break;
    }
    // Any other code is literal text: both bytes, high first, when neither is zero, or else the
    // low byte alone. So 0x0041 gives "A", and a code with a zero low byte gives one 0 byte, which
    // ends the text at the conversion in BuildOsdClockText.
    const char low = static_cast<char>(LOBYTE(code));
    const char high = static_cast<char>(HIBYTE(code));
    if (low != 0 && high != 0) return std::string{high, low};  // a double-byte character
    return std::string(1, low);
}

}  // namespace

std::string ExpandOsdClockCodes(std::span<const WORD> line, const SYSTEMTIME& now) {
    std::string text;
    constexpr std::size_t kMaxText = kOsdClockTextBytes - 1;
    // Codes start at index 2, since the first two words are not text. A 0 word or the end of the
    // span stops the expansion.
    for (std::size_t i = 2; i < line.size() && line[i] != 0; ++i) {
        const std::string piece = CodeOutput(line[i], now);
        // A piece that would pass the limit ends the expansion without being cut. This keeps the
        // text below kOsdClockTextBytes so the terminator fits.
        if (text.size() + piece.size() > kMaxText) break;
        text += piece;
    }
    return text;
}

bool BuildOsdClockText(std::span<const WORD> line, const SYSTEMTIME& now, std::span<WCHAR> text) {
    // The line needs at least one code word after the two leading words, and a non-zero first
    // word.
    if (line.size() < 3 || line[0] == 0 || text.size() < kOsdClockTextUnits) return false;
    const std::string bytes = ExpandOsdClockCodes(line, now);
    // The conversion takes the bytes up to their first 0, with that terminator.
    const int units = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, text.data(),
                                          static_cast<int>(text.size()));
    // A failed conversion still returns true, with an empty text.
    if (units <= 0) text[0] = 0;
    return true;
}

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool IsLastDayOfMonth(int year, int month, int day) {
    switch (day) {
        case 31:
            return true;
        case 30:
            // Thirty is the last day in even months up to July and in odd months after it. So 6
            // and 9 give true, while 7 and 8 give false.
            return month <= 7 ? month % 2 == 0 : month % 2 == 1;
        case 29:
            return month == 2;
        case 28:
            // 2100 is not a leap year (divisible by 100 but not 400), so its 28 February is the
            // last day, whereas 2000 is a leap year.
            return month == 2 && !IsLeapYear(year);
        default:
            return false;
    }
}

CalendarDate TomorrowDate(const CalendarDate& today) {
    // 31 December 2024 becomes 1 January 2025, and 28 February 2024 becomes 29 February.
    if (!IsLastDayOfMonth(today.year, today.month, today.day))
        return {today.year, today.month, today.day + 1};
    if (today.month == 12) return {today.year + 1, 1, 1};
    return {today.year, today.month + 1, 1};
}

CalendarDate TomorrowDate() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // This reads the local clock, not UTC.
    return TomorrowDate(CalendarDate{now.wYear, now.wMonth, now.wDay});
}

// Packs the date in BCD with the year in bits 16 to 31, the month in bits 8 to 15 and the day in
// bits 0 to 7. For example, 2024-03-09 gives 0x20240309. A negative value packs as 0, and digits
// beyond the count are dropped, so year 12345 packs as 2345.
DWORD BcdDateWord(const CalendarDate& date) {
    const auto bcd = [](int signed_value, int digits) {
        unsigned value = signed_value < 0 ? 0u : static_cast<unsigned>(signed_value);
        DWORD word = 0;
        for (int i = 0; i < digits; ++i, value /= 10)
            word |= static_cast<DWORD>(value % 10) << (4 * i);
        return word;
    };
    return bcd(date.year, 4) << 16 | bcd(date.month, 2) << 8 | bcd(date.day, 2);
}

}  // namespace boardkit
