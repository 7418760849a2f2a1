#include "common/Codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <string>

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

namespace {

// iconv's own answer for one text, '?' for what it cannot convert.
std::string IconvGbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    char out[16];
    char* src = const_cast<char*>(utf8.data());
    size_t left = utf8.size();
    char* dst = out;
    size_t room = sizeof out;
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    return rc == static_cast<size_t>(-1) ? "?" : std::string(out, dst);
}

std::string Utf8Of(char32_t c) {
    std::string s;
    if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
    } else {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    s += static_cast<char>(0x80 | (c & 0x3F));
    return s;
}

} // namespace

TEST(Codepage, EveryCharacterOfThePlaneConvertsAsIconvConvertsIt) {
    // Alone, between ASCII, and beside a character in GBK, so that a run
    // mixing known and unknown characters is judged whole.
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string gbk = IconvGbk(Utf8Of(c));
        ASSERT_EQ(Utf8ToGbk(Utf8Of(c)), gbk) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(Utf8ToGbk("a" + Utf8Of(c) + "b"), "a" + gbk + "b");
        ASSERT_EQ(Utf8ToGbk("中" + Utf8Of(c) + "文"), "\xD6\xD0" + gbk + "\xCE\xC4");
    }
    // Sequences that form no character of the plane: overlong forms (of '/'
    // and of a character GBK has), a surrogate, a trail missing at the end.
    EXPECT_EQ(Utf8ToGbk("中\xE0\x80\xAF"), "\xD6\xD0?");
    EXPECT_EQ(Utf8ToGbk("中\xE0\x82\xB7"), "\xD6\xD0?");
    EXPECT_EQ(Utf8ToGbk("中\xED\xA0\x80"), "\xD6\xD0?");
    EXPECT_EQ(Utf8ToGbk("中\xE4\xB8"), "\xD6\xD0?");
}
