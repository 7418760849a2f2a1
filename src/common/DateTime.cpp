/*
 * Converts calendar dates and times to a count of milliseconds from 1899-12-30 and back, and reads
 * and writes them as text. Parse and Now both gather Parts and hand them to FromParts, which
 * checks the ranges, turns the date into a day number and adds the time of day. The formatters go
 * the other way: Decode splits the count into Parts and Spelled writes them out. DaysFromCivil and
 * CivilFromDays are inverses, so a change to one must be mirrored in the other. Bad input ends in
 * EConvertError.
 */
#include "common/DateTime.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace tavrel {
namespace {

constexpr int64_t MsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the shifted year, where it moves no other month.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, not 0, so the year of the era stays
    // within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March; the 153 is the length of five months from March on. 30 December: (153 *
    // 9 + 2) / 5 = 275, plus 29, gives 304.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Day zero of the count, -25569 when counted from 1970-01-01.
constexpr int64_t Epoch = DaysFromCivil(1899, 12, 30);

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. Day 1460 is the 29 February closing year 3:
    // (1460 - 1) / 365 gives 3, where 1460 / 365 would already give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0. Day 304 gives 1522 / 153 = 9, which is December, and the next
    // line gives 304 - 275 + 1 = 30.
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

int DaysInMonth(int year, int month) {
    // The month indexes the table unchecked, so it must already be known to lie within 1 to 12.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// `fault` says what is wrong, so that whoever reads the log can mend the
// request.
[[noreturn]] void Invalid(std::string_view text, const std::string& fault) {
    throw EConvertError("'" + std::string(text) + "' 不是有效的日期时间: " + fault);
}

const std::string FormatFault = "格式应为 yyyy-MM-dd hh:mm:ss（时间可省略，秒可省略）";

// The first part of `p` that names no day or time of day; empty when all do.
std::string RangeFault(const TDateTime::Parts& p) {
    auto outside = [](const char* part, int low, int high) {
        return std::string(part) + "须为 " + std::to_string(low) + " 到 " + std::to_string(high);
    };
    if (p.Year < 1 || p.Year > 9999)
        return outside("年份", 1, 9999);
    if (p.Month < 1 || p.Month > 12)
        return outside("月份", 1, 12);
    // Comes after the year and month checks, since DaysInMonth relies on both.
    if (p.Day < 1 || p.Day > DaysInMonth(p.Year, p.Month))
        return std::to_string(p.Year) + " 年 " + std::to_string(p.Month) + " 月没有 " +
               std::to_string(p.Day) + " 日";
    if (p.Hour < 0 || p.Hour > 23)
        return outside("小时", 0, 23);
    if (p.Minute < 0 || p.Minute > 59)
        return outside("分钟", 0, 59);
    if (p.Second < 0 || p.Second > 59)
        return outside("秒", 0, 59);
    if (p.Millisecond < 0 || p.Millisecond > 999)
        return outside("毫秒", 0, 999);
    return {};
}

// Reads between `min` and `max` decimal digits at `pos`.
bool Digits(std::string_view s, size_t& pos, size_t min, size_t max, int& value) {
    // On failure `pos` may already have moved, so the caller has to give up, not try another
    // reading. Digits past `max` stay unread and fail whatever is expected next.
    size_t start = pos;
    value = 0;
    while (pos < s.size() && pos - start < max && s[pos] >= '0' && s[pos] <= '9')
        value = value * 10 + (s[pos++] - '0');
    return pos - start >= min;
}

// Moves `pos` only on a match, so it also serves to test for an optional part.
bool Expect(std::string_view s, size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// Line breaks count as blanks: a pretty-printed request puts them around a
// value.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Every log entry and every request's status is stamped: written digit by
// digit, a stamp costs a fraction of what snprintf's reading of its pattern
// does.
enum class TSpelling { DateAndTime, Milliseconds, CompactDate };

// Fills from the right, padding with zeros (7 in width 2 is "07") and dropping digits that do not
// fit. The value must not be negative; no terminator is written.
char* PutDigits(char* at, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

std::string Spelled(const TDateTime::Parts& p, TSpelling spelling) {
    char buffer[64];
    if (p.Year < 0 || p.Year > 9999) {
        // Only a value made from a number out of any calendar's range gets
        // here: spelled as before, sign and all.
        switch (spelling) {
        case TSpelling::DateAndTime:
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month,
                          p.Day, p.Hour, p.Minute, p.Second);
            break;
        case TSpelling::Milliseconds:
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year,
                          p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond);
            break;
        case TSpelling::CompactDate:
            std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", p.Year, p.Month, p.Day);
            break;
        }
        return buffer;
    }
    char* end = PutDigits(buffer, p.Year, 4);
    if (spelling == TSpelling::CompactDate) {
        end = PutDigits(end, p.Month, 2);
        end = PutDigits(end, p.Day, 2);
        // The buffer has no terminator, hence the string made from its two ends.
        return std::string(buffer, end);
    }
    *end++ = '-';
    end = PutDigits(end, p.Month, 2);
    *end++ = '-';
    end = PutDigits(end, p.Day, 2);
    *end++ = ' ';
    end = PutDigits(end, p.Hour, 2);
    *end++ = ':';
    end = PutDigits(end, p.Minute, 2);
    *end++ = ':';
    end = PutDigits(end, p.Second, 2);
    if (spelling == TSpelling::Milliseconds) {
        *end++ = '.';
        end = PutDigits(end, p.Millisecond, 3);
    }
    return std::string(buffer, end);
}

} // namespace

TDateTime TDateTime::FromParts(const Parts& p) {
    if (std::string fault = RangeFault(p); !fault.empty()) {
        char buffer[64];
        // There is no source text to quote here, so the rejected parts are spelled out for the
        // message.
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month,
                      p.Day, p.Hour, p.Minute, p.Second, p.Millisecond);
        Invalid(buffer, fault);
    }
    int64_t days =
        DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) - Epoch;
    int64_t ms =
        ((static_cast<int64_t>(p.Hour) * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
    return FromMilliseconds(days * MsPerDay + ms);
}

TDateTime TDateTime::Now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // The local time of the same second again, as a log entry and its
    // request's status ask several times a second: localtime_r takes a
    // process-wide lock each time. Plain data, so the cache costs a thread
    // nothing at its end.
    thread_local time_t cachedSecond = -1;
    thread_local tm cachedLocal{};
    time_t seconds = tv.tv_sec;
    // The cache belongs to one thread and needs no lock; the milliseconds are taken fresh from
    // `tv` each time.
    if (seconds != cachedSecond) {
        tm local{};
        localtime_r(&seconds, &local);
        cachedLocal = local;
        cachedSecond = seconds;
    }
    const tm& local = cachedLocal;
    return FromParts({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000)});
}

