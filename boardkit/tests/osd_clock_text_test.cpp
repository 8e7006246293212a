// The clock text over a table of clock lines and times, and the calendar of the daily date.
#include "osd_clock_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/strings.h"

namespace boardkit {
namespace {

SYSTEMTIME At(int year, int month, int day, int weekday, int hour, int minute, int second) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wDayOfWeek = static_cast<WORD>(weekday);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    return t;
}

// A clock line at (40, 20) with the given codes and its terminating 0.
std::vector<WORD> Line(std::initializer_list<WORD> codes) {
    std::vector<WORD> line = {40, 20};
    line.insert(line.end(), codes);
    line.push_back(0);
    return line;
}

struct ExpandCase {
    const char* what;
    std::vector<WORD> line;
    SYSTEMTIME now;
    std::string bytes;
};

TEST(OsdClockText, ExpandsCodesAsTheBoardShowsThem) {
    const SYSTEMTIME jan5 = At(2010, 1, 5, 2, 8, 3, 9);
    const ExpandCase cases[] = {
        {"full date and time",
         Line({ZKV_OSD_YEAR4, '-', ZKV_OSD_MONTH, '-', ZKV_OSD_DAY, ' ', ZKV_OSD_HOUR, ':',
               ZKV_OSD_MINUTE, ':', ZKV_OSD_SECOND}),
         jan5, "2010-01-05 08:03:09"},
        {"two-digit year without leading zero", Line({ZKV_OSD_YEAR2}), At(2009, 3, 1, 0, 0, 0, 0),
         "9"},
        {"two-digit year 10", Line({ZKV_OSD_YEAR2}), jan5, "10"},
        {"December's name", Line({ZKV_OSD_MONTH_NAME}), At(2010, 12, 24, 5, 0, 0, 0), "Dem"},
        {"January's name", Line({ZKV_OSD_MONTH_NAME, ' ', ZKV_OSD_DAY}), jan5, "Jan 05"},
        {"Sunday", Line({ZKV_OSD_WEEKDAY}), At(2010, 1, 3, 0, 0, 0, 0), "Sun"},
        {"Saturday", Line({ZKV_OSD_WEEKDAY}), At(2010, 1, 9, 6, 0, 0, 0), "Sat"},
        {"Big5 Wednesday", Line({ZKV_OSD_WEEKDAY_BIG5}), At(2010, 1, 6, 3, 0, 0, 0),
         "\xAC\x50\xB4\xC1\xA4\x54"},
        {"Big5 Sunday", Line({ZKV_OSD_WEEKDAY_BIG5}), At(2010, 1, 3, 0, 0, 0, 0),
         "\xAC\x50\xB4\xC1\xA4\xE9"},
        {"12-hour at 00:30", Line({ZKV_OSD_HOUR12}), At(2010, 1, 5, 2, 0, 30, 0), "AM00"},
        {"12-hour at 12:00", Line({ZKV_OSD_HOUR12}), At(2010, 1, 5, 2, 12, 0, 0), "AM12"},
        {"12-hour at 13:05", Line({ZKV_OSD_HOUR12, ':', ZKV_OSD_MINUTE}),
         At(2010, 1, 5, 2, 13, 5, 0), "PM01:05"},
        {"12-hour at 23:00", Line({ZKV_OSD_HOUR12}), At(2010, 1, 5, 2, 23, 0, 0), "PM11"},
        {"double-byte character, high byte first", Line({0xA4E9, 'x'}), jan5, "\xA4\xE9x"},
        {"a code with a zero low byte gives a zero byte", Line({'a', 0x4100, 'b'}), jan5,
         std::string("a\0b", 3)},
        {"no codes", Line({}), jan5, ""},
    };
    for (const ExpandCase& c : cases)
        EXPECT_EQ(ExpandOsdClockCodes(c.line, c.now), c.bytes) << c.what;
}

TEST(OsdClockText, OverlongLineKeepsTheCodesThatFitWhole) {
    const SYSTEMTIME now = At(2010, 1, 5, 2, 8, 3, 9);
    // 120 plain characters, then a year of 4 bytes: 124 bytes would not fit in 123. The year
    // and everything behind it are left out.
    std::vector<WORD> line = {40, 20};
    line.insert(line.end(), 120, 'x');
    line.push_back(ZKV_OSD_YEAR4);
    line.push_back('y');
    line.push_back(0);
    ASSERT_LE(line.size(), kOsdClockFormatElements);
    EXPECT_EQ(ExpandOsdClockCodes(line, now), std::string(120, 'x'));

    // 20 full timestamps of 6 bytes each (120), then 2 more codes of 2 bytes: the first fits.
    std::vector<WORD> stamps = {40, 20};
    for (int i = 0; i < 20; ++i)
        stamps.insert(stamps.end(), {ZKV_OSD_HOUR, ZKV_OSD_MINUTE, ZKV_OSD_SECOND});
    stamps.insert(stamps.end(), {ZKV_OSD_DAY, ZKV_OSD_DAY, 0});
    const std::string text = ExpandOsdClockCodes(stamps, now);
    EXPECT_EQ(text.size(), 122u);
    EXPECT_EQ(text.substr(0, 6), "080309");
    EXPECT_EQ(text.substr(120), "05");

    // A line without its terminator stops at the end of the stored elements.
    const std::vector<WORD> unterminated(kOsdClockFormatElements, 'z');
    EXPECT_EQ(ExpandOsdClockCodes(unterminated, now), std::string(123, 'z'));
}

TEST(OsdClockText, BuildsUtf16TextOrLeavesItWithoutALine) {
    const SYSTEMTIME now = At(2010, 1, 5, 2, 8, 3, 9);
    std::vector<WCHAR> text(kOsdClockTextUnits, u'?');
    text.back() = 0;

    std::vector<WORD> line = Line({ZKV_OSD_YEAR4, '-', ZKV_OSD_MONTH, '-', ZKV_OSD_DAY});
    ASSERT_TRUE(BuildOsdClockText(line, now, text));
    EXPECT_EQ(std::u16string(text.data()), u"2010-01-05");

    // x 0: no clock line is stored; the text keeps its content.
    line[0] = 0;
    EXPECT_FALSE(BuildOsdClockText(line, At(2011, 2, 2, 3, 0, 0, 0), text));
    EXPECT_EQ(std::u16string(text.data()), u"2010-01-05");

    // A zero byte ends the text.
    ASSERT_TRUE(BuildOsdClockText(Line({'A', 'B', 0x4300, 'D'}), now, text));
    EXPECT_EQ(std::u16string(text.data()), u"AB");

    ASSERT_TRUE(BuildOsdClockText(Line({}), now, text));
    EXPECT_EQ(text[0], 0);

    // An overlong line still yields a terminated text within the buffer.
    std::vector<WORD> overlong(kOsdClockFormatElements, 'q');
    overlong[0] = 1;
    ASSERT_TRUE(BuildOsdClockText(overlong, now, text));
    EXPECT_EQ(std::u16string(text.data()), std::u16string(123, u'q'));

    // A text buffer that is too small is refused rather than overrun.
    std::vector<WCHAR> small(10);
    EXPECT_FALSE(BuildOsdClockText(Line({'a'}), now, small));
}

TEST(OsdCalendar, LeapYears) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2012));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2010));
    EXPECT_FALSE(IsLeapYear(2100));
    EXPECT_TRUE(IsLeapYear(2400));
}

