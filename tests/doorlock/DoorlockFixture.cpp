/*
 * Gives a door-lock test a program folder that looks like a started program. The constructor makes
 * the record database if asked to, writes Option.ini, creates the start-up objects on the folder,
 * opens the database and puts its recording device in the Doorlock slot. That slot is shared by
 * the whole process, so two fixtures must not live at once. Rows and Execute open connections of
 * their own, apart from the program's, and like CreateDatabase and Engine they choose SQLite or
 * PostgreSQL by the engine given at construction.
 */
#include "DoorlockFixture.h"

#include "common/Codepage.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/PostgresRecordDatabaseUnit.h"
#include "doorlock/SqliteRecordDatabaseUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/PostgresCluster.h"
#include "support/PostgresRows.h"

#include <sqlite3.h>
#include <stdexcept>

namespace tavrel::test {

DoorlockFixture::DoorlockFixture(const std::string& doorlockOption, bool withDatabase,
                                 RecordEngine engine)
    : engine(engine) {
    std::string recordDatabase;
    if (engine == RecordEngine::Postgres) {
        uri = PostgresCluster::Shared().NewDatabase();
        recordDatabase = "RecordDatabase=" + PostgresCluster::Unhurried(uri) + "\r\n";
    }
    if (withDatabase)
        CreateDatabase();
    WriteFile(dir.File("Option.ini"), "[DoorlockOption]\r\n" + recordDatabase + doorlockOption);
    startUp = std::make_unique<TStartUp>(dir.Path());
    // As the door-lock kind starts: its start routine opens the database.
    OpenDoorlockDatabase();
    Doorlock = &device;
}

DoorlockFixture::~DoorlockFixture() {
    // The device is a member and dies after this body, so the global must not go on pointing at
    // it.
    Doorlock = nullptr;
}

void DoorlockFixture::CreateDatabase() {
    if (engine == RecordEngine::Postgres)
        TPostgresRecordDatabase::Create(PostgresCluster::Unhurried(uri));
    else
        TDoorlockRecordManager::CreateDatabase(dir.File("Client.mdb"));
}

// On SQLite a statement that does not prepare gives an empty list, not an exception.
std::vector<std::string> DoorlockFixture::Rows(const std::string& sql) const {
    if (engine == RecordEngine::Postgres)
        return PostgresRows(uri, sql);
    TSqliteConnection db = OpenSqliteConnection(dir.File("Client.mdb"), SQLITE_OPEN_READONLY);
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i)
                    row += "|";
                // The text belongs to SQLite and lasts until the next step, so it is copied into
                // the row at once; a null pointer stands for SQL NULL.
                auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                row += text ? text : "<null>";
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(statement);
    return rows;
}

void DoorlockFixture::Execute(const std::string& sql) const {
    if (engine == RecordEngine::Postgres) {
        // The added select ends the batch with a row for PostgresRows to read.
        PostgresRows(uri, sql + "; select 1");
        return;
    }
    TSqliteConnection db = OpenSqliteConnection(dir.File("Client.mdb"), SQLITE_OPEN_READWRITE);
    char* message = nullptr;
    int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message);
    std::string error = message ? message : "";
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        throw std::runtime_error(sql + ": " + error);
}

std::unique_ptr<TRecordDatabase> DoorlockFixture::Engine() const {
    if (engine == RecordEngine::Postgres)
        return std::make_unique<TPostgresRecordDatabase>(PostgresCluster::Unhurried(uri));
    return std::make_unique<TSqliteRecordDatabase>(dir.File("Client.mdb"));
}

std::string DoorlockFixture::Log() const {
    // The log is kept in GBK; the tests compare in UTF-8.
    return GbkToUtf8(ReadFile(LogFile->FileName));
}

std::shared_ptr<const TDoorlockContext> DoorlockFixture::Context(TBaseDoorlock* encoder) const {
    // The log function looks LogFile up at each call, so the context must not be used after the
    // start-up objects are gone.
    return std::make_shared<const TDoorlockContext>(
        TDoorlockContext{.option = *SysOption,
                         .log = [](std::string_view line) { LogFile->WriteLog(line); },
                         .encoder = encoder,
                         .records = DoorlockRecordManager});
}

TRequestServer::HandlerFactory DoorlockFixture::Handlers(TBaseDoorlock* encoder) const {
    return
        [context = Context(encoder)] { return std::make_unique<TDoorlockMessageHandler>(context); };
}

} // namespace tavrel::test
