#include "common/StrUtils.h"

#include <gtest/gtest.h>

using namespace tavrel;

TEST(StrUtils, TrimRemovesBlanksAndControlCharactersAtBothEnds) {
    EXPECT_EQ(Trim(" \t\r\n abc d \x01\x1F "), "abc d");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim("中文 "), "中文");
}

TEST(StrUtils, ParseInt32AcceptsDecimalAndHexadecimal) {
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
