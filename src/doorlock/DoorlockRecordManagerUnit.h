#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct sqlite3;

namespace tavrel {

// The record database Client.mdb (an SQLite file): the last check-in stamp
// of each room (T_Room) and the journal of issued cards (T_IssueCardRecord).
// The program never creates the file; `tavrel-admin create-database` does.
// No operation lets an error escape: its message is logged and the operation
// returns. One operation runs at a time. A connection that could not be
// opened is tried again by the next operation.
class TDoorlockRecordManager {
public:
    const std::string DatabaseFile;

    explicit TDoorlockRecordManager(std::string databaseFile);
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Opens the file, never creating it; throws std::runtime_error with a
    // message for the log when it is missing, not a database or an Access
    // file left from an older installation.
    void Open();

    // 0 when the room has no row, or on an error.
    TDateTime GetLastCheckInTime(const std::string& RoomNo);
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime);
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
    void SaveIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                             const std::string& RoomNo, int32_t CardType, TDateTime LastCheckInTime,
                             TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                             const std::string& GuestName, TDateTime OpratingTime);

    // Creates a new database with the two tables; refuses an existing file.
    static void CreateDatabase(const std::string& databaseFile);

private:
    // The frame of every operation: one at a time, the connection opened if
    // it is not, any error logged as its message alone.
    void Run(const std::function<void(sqlite3*)>& work);

    sqlite3* Connection = nullptr;
    std::mutex lock_;
};

// The process's record database, from start-up to shutdown.
extern TDoorlockRecordManager* DoorlockRecordManager;

} // namespace tavrel
