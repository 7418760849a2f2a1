#pragma once

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrel {

// A text that is not a date-time in the system's fixed formats.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A local point in time with millisecond precision, counted from
// 1899-12-30 00:00:00, the zero of the date-time the PMS and the record
// database have always used. It carries no time zone: it is wall-clock time.
// Whole milliseconds make minute moves exact.
class TDateTime {
public:
    struct Parts {
        int Year, Month, Day, Hour, Minute, Second, Millisecond;
    };

    constexpr TDateTime() = default;

    // Throws EConvertError when the day or the time does not exist.
    static TDateTime FromParts(const Parts& parts);
    static TDateTime Now();

    // Year-month-day joined by "-" (four-digit year, one- or two-digit month
    // and day), optionally followed by blanks and a time of day on the 24-hour
    // clock: hours and minutes of one or two digits, then optional seconds and
    // optional milliseconds, joined by ":" and ".". Blanks (spaces, tabs and
    // line breaks) around the text are ignored; a date alone means midnight.
    // Anything else throws EConvertError, whose message says what is wrong.
    static TDateTime Parse(std::string_view text);

    Parts Decode() const;
    int64_t Milliseconds() const { return ms_; }
    static TDateTime FromMilliseconds(int64_t ms) {
        TDateTime t;
        t.ms_ = ms;
        return t;
    }
    bool IsZero() const { return ms_ == 0; }

    TDateTime AddMinutes(int64_t minutes) const { return FromMilliseconds(ms_ + minutes * 60000); }
    TDateTime AddMilliseconds(int64_t ms) const { return FromMilliseconds(ms_ + ms); }

    // "yyyy-MM-dd hh:mm:ss"
    std::string Format() const;
    // "yyyy-MM-dd hh:mm:ss.zzz", how the record database keeps date-times.
    std::string FormatWithMilliseconds() const;
    // "yyyyMMdd", the name of a day's log file.
    std::string FormatCompactDate() const;

    auto operator<=>(const TDateTime&) const = default;

private:
    int64_t ms_ = 0;
};

} // namespace tavrel
