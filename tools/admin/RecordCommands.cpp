#include "RecordCommands.h"

#include "common/ProgramFolder.h"

#include "doorlock/PostgresRecordDatabaseUnit.h"

#include <exception>
#include <iostream>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>

namespace tavrel::admin {
namespace {

using TRow = TPostgresRecordDatabase::TRow;

struct TSqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TStatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Every row of a query on `db`, each column as its text or NULL.
std::vector<TRow> ReadRows(sqlite3* db, const char* query) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    std::unique_ptr<sqlite3_stmt, TStatementFinalize> statement(raw);
    std::vector<TRow> rows;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        TRow row;
        for (int i = 0; i < sqlite3_column_count(raw); ++i) {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
            if (sqlite3_column_type(raw, i) == SQLITE_NULL || !text)
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(
                    std::string(text, static_cast<size_t>(sqlite3_column_bytes(raw, i))));
        }
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    return rows;
}

int CreateOnServer(const std::string& uri) {
    TPostgresRecordDatabase::Create(uri);
    std::cerr << "tavrel-admin: record database ready: " << TPostgresRecordDatabase::Describe(uri)
              << "\n";
    return 0;
}

int Import(const std::string& folder, const std::string& uri) {
    std::string file = DataFolderOf(folder) + "Client.mdb";
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, TSqliteClose> db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error(file + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory"));
    std::vector<TRow> rooms, records;
    try {
        rooms = ReadRows(raw, "select RoomNo, LastCheckInTime from T_Room");
        records = ReadRows(raw, "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,"
                                " CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime"
                                " from T_IssueCardRecord");
    } catch (const std::exception& e) {
        throw std::runtime_error(file + ": " + e.what());
    }
    TPostgresRecordDatabase::TImported imported =
        TPostgresRecordDatabase::Import(uri, rooms, records);
    std::cerr << "tavrel-admin: " << file << " (" << rooms.size() << " rooms, " << records.size()
              << " journal rows) -> " << TPostgresRecordDatabase::Describe(uri) << ": "
              << imported.Rooms << " rooms added or given a newer stamp, " << imported.Records
              << " journal rows added\n";
    return 0;
}

} // namespace

TRecordDatabaseReport CheckRecordDatabase(const std::string& uri) {
    TRecordDatabaseReport report;
    report.Name = TPostgresRecordDatabase::Describe(uri);
    try {
        report.Faults = TPostgresRecordDatabase::CheckTables(uri);
        report.Reachable = true;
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
        std::cerr << "tavrel-admin: " << e.what() << "\n";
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
