#pragma once

#include "common/LogSink.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrel {

// A span of time as log lines give it: to a tenth of a second ("2.5"), or
// in whole seconds ("30").
std::string LogSeconds(std::chrono::steady_clock::duration span);
std::string LogWholeSeconds(std::chrono::steady_clock::duration span);

// Lets the log line of one key through at most once per interval, so that a
// flood (refused peers, failed accepts, exhausted resources) cannot fill the
// disk. It remembers at most `capacity` keys: beyond that, lines of new keys
// go unlogged until old keys have aged out. Any thread may call it.
class TLogLimiter {
public:
    explicit TLogLimiter(TLogSink sink,
                         std::chrono::steady_clock::duration interval = std::chrono::minutes(1),
                         std::size_t capacity = 4096);

    // Writes `line` unless a line of `key` was written within the interval.
    void Write(const std::string& key, std::string_view line);
    // Writes `line` whatever came before: one line per event that cannot
    // flood (a request closed unanswered, a stop).
    void Write(std::string_view line);

private:
    TLogSink sink_;
    std::chrono::steady_clock::duration interval_;
    std::size_t capacity_;
    std::mutex lock_;
    std::map<std::string, std::chrono::steady_clock::time_point> written_;
};

} // namespace tavrel
