#pragma once

#include "transport/request/ServerStatusUnit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

// The request a monitor sends to learn how the server is, without any
// device operation: exactly <TavrelStatus/>, blanks around it allowed. It has
// no `type`, which every door-lock and member-card request needs, so those
// interfaces never answered it before; the police interface, which reads a
// card for any text, answers it with the status instead, and no PMS sends a
// root of this name.
bool IsStatusRequest(std::string_view request);

// The record database as the door-lock kind last found it.
struct TRecordsStatus {
    // "sqlite" or "postgresql".
    std::string engine;
    // Whether its last read or write reached it.
    bool reachable = true;
    // Rows not yet stored: waiting for the writer or in the spool.
    std::size_t waiting = 0;
    // Cards an earlier run may have written without answering its client,
    // kept until a person acknowledges them.
    std::size_t unanswered = 0;
    // Seconds this computer's clock is ahead of the database server's
    // (behind when negative), as last compared; none without a server
    // (SQLite) or before the first comparison.
    std::optional<std::int64_t> clockOffset;
};

// What the kind adds to the server's own figures.
struct TKindStatus {
    // "police", "doorlock" or "member".
    std::string kind;
    bool deviceConfigured = false;
    // Only a kind that keeps records has them.
    std::optional<TRecordsStatus> records;
};

// The device's state in one word: "absent" (none configured), "idle" (no
// operation yet), "busy" (an operation runs), "ok" or "failed" (how the
// last one ended), "unanswered" (the last one ended without an answer).
std::string DeviceState(const TStatusSnapshot& server, const TKindStatus& kind);

// The answer to the status request, without its NUL.
std::string StatusToXml(const TStatusSnapshot& server, const TKindStatus& kind);
// The same as a JSON object, for a web page.
std::string StatusToJson(const TStatusSnapshot& server, const TKindStatus& kind);

} // namespace tavrel
