// The ANSI code page as the clock text uses it: byte texts built one character a byte.
#include <gtest/gtest.h>

#include <string>

#include "win32/windows.h"

namespace {

std::u16string FromAnsi(const std::string& bytes) {
    WCHAR out[125];
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, out, 125);
    EXPECT_GT(n, 0);
    return std::u16string(out);
}

TEST(Win32AnsiCodePage, ClockTextsConvertUnitForByte) {
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"2010-01-05 08:03:09", u"2010-01-05 08:03:09"},
        {"Dem Sun AM12 PM11", u"Dem Sun AM12 PM11"},
        {"", u""},
        {std::string("ab\0cd", 5), u"ab"},  // a zero byte ends the text
        // Double-byte characters of a legacy code page are not UTF-8: each byte that does not
        // start a valid sequence becomes U+FFFD, the ASCII bytes among them stay.
        {"Wed \xAC\x50\xB4\xC1\xA4\x54 10", u"Wed \uFFFDP\uFFFD\uFFFD\uFFFDT 10"},
        {"\xE6\x98\x9F\xE6\x9C\x9F", u"\u661F\u671F"},  // UTF-8 text stays whole
    };
    for (const auto& c : cases) EXPECT_EQ(FromAnsi(c.bytes), c.text) << c.bytes;
}

}  // namespace
