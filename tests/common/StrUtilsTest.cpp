/*
 * Checks the text helpers with inputs paired to exact results: trimming, number parsing,
 * comparison without case, and three ways of making text fit for output. These three differ in how
 * they treat control characters. XmlEscape replaces those XML cannot carry and reports the loss
 * through a flag, while LogEscape and TerminalText spell them out visibly; LogEscape still breaks
 * lines, TerminalText does not.
 */
#include "common/StrUtils.h"

#include <gtest/gtest.h>

using namespace tavrel;

TEST(StrUtils, TrimRemovesBlanksAndControlCharactersAtBothEnds) {
    EXPECT_EQ(Trim(" \t\r\n abc d \x01\x1F "), "abc d");
    EXPECT_EQ(Trim("   "), "");
    // The bytes of these characters are negative where char is signed, so a plain comparison with
    // the blank would trim them away.
    EXPECT_EQ(Trim("中文 "), "中文");
}

TEST(StrUtils, ParseInt32AcceptsDecimalAndHexadecimal) {
    // Decimal text must fit the signed range, so 2147483648 is refused. Hexadecimal text may fill
    // all 32 bits and is taken as their pattern, so $FFFFFFFF gives -1. A sign may stand before
    // the $, and a prefix without digits is no number.
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"8885", 8885},
        {"  9000  ", 9000},
        {"+12", 12},
        {"-12", -12},
        {"0x22B5", 0x22B5},
        {"0X22b5", 0x22B5},
        {"$22B5", 0x22B5},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"-", std::nullopt},
        {"yes", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseInt32(c.text), c.value) << '"' << c.text << '"';
}

TEST(StrUtils, SameTextIgnoresAsciiCaseOnly) {
    EXPECT_TRUE(SameText("SysOption", "sysoption"));
    EXPECT_FALSE(SameText("SysOption", "SysOptions"));
    EXPECT_TRUE(SameText("中文", "中文"));
}

TEST(StrUtils, XmlEscapeGivesXml10ThatReadsBackAsTheValueOrReplacesWhatItCannotCarry) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A bare CR becomes &#13; because XML parsers turn CR and CRLF into LF on reading. Invalid
    // UTF-8 costs one U+FFFD per byte, so the surrogate ED A0 80 gives three, while U+FFFE,
    // well-formed but barred from XML, gives one.
    struct Case {
        std::string value;
        std::string escaped;
        // Tells a real loss from harmless escaping: a U+FFFD already in the value passes through
        // and leaves this false.
        bool replaced;
    } cases[] = {
        {"A&B <路>", "A&amp;B &lt;路&gt;", false},
        {"88\r88", "88&#13;88", false},
        {"a\r\nb", "a&#13;\nb", false},
        {"tab\there\nline", "tab\there\nline", false},
        {"张\x01三\x1B[31m", "张" + fffd + "三" + fffd + "[31m", true},
        {std::string("a\0b", 3), "a" + fffd + "b", true},
        {"\x0B\x0C\x1F", fffd + fffd + fffd, true},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBF", "x" + fffd + "y" + fffd, true},
        {"\xED\xA0\x80", fffd + fffd + fffd, true},            // a lone surrogate
        {"\xC0\xAF", fffd + fffd, true},                       // an overlong "/"
        {"\xE4\xB8", fffd + fffd, true},                       // cut short
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, true}, // beyond U+10FFFF
        {"\x7F\xC2\x9B\xF0\x9F\x98\x80\xEF\xBF\xBD", "\x7F\xC2\x9B\xF0\x9F\x98\x80\xEF\xBF\xBD",
         false},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a true from an earlier one cannot carry over.
        bool replaced = false;
        EXPECT_EQ(XmlEscape(c.value, replaced), c.escaped) << c.value;
        EXPECT_EQ(replaced, c.replaced) << c.value;
    }
}

TEST(StrUtils, LogEscapeShowsControlCharactersAndMarksEveryLineAfterABreak) {
    // CR, LF and CRLF each become CRLF and a tab, so "\n\r" counts as two breaks. A forged entry
    // after a break therefore starts with a tab, and a tab in the text is shown as \t, so the two
    // cannot be confused.
    struct Case {
        std::string text;
        std::string logged;
    } cases[] = {
        {"收到消息: \r\n<M/>", "收到消息: \r\n\t<M/>"},
        {"a\nb\rc\r\nd\n\re", "a\r\n\tb\r\n\tc\r\n\td\r\n\t\r\n\te"},
        {"\n2027-01-04 09:00:00 x\n", "\r\n\t2027-01-04 09:00:00 x\r\n\t"},
        {"张\x01三\x1B[31m", "张\\x01三\\x1B[31m"},
        {"t\tab\x7F", "t\\tab\\x7F"},
        {"del\x7F", "del\\x7F"},
        {std::string("nul\0!", 5), "nul\\x00!"},
        {"csi\xC2\x9B"
         "1m \xC2\xA0",
         "csi\\u009B1m \xC2\xA0"},
        {"plain 中文 text", "plain 中文 text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogEscape(c.text), c.logged) << c.text;
}

// On a terminal a line break is a control character like the others: a
// value can neither erase a line nor begin one.
TEST(StrUtils, TerminalTextShowsEveryControlCharacterLineBreaksIncluded) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"x.so\x1B[1A\x1B[2K\rok: all well", "x.so\\x1B[1A\\x1B[2K\\rok: all well"},
        {"a\nfault: forged\r\n", "a\\nfault: forged\\r\\n"},
        {std::string("t\tab\x7F\0", 6), "t\\tab\\x7F\\x00"},
        {"csi\xC2\x9B"
         "1m \xC2\xA0",
         "csi\\u009B1m \xC2\xA0"},
        {"/var/opt/tavrel/照片 (ok)", "/var/opt/tavrel/照片 (ok)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalText(c.text), c.shown) << c.text;
}
