/*
 * Checks how repeated log lines are held back by key, and how time spans are worded for the log.
 */
#include "transport/LogLimiterUnit.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tavrel;

TEST(LogLimiter, LetsEachKeyThroughOncePerIntervalAndRemembersABoundedNumber) {
    std::vector<std::string> logged;
    TLogLimiter limiter([&](std::string_view line) { logged.emplace_back(line); },
                        std::chrono::hours(1), 2);
    // With room for two keys and an hour's interval, a2 and b2 fall to the interval, while c1
    // finds no room.
    limiter.Write("a", "a1");
    limiter.Write("a", "a2");
    limiter.Write("b", "b1");
    limiter.Write("c", "c1"); // a third key within the interval: not remembered, not written
    limiter.Write("b", "b2");
    EXPECT_EQ(logged, (std::vector<std::string>{"a1", "b1"}));

    logged.clear();
    // A zero interval has always passed, so a repeated key is written each time.
    TLogLimiter everyTime([&](std::string_view line) { logged.emplace_back(line); },
                          std::chrono::seconds(0));
    everyTime.Write("a", "a1");
    everyTime.Write("a", "a2");
    EXPECT_EQ(logged, (std::vector<std::string>{"a1", "a2"}));
}

TEST(LogLimiter, GivesSpansAsTheLogLinesShowThem) {
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::steady_clock::duration span;
        const char* tenths;
        const char* whole;
    } cases[] = {
        {0s, "0.0", "0"}, {2500ms, "2.5", "2"}, {30s, "30.0", "30"}, {59999ms, "60.0", "59"}};
    // Tenths are rounded but whole seconds are cut off: 59999ms gives 60.0 and 59.
    for (const Case& c : cases) {
        EXPECT_EQ(LogSeconds(c.span), c.tenths);
        EXPECT_EQ(LogWholeSeconds(c.span), c.whole);
    }
}
