/*
 * Pins down TDateTime, which counts milliseconds from an epoch and converts to and from text.
 * Several tests are tables that pair an input with the exact text expected, so a row shows both
 * what is accepted and how it is written back. Refused text throws EConvertError, and the last
 * test compares its message word for word. Where the count itself matters, values are compared
 * directly or through Milliseconds.
 */
#include "common/DateTime.h"

#include <gtest/gtest.h>

using namespace tavrel;

// Day 0 is 1899-12-30 and day 1 is 1899-12-31, so 1900-01-01 is day 2, or 172800000 ms.
TEST(DateTime, ZeroIsTheEpochOfTheRecordDatabase) {
    EXPECT_EQ(TDateTime().Format(), "1899-12-30 00:00:00");
    EXPECT_TRUE(TDateTime::Parse("1899-12-30").IsZero());
    EXPECT_EQ(TDateTime::Parse("1900-01-01").Milliseconds(), 2 * 86400000LL);
}

// Leading zeros, the seconds or the whole time may be left out, and white space around and between
// the parts is skipped. A fraction is read but not shown by Format, so 14:00:00.5 comes back as
// 14:00:00.
TEST(DateTime, ParsesTheFixedFormats) {
    struct Case {
        const char* text;
        const char* formatted;
    } cases[] = {
        {"2008-05-01 14:00:00", "2008-05-01 14:00:00"},
        {"2008-5-1 9:5", "2008-05-01 09:05:00"},
        {"2008-05-01", "2008-05-01 00:00:00"},
        {"  2008-05-01   14:00  ", "2008-05-01 14:00:00"},
        {"2008-05-01 23:59:59", "2008-05-01 23:59:59"},
        {"2008-02-29 00:00:00", "2008-02-29 00:00:00"},
        {"2000-02-29", "2000-02-29 00:00:00"},
        {"2008-05-01 14:00:00.5", "2008-05-01 14:00:00"},
        // A pretty-printed request puts line breaks around its values.
        {"\r\n  2008-05-01\r\n", "2008-05-01 00:00:00"},
        {"2008-05-01\n \n14:00\r", "2008-05-01 14:00:00"},
        {"\t2008-05-01\r14:00\t", "2008-05-01 14:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDateTime::Parse(c.text).Format(), c.formatted) << c.text;
}

// Some rows have the right shape but an impossible value, others the wrong shape. 1900-02-29 is
// refused while 2000-02-29 is taken above, because a century is a leap year only when 400 divides
// it. An hour without minutes, a colon with nothing after it and a fourth fraction digit are
// faults of shape.
TEST(DateTime, RefusesTextsThatAreNotADateTime) {
    const char* cases[] = {
        "",
        "abc",
        "2008-02-30",
        "2007-02-29",
        "1900-02-29",
        "2008-13-01",
        "2008-00-10",
        "2008-05-01 24:00",
        "2008-05-01 12:60",
        "2008-05-01 12:00:60",
        "2008/05/01",
        "08-05-01",
        "2008-05-01T14:00",
        "2008-05-01 14",
        "2008-05-01 14:00:00 x",
        "2008-005-01",
        "2008-05-01 14:00:00.1234",
        "2008-05-01 14:00:",
    };
    for (const char* text : cases)
        EXPECT_THROW(TDateTime::Parse(text), EConvertError) << text;
}

TEST(DateTime, MinuteMovesAreExactAcrossDaysAndMonths) {
    TDateTime t = TDateTime::Parse("2008-05-01 14:00:00");
    EXPECT_EQ(t.AddMinutes(-10).Format(), "2008-05-01 13:50:00");
    EXPECT_EQ(TDateTime::Parse("2008-05-02 12:00:00").AddMinutes(30).Format(),
              "2008-05-02 12:30:00");
    EXPECT_EQ(TDateTime::Parse("2008-02-29 23:59").AddMinutes(1).Format(), "2008-03-01 00:00:00");
    // Many small moves add up without drift.
    TDateTime u = t;
    // A minute is 1/1440 of a day, which binary floating point cannot hold exactly, so a time kept
    // as a fraction of days could drift here. The result, 69 days 10:40 later, must equal the
    // single move to the millisecond.
    for (int i = 0; i < 100000; ++i)
        u = u.AddMinutes(1);
    EXPECT_EQ(u, t.AddMinutes(100000));
    EXPECT_EQ(u.AddMinutes(-100000), t);
}

// The last check lies at -3600000 ms. Its day has to be rounded down to -1, which leaves 82800000
// ms, or 23:00; division that truncates toward zero would land on day 0.
TEST(DateTime, MillisecondsSurviveTheStoredForm) {
    TDateTime t = TDateTime::Parse("2024-03-05 08:07:09.045");
    EXPECT_EQ(t.FormatWithMilliseconds(), "2024-03-05 08:07:09.045");
    EXPECT_EQ(TDateTime::Parse(t.FormatWithMilliseconds()), t);
    EXPECT_EQ(t.FormatCompactDate(), "20240305");
    // Before the epoch the decoding still gives the right day and time.
    EXPECT_EQ(TDateTime::Parse("1899-12-29 23:00").Format(), "1899-12-29 23:00:00");
}

// Padding sets a least width and never cuts a year short. Three million days after the epoch fall
// in the year 10113, so that row has five year digits in each form and a compact date of nine
// characters.
TEST(DateTime, EveryFieldIsSpelledWithItsLeadingZeros) {
    struct Case {
        TDateTime value;
        const char* dateAndTime;
        const char* withMilliseconds;
        const char* compactDate;
    } cases[] = {
        {TDateTime::FromParts({1, 1, 1, 0, 0, 0, 0}), "0001-01-01 00:00:00",
         "0001-01-01 00:00:00.000", "00010101"},
        {TDateTime::FromParts({987, 6, 5, 4, 3, 2, 1}), "0987-06-05 04:03:02",
         "0987-06-05 04:03:02.001", "09870605"},
        {TDateTime::FromParts({9999, 12, 31, 23, 59, 59, 999}), "9999-12-31 23:59:59",
         "9999-12-31 23:59:59.999", "99991231"},
        // Beyond any calendar a stored number can still be shown.
        {TDateTime::FromMilliseconds(int64_t{3000000} * 86400000), "10113-09-19 00:00:00",
         "10113-09-19 00:00:00.000", "101130919"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.Format(), c.dateAndTime);
        EXPECT_EQ(c.value.FormatWithMilliseconds(), c.withMilliseconds);
        EXPECT_EQ(c.value.FormatCompactDate(), c.compactDate);
    }
}

TEST(DateTime, NowIsTheLocalWallClock) {
    time_t seconds = time(nullptr);
    tm local{};
    localtime_r(&seconds, &local);
    TDateTime now = TDateTime::Now();
    // tm counts years from 1900 and months from 0, hence the two additions.
    TDateTime expected =
        TDateTime::FromParts({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec, 0});
    // The expected value has no milliseconds and was read first, so the two can differ by almost a
    // second even on a quick run.
    EXPECT_LE(std::llabs(now.Milliseconds() - expected.Milliseconds()), 2000);
}

// The message quotes the text and then gives the fault. Text of the wrong shape is answered with
// the expected format; otherwise the field at fault is named with its range, and a day is judged
// by the length of its month.
TEST(DateTime, ARefusalSaysWhatIsWrong) {
    struct Case {
        const char* text;
        const char* fault;
    } cases[] = {
        {"2008-02-30 14:00:00", "'2008-02-30 14:00:00' 不是有效的日期时间: 2008 年 2 月没有 30 日"},
        {"2008-13-01", "'2008-13-01' 不是有效的日期时间: 月份须为 1 到 12"},
        {"2008-05-01 24:00", "'2008-05-01 24:00' 不是有效的日期时间: 小时须为 0 到 23"},
        {"2008-05-01 12:60", "'2008-05-01 12:60' 不是有效的日期时间: 分钟须为 0 到 59"},
        {"2008-05-01 12:00:60", "'2008-05-01 12:00:60' 不是有效的日期时间: 秒须为 0 到 59"},
        {"2008/05/01",
         "'2008/05/01' 不是有效的日期时间: 格式应为 yyyy-MM-dd hh:mm:ss（时间可省略，秒可省略）"},
    };
    for (const Case& c : cases) {
        try {
            TDateTime::Parse(c.text);
            // Reached when Parse accepts the text; without this line such a row would pass
            // unnoticed. The failure does not end the loop, so the remaining rows still run.
            ADD_FAILURE() << c.text << " was taken";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), c.fault);
        }
    }
}