TEST(OsdCalendar, TomorrowAtMonthLeapAndYearEnds) {
    struct Case {
        CalendarDate today, tomorrow;
    };
    const Case cases[] = {
        {{2010, 1, 5}, {2010, 1, 6}},    {{2010, 1, 31}, {2010, 2, 1}},
        {{2010, 2, 28}, {2010, 3, 1}},   {{2000, 2, 28}, {2000, 2, 29}},
        {{2000, 2, 29}, {2000, 3, 1}},   {{1900, 2, 28}, {1900, 3, 1}},
        {{2012, 2, 28}, {2012, 2, 29}},  {{2010, 4, 30}, {2010, 5, 1}},
        {{2010, 6, 30}, {2010, 7, 1}},   {{2010, 7, 30}, {2010, 7, 31}},
        {{2010, 7, 31}, {2010, 8, 1}},   {{2010, 8, 30}, {2010, 8, 31}},
        {{2010, 9, 30}, {2010, 10, 1}},  {{2010, 10, 30}, {2010, 10, 31}},
        {{2010, 11, 30}, {2010, 12, 1}}, {{2010, 12, 30}, {2010, 12, 31}},
        {{2010, 12, 31}, {2011, 1, 1}},
    };
    for (const Case& c : cases) {
        const CalendarDate got = TomorrowDate(c.today);
        EXPECT_EQ(got, c.tomorrow) << c.today.year << "-" << c.today.month << "-" << c.today.day
                                   << " gave " << got.year << "-" << got.month << "-" << got.day;
    }
}

// Walking every day of four centuries meets each month's length and the leap-year rule.
TEST(OsdCalendar, TomorrowWalksFourCenturies) {
    CalendarDate d{1900, 1, 1};
    int days = 0;
    while (d.year < 2300) {
        d = TomorrowDate(d);
        ++days;
    }
    // 400 Gregorian years are 146097 days.
    EXPECT_EQ(days, 146097);
    EXPECT_EQ(d, (CalendarDate{2300, 1, 1}));
}

TEST(OsdCalendar, BcdDateWord) {
    EXPECT_EQ(BcdDateWord({2010, 3, 9}), 0x20100309u);
    EXPECT_EQ(BcdDateWord({2011, 1, 1}), 0x20110101u);
    EXPECT_EQ(BcdDateWord({1999, 12, 31}), 0x19991231u);
}

}  // namespace
}  // namespace boardkit
