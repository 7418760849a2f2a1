#include "RecordCommands.h"

#include "common/ProgramFolder.h"
#include "common/StrUtils.h"

#include "doorlock/PostgresRecordDatabaseUnit.h"
#include "doorlock/SqliteRecordDatabaseUnit.h"

#include <exception>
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

int Import(const std::string& folder, const std::string& uri) {
    std::string file = DataFolderOf(folder) + "Client.mdb";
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
    if (std::optional<std::string> refused = TPostgresRecordDatabase::Refusal(uri)) {
        report.Refused = report.Error = *refused;
        return report;
    }
    try {
        report.Faults = TPostgresRecordDatabase::CheckTables(uri);
        report.Reachable = true;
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

std::optional<int> RunRecordCommand(const std::vector<std::string>& arguments) {
    auto is = [&](const std::vector<std::string>& shape) {
        if (arguments.size() != shape.size())
            return false;
        for (size_t i = 0; i < shape.size(); ++i)
            if (!shape[i].empty() && arguments[i] != shape[i])
                return false;
        return true;
    };
    try {
        if (is({"create-database", "--url", ""}))
            return CreateOnServer(arguments[2]);
        if (is({"import-records", "--from", "", "--url", ""}))
            return Import(arguments[2], arguments[4]);
    } catch (const std::exception& e) {
        std::cerr << "tavrel-admin: " << TerminalText(e.what()) << "\n";
        return 1;
    }
    // One of ours with its arguments wrong: never guess a folder from them.
    bool ours =
        !arguments.empty() &&
        (arguments[0] == "import-records" ||
         (arguments[0] == "create-database" && arguments.size() > 1 && arguments[1] == "--url"));
    if (ours) {
        std::cerr << "usage:\n" << RecordCommandsUsage();
        return 64;
    }
    return std::nullopt;
}

const char* RecordCommandsUsage() {
    return "       tavrel-admin create-database --url URI\n"
           "  Creates the two tables on the PostgreSQL server of URI (a libpq URI\n"
           "  without a password); tables already there are kept and checked.\n"
           "       tavrel-admin import-records --from FOLDER --url URI\n"
           "  Copies the rows of FOLDER/Client.mdb to that server; safe to run twice:\n"
           "  rooms keep the newer stamp, journal rows already there are not added.\n";
}

} // namespace tavrel::admin
