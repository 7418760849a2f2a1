#pragma once

#include "app/StartUpUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/RecordDatabaseUnit.h"
#include "support/TempDir.h"
#include "transport/RequestServerUnit.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::test {

// A door-lock driver that records what the system asks of it and answers as
// the test says.
class RecordingDoorlock : public TBaseDoorlock {
public:
    struct Write {
        std::string RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
        TDateTime StartTime, StartTime2, EndTime, EndTime2;
        bool IsCopy;
    };
    std::vector<Write> writes;
    int reads = 0, erases = 0, opens = 0, beeps = 0, closes = 0, options = 0;
    bool result = true;
    int64_t cardNo = 0; // written to CardNo by WriteCard and ReadCard when not 0
    std::function<void()> duringWrite;

    void ShowOptionDialog() override { ++options; }
    void OpenPort() override { ++opens; }
    void Beep() override { ++beeps; }
    void ClosePort() override { ++closes; }
    bool WriteCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartTime, TDateTime StartTime2,
                   TDateTime EndTime, TDateTime EndTime2, bool IsCopy, int64_t& CardNo) override {
        writes.push_back({RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName, StartTime,
                          StartTime2, EndTime, EndTime2, IsCopy});
        if (duringWrite)
            duringWrite();
        if (cardNo)
            CardNo = cardNo;
        return result;
    }
    bool ReadCard(int64_t& CardNo) override {
        ++reads;
        if (cardNo)
            CardNo = cardNo;
        return result;
    }
    bool EraseCard() override {
        ++erases;
        return result;
    }
};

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
