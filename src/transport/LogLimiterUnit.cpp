/*
 * Throttles log lines by key: the keyed write notes when a key last got through, and calls the
 * sink only after releasing the lock, so a slow sink holds up no other caller's check.
 */
#include "transport/LogLimiterUnit.h"

#include <cstdio>
#include <iterator>
#include <utility>

namespace tavrel {

std::string LogSeconds(std::chrono::steady_clock::duration span) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(span).count());
    return text;
}

std::string LogWholeSeconds(std::chrono::steady_clock::duration span) {
    // The cast cuts the fraction off: 2.9 s gives "2".
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

TLogLimiter::TLogLimiter(TLogSink sink, std::chrono::steady_clock::duration interval,
                         std::size_t capacity)
    : sink_(std::move(sink)), interval_(interval), capacity_(capacity) {}

void TLogLimiter::Write(const std::string& key, std::string_view line) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto now = std::chrono::steady_clock::now();
        auto known = written_.find(key);
        if (known != written_.end()) {
            // A held-back line leaves the time unchanged, so a steady flood still gets one line
            // through per interval.
            if (now - known->second < interval_)
                return;
            known->second = now;
        } else {
            // Aged keys are swept out only when a new key finds the map full.
            if (written_.size() >= capacity_) {
                for (auto i = written_.begin(); i != written_.end();)
                    i = now - i->second >= interval_ ? written_.erase(i) : std::next(i);
            }
            if (written_.size() >= capacity_)
                return;
            written_.emplace(key, now);
        }
    }
    if (sink_)
        sink_(line);
}

void TLogLimiter::Write(std::string_view line) {
    if (sink_)
        sink_(line);
}

} // namespace tavrel
