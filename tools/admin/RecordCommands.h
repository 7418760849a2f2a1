#pragma once

#include "AdminCommandUnit.h"
#include "doorlock/PostgresRecordDatabaseUnit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::admin {

// What `tavrel-admin check` reports of a record database on a PostgreSQL
// server.
struct TRecordDatabaseReport {
    // host, port, database and user; never a password.
    std::string Name;
    // The server answered and the login was accepted.
    bool Reachable = false;
    // Why it could not be reached (when not Reachable).
    std::string Error;
    // What is wrong with the two tables, or with this computer's clock, one
    // text each; empty when right.
    std::vector<std::string> Faults;
    // Seconds this computer's clock is ahead of the server's, negative when
    // behind (when Reachable).
    std::optional<int64_t> ClockOffset;
    // Why the connection text is refused unused (then nothing was
    // connected); empty when it is not.
    std::string Refused;

    bool Ok() const { return Reachable && Faults.empty(); }
};

// Connects to `uri` (a libpq connection text without a password, nor a
// parameter the program refuses) and checks both tables' columns, the
// unique room number, and `clock` against the server's. Never throws.
TRecordDatabaseReport CheckRecordDatabase(
    const std::string& uri,
    const TPostgresRecordDatabase::TWallClock& clock = std::chrono::system_clock::now);

// `create-database --url URI` and `import-records --from DIR --url URI`.
TAdminCommands RecordCommands();

} // namespace tavrel::admin
