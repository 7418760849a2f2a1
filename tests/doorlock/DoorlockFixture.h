#pragma once

#include "app/StartUpUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/RecordDatabaseUnit.h"
#include "support/RecordingDevices.h"
#include "support/TempDir.h"
#include "transport/RequestServerUnit.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::test {

// Where a fixture keeps its records: Client.mdb, or a fresh database on the
// tests' PostgreSQL server named by RecordDatabase.
enum class RecordEngine { Sqlite, Postgres };

// A program folder with the record database and the given door-lock
// settings, the start-up objects made on it, and a recording driver in the
// slot.
class DoorlockFixture {
public:
    explicit DoorlockFixture(const std::string& doorlockOption, bool withDatabase = true,
                             RecordEngine engine = RecordEngine::Sqlite);
    ~DoorlockFixture();

    // Makes the record database with its two tables.
    void CreateDatabase();
    // The rows of a query on the record database, each row's columns joined
    // by "|" (NULL as "<null>"), date-times as "yyyy-MM-dd hh:mm:ss.zzz" and
    // Booleans as 1 and 0 on either engine.
    std::vector<std::string> Rows(const std::string& sql) const;
    // Runs statements on the record database, behind the program's back.
    void Execute(const std::string& sql) const;
    // A second engine object on the same record database, for what only a
    // whole batch shows.
    std::unique_ptr<TRecordDatabase> Engine() const;
    std::string Log() const;
    // What the door-lock handlers work with: the start-up objects and
    // `encoder` (none for an empty slot).
    std::shared_ptr<const TDoorlockContext> Context(TBaseDoorlock* encoder) const;
    TRequestServer::HandlerFactory Handlers(TBaseDoorlock* encoder) const;

    RecordEngine engine;
    // The PostgreSQL database's URI.
    std::string uri;

    TempDir dir;
    RecordingDoorlock device;
    std::unique_ptr<TStartUp> startUp;
};

} // namespace tavrel::test
