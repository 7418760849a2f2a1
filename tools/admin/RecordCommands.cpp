/*
 * Supplies two admin commands that set up and fill a record database on a PostgreSQL server, and
 * the check that reports on such a database. RecordCommands hands out a table of lambdas that test
 * the argument shape and then call CreateOnServer, Import or RecordUsage. The two commands let
 * exceptions pass to their caller, while the check turns those from its connection steps into
 * report text.
 */
#include "RecordCommands.h"

#include "common/ProgramFolder.h"
#include "common/StrUtils.h"

#include "doorlock/PostgresRecordDatabaseUnit.h"
#include "doorlock/SqliteRecordDatabaseUnit.h"

#include <iostream>
#include <stdexcept>

namespace tavrel::admin {
namespace {

int CreateOnServer(const std::string& uri) {
    TPostgresRecordDatabase::Create(uri);
    std::cerr << "tavrel-admin: record database ready: "
              << TerminalText(TPostgresRecordDatabase::Describe(uri)) << "\n";
    return 0;
}

// Messages go to stderr, and the server is named through Describe, so the raw URI is not printed.
int Import(const std::string& folder, const std::string& uri) {
    std::string file = DataFolderOf(folder) + "Client.mdb";
    // The file is read in full before the server is given any rows, so an exception here leaves
    // the server as it was.
    TStoredRows rows = TSqliteRecordDatabase::ReadAll(file);
    TPostgresRecordDatabase::TImported imported = TPostgresRecordDatabase::Import(uri, rows);
    std::cerr << "tavrel-admin: " << TerminalText(file) << " (" << rows.Rooms.size() << " rooms, "
              << rows.Records.size() << " journal rows) -> "
              << TerminalText(TPostgresRecordDatabase::Describe(uri)) << ": " << imported.Rooms
              << " rooms added or given a newer stamp, " << imported.Records
              << " journal rows added\n";
    return 0;
}

} // namespace

TRecordDatabaseReport CheckRecordDatabase(const std::string& uri,
                                          const TPostgresRecordDatabase::TWallClock& clock) {
    TRecordDatabaseReport report;
    report.Name = TPostgresRecordDatabase::Describe(uri);
    // This must come before the calls that connect. Reachable stays false on this path, so Ok() is
    // false too.
    if (std::optional<std::string> refused = TPostgresRecordDatabase::Refusal(uri)) {
        report.Refused = report.Error = *refused;
        return report;
    }
    try {
        report.Faults = TPostgresRecordDatabase::CheckTables(uri);
        // Set only once CheckTables has returned: an exception from it leaves Reachable false and
        // goes into Error.
        report.Reachable = true;
        // Rounded to whole seconds before the comparison, so -90.4 s becomes -90 and is reported
        // as "90 s behind" if that exceeds the tolerance.
        auto offset = std::chrono::round<std::chrono::seconds>(
            TPostgresRecordDatabase::CompareClock(uri, clock));
        report.ClockOffset = offset.count();
        if (std::chrono::abs(offset) > TPostgresRecordDatabase::ClockTolerance)
            report.Faults.push_back(
                "this computer's clock is " + std::to_string(std::abs(offset.count())) + " s " +
                (offset.count() < 0 ? "behind" : "ahead of") +
                " the server's: new cards take their check-in stamp from it, so they do not match"
                " the other desks' cards; set the clock right (NTP)");
    } catch (const std::exception& e) {
        report.Error = e.what();
    }
    return report;
}

namespace {

constexpr const char* CreateUsage =
    "tavrel-admin create-database --url URI\n"
    "  Creates the two tables on the PostgreSQL server of URI (a libpq URI\n"
    "  without a password); tables already there are kept and checked.\n";
constexpr const char* ImportUsage =
    "tavrel-admin import-records --from FOLDER --url URI\n"
    "  Copies the rows of FOLDER/Client.mdb to that server; safe to run twice:\n"
    "  rooms keep the newer stamp, journal rows already there are not added.\n";

// One of ours with its arguments wrong: its own usage, never a guess at a
// folder from them.
int RecordUsage() {
    std::cerr << "usage:\n       " << CreateUsage << "       " << ImportUsage;
    return 64;
}

} // namespace

TAdminCommands RecordCommands() {
    return {
        {"create-database", CreateUsage,
         [](const std::vector<std::string>& arguments) -> std::optional<int> {
             // An empty optional tells the caller that this form is not handled here; a number is
             // an exit code.
             if (arguments.empty() || arguments[0] != "--url")
                 return std::nullopt; // the folder's database
             // With --url first the command is ours, so a missing URI or an extra word gives the
             // usage text and 64.
             return arguments.size() == 2 ? CreateOnServer(arguments[1]) : RecordUsage();
         }},
        {"import-records", ImportUsage,
         [](const std::vector<std::string>& arguments) -> std::optional<int> {
             // The size is tested first, which keeps the indexing in range. The order is fixed:
             // --url before --from gets the usage text.
             if (arguments.size() == 4 && arguments[0] == "--from" && arguments[2] == "--url")
                 return Import(arguments[1], arguments[3]);
             return RecordUsage();
         }},
    };
}

} // namespace tavrel::admin