TDateTime TDateTime::Parse(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    std::string_view s = text.substr(begin, end - begin);

    // Parts left out of the text stay 0, so a date alone means midnight.
    Parts p{0, 0, 0, 0, 0, 0, 0};
    size_t pos = 0;
    if (!Digits(s, pos, 4, 4, p.Year) || !Expect(s, pos, '-') || !Digits(s, pos, 1, 2, p.Month) ||
        !Expect(s, pos, '-') || !Digits(s, pos, 1, 2, p.Day))
        Invalid(text, FormatFault);
    if (pos < s.size()) {
        size_t blanks = pos;
        while (pos < s.size() && IsBlank(s[pos]))
            ++pos;
        // At least one blank must part date and time, and an hour needs its minutes: "2024-5-1
        // 9:30" passes, "2024-5-1T9:30" and "2024-5-1 9" do not.
        if (pos == blanks || !Digits(s, pos, 1, 2, p.Hour) || !Expect(s, pos, ':') ||
            !Digits(s, pos, 1, 2, p.Minute))
            Invalid(text, FormatFault);
        if (Expect(s, pos, ':')) {
            if (!Digits(s, pos, 1, 2, p.Second))
                Invalid(text, FormatFault);
            if (Expect(s, pos, '.') && !Digits(s, pos, 1, 3, p.Millisecond))
                Invalid(text, FormatFault);
        }
        // Refuses leftovers, including a fraction without seconds such as "9:30.5".
        if (pos != s.size())
            Invalid(text, FormatFault);
    }
    // FromParts would check the same ranges, but its message could not quote the text as the
    // caller wrote it.
    if (std::string fault = RangeFault(p); !fault.empty())
        Invalid(text, fault);
    return FromParts(p);
}

TDateTime::Parts TDateTime::Decode() const {
    // Rounds down before day zero as well, so the time of day always counts forward from midnight:
    // -1 ms gives day -1 and a rest of 86399999, that is 1899-12-29 23:59:59.999.
    int64_t days = ms_ >= 0 ? ms_ / MsPerDay : -((-ms_ + MsPerDay - 1) / MsPerDay);
    int64_t rest = ms_ - days * MsPerDay;
    Parts p{};
    CivilFromDays(days + Epoch, p.Year, p.Month, p.Day);
    p.Millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    p.Second = static_cast<int>(rest % 60);
    rest /= 60;
    p.Minute = static_cast<int>(rest % 60);
    p.Hour = static_cast<int>(rest / 60);
    return p;
}

std::string TDateTime::Format() const {
    return Spelled(Decode(), TSpelling::DateAndTime);
}

std::string TDateTime::FormatWithMilliseconds() const {
    return Spelled(Decode(), TSpelling::Milliseconds);
}

std::string TDateTime::FormatCompactDate() const {
    return Spelled(Decode(), TSpelling::CompactDate);
}

} // namespace tavrel
