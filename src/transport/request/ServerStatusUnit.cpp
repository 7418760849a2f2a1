#include "transport/request/ServerStatusUnit.h"

#include <utility>

namespace tavrel {

void TServerStatus::DeviceStarted(const std::string& operation) {
    TRequestRecord running{operation, TDateTime::Now(), std::nullopt, std::nullopt};
    std::lock_guard<std::mutex> guard(lock_);
    deviceRunning_ = std::move(running);
}

void TServerStatus::DeviceFree() {
    std::lock_guard<std::mutex> guard(lock_);
    deviceRunning_.reset();
}

void TServerStatus::Ended(const std::string& operation, bool onDevice, TDateTime started,
                          std::optional<TRequestOutcome> outcome) {
    TDateTime now = TDateTime::Now();
    std::string today = now.FormatCompactDate();
    TRequestRecord record{operation, started, now, std::move(outcome)};
    std::lock_guard<std::mutex> guard(lock_);
    if (today != answeredDay_) {
        answeredDay_ = today;
        answered_ = 0;
    }
    if (record.outcome)
        ++answered_;
    if (onDevice)
        deviceLast_ = record;
    lastRequest_ = std::move(record);
}

TStatusSnapshot TServerStatus::Snapshot() const {
    std::string today = TDateTime::Now().FormatCompactDate();
    std::lock_guard<std::mutex> guard(lock_);
    TStatusSnapshot s;
    s.deviceRunning = deviceRunning_;
    s.deviceLast = deviceLast_;
    s.lastRequest = lastRequest_;
    s.answeredToday = today == answeredDay_ ? answered_ : 0;
    return s;
}

} // namespace tavrel
