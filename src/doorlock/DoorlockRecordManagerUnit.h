#pragma once

#include "common/DateTime.h"
#include "doorlock/RecordDatabaseUnit.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavrel {

// The door-lock records: the last check-in stamp of each room (T_Room) and
// the journal of issued cards (T_IssueCardRecord), in a record database.
//
// Writes are committed together: the writes waiting while one commit runs go
// into the next transaction, each in a savepoint of its own, then one commit;
// whoever submitted a write hears of it only after that commit. A write the
// database cannot take (disk full, locked past its wait, file missing or
// damaged) is logged whole, in one line, and kept in memory in order; it is
// written before anything newer at the next write that reaches the database
// (or a few seconds later), and the log says when the backlog is written. A
// room's stamp still waiting in memory is the one a copy card gets. No
// operation lets an error escape: its message is logged.
class TDoorlockRecordManager {
public:
    const std::string DatabaseFile;

    // The records in the SQLite file `databaseFile`.
    explicit TDoorlockRecordManager(std::string databaseFile);
    // The records in `database`; `databaseFile` names it for the log.
    TDoorlockRecordManager(std::string databaseFile, std::unique_ptr<TRecordDatabase> database);
    // Writes what still waits; what the database still cannot take is logged
    // once more as not stored.
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Connects; throws std::runtime_error with a message for the log when
    // the database cannot be used (missing, not a database, an Access file
    // left from an older installation).
    void Open();

    // The room's newest stamp, one still waiting to be written included; 0
    // when the room has none, or on an error.
    TDateTime GetLastCheckInTime(const std::string& RoomNo);
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime);
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
    void SaveIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                             const std::string& RoomNo, int32_t CardType, TDateTime LastCheckInTime,
                             TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                             const std::string& GuestName, TDateTime OpratingTime);

    // Queues the write; `done` runs on the writer's thread once the write is
    // committed, or kept for later because the database could not take it.
    void Submit(TRecordWrite write, std::function<void()> done);
    // Submits and waits for `done`.
    void Write(TRecordWrite write);

    // Creates a new SQLite database with the two tables; refuses an existing
    // file.
    static void CreateDatabase(const std::string& databaseFile);

private:
    struct TPending {
        uint64_t Sequence;
        TRecordWrite Write;
        std::function<void()> Done;
    };

    void WriterLoop();
    void WriteRound(std::deque<TPending> fresh);
    void Forget(const TPending& written);

    std::unique_ptr<TRecordDatabase> database_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<TPending> queue_;
    // Writes the database could not take, oldest first; only the writer's
    // thread touches it.
    std::deque<TPending> backlog_;
    // The newest stamp of each room not yet committed, by the write's
    // sequence number: what a copy card must get.
    std::map<std::string, std::pair<uint64_t, TDateTime>> unwrittenStamps_;
    // The sequence number of the newest stamp stored for each room: a kept
    // stamp older than it is never written. Writer's thread only.
    std::map<std::string, uint64_t> storedStamps_;
    uint64_t nextSequence_ = 1;
    bool stop_ = false;
    std::thread writer_;
};

// The process's record database, from start-up to shutdown.
extern TDoorlockRecordManager* DoorlockRecordManager;

} // namespace tavrel
