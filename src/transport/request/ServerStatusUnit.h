#pragma once

#include "common/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tavrel {

// What a handler made of a request: whether the device did what was asked,
// and the result in the words the operator reads ("发卡成功", "未读到卡").
struct TRequestOutcome {
    bool succeeded = false;
    std::string text;
};

// One request, as the status shows it.
struct TRequestRecord {
    // What it asked of the device, for the log ("IssueCard"); empty when it
    // needed none.
    std::string operation;
    TDateTime started;
    // None while it runs.
    std::optional<TDateTime> ended;
    // None when the handler reported none: the request was not answered.
    std::optional<TRequestOutcome> outcome;
};

// The server's state at one moment.
struct TStatusSnapshot {
    std::size_t waiting = 0;
    std::size_t queueLimit = 0;
    // The device operation running now, and the last one that ended.
    std::optional<TRequestRecord> deviceRunning;
    std::optional<TRequestRecord> deviceLast;
    // The last request that ended, whatever it asked.
    std::optional<TRequestRecord> lastRequest;
    // Requests answered since midnight (local time).
    std::uint64_t answeredToday = 0;
};

// Kept by the request server as requests end, read by the status request
// and the main window; any thread may call it.
class TServerStatus {
public:
    // Before a device operation starts, and once it has returned, on the
    // device's worker.
    void DeviceStarted(const std::string& operation);
    void DeviceFree();
    // Once a request's answer is decided, or it is known that it gets none
    // (`outcome` none).
    void Ended(const std::string& operation, bool onDevice, TDateTime started,
               std::optional<TRequestOutcome> outcome);
    // The counts and records, with the queue's figures left to the caller.
    TStatusSnapshot Snapshot() const;

private:
    mutable std::mutex lock_;
    std::optional<TRequestRecord> deviceRunning_;
    std::optional<TRequestRecord> deviceLast_;
    std::optional<TRequestRecord> lastRequest_;
    std::uint64_t answered_ = 0;
    // The local day `answered_` counts: "yyyymmdd".
    std::string answeredDay_;
};

} // namespace tavrel
