#include "common/Codepage.h"

#include <gtest/gtest.h>

using namespace tavrel;

TEST(Codepage, ConvertsBetweenGbkAndUtf8) {
    struct Case {
        std::string utf8, gbk;
    } cases[] = {
        {"", ""},
        {"abc 123", "abc 123"},
        {"中文", "\xD6\xD0\xCE\xC4"},
        {"男", "\xC4\xD0"},
        {"收到消息: ", "\xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
    }
}

TEST(Codepage, WhatCannotBeConvertedBecomesAQuestionMark) {
    // A character outside GBK, and invalid UTF-8 in the middle of text.
    EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80"
                        "b"),
              "a?b");
    EXPECT_EQ(Utf8ToGbk("a\xFF"
                        "中"),
              "a?\xD6\xD0");
    // A character cut short by plain text: one mark, and the text after it
    // kept.
    EXPECT_EQ(Utf8ToGbk("\xE4\xB8"
                        "a中"),
              "?a\xD6\xD0");
    // A lead byte without a valid trail byte, and one cut off at the end;
    // the character after the bad byte survives.
    EXPECT_EQ(GbkToUtf8("\x81\x20x"), "? x");
    EXPECT_EQ(GbkToUtf8("ab\xD6"), "ab?");
}

TEST(Codepage, LongTextsConvertWhole) {
    std::string utf8;
    for (int i = 0; i < 5000; ++i)
        utf8 += "中a";
    std::string gbk = Utf8ToGbk(utf8);
    EXPECT_EQ(gbk.size(), 15000u);
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}
