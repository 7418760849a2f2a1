#pragma once

#include "common/DateTime.h"
#include "common/LogSink.h"
#include "doorlock/RecordBacklogUnit.h"
#include "doorlock/RecordDatabaseUnit.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel {

class TCardIntents;

// The queue of record writes and the thread that writes it: the writes
// waiting while one round runs go into the next, the backlog's first, in one
// transaction (TRecordDatabase::WriteBatch); a round the database did not take
// goes to the backlog, and so to the spool. Whoever submitted a write hears of
// it only once its round is committed or spooled.
class TRecordWriter {
public:
    // Writes to `database`, keeps its backlog in `spool`; sets `reachable`
    // after each round the database was asked to take.
    TRecordWriter(TRecordDatabase& database, TRecordSpool& spool, std::atomic<bool>& reachable,
                  TLogSink log);
    // Writes what still waits, then logs what the database did not take.
    ~TRecordWriter();
    TRecordWriter(const TRecordWriter&) = delete;
    TRecordWriter& operator=(const TRecordWriter&) = delete;

    // Takes on the spool of an earlier run, once, to be written before any
    // new write; the open intents of that run go to `intents`.
    void LoadSpool(TCardIntents& intents);
    // Queues the write (see TDoorlockRecordManager::Submit).
    void Submit(TRecordWrite write, std::function<void(bool stored)> done, std::string unanswered);
    // See TDoorlockRecordManager::KeepRoomForWrite.
    bool KeepRoomForWrite();
    // See TDoorlockRecordManager::Abandon.
    void Abandon();

    // The room's newest stamp not committed yet.
    std::optional<TDateTime> WaitingStamp(const std::string& RoomNo);
    // How many writes wait to be stored.
    size_t Waiting();

private:
    // Each `done` to run, with what it is told.
    using TTold = std::vector<std::pair<std::function<void(bool)>, bool>>;

    void Loop();
    // After a round of the backlog alone failed: the writes queued meanwhile
    // go to the spool, for the same reason, rather than wait behind it.
    // `guard` (the queue's lock) held on entry and on return.
    void KeepQueued(std::unique_lock<std::mutex>& guard);
    // Writes the backlog's oldest `fromBacklog` writes and `fresh` in one
    // round; false when the database took none of it. With `away`, the
    // database is not asked: the round is kept for that reason.
    bool WriteRound(std::deque<TPendingWrite> fresh, size_t fromBacklog,
                    const std::string* away = nullptr);
    // Asks the database to take `round`; why it did not, or empty.
    std::string Commit(const std::vector<TPendingWrite*>& round,
                       std::vector<TWriteResult>& results);
    // The round is committed: it leaves the backlog and the spool.
    void Committed(const std::vector<TPendingWrite*>& round,
                   const std::vector<TWriteResult>& results, size_t fromBacklog);
    // The round is not: its fresh writes are spooled and join the backlog.
    TTold Kept(std::deque<TPendingWrite>& fresh, const std::string& error);
    // Takes the `done` of each fresh write, stored when `committed` or
    // spooled.
    static TTold TakeDone(std::deque<TPendingWrite>& fresh, bool committed);
    void Settle(const TPendingWrite& pending, const TWriteResult& result);
    // The stamp of a write is committed; `lock_` not held.
    void Forget(const TPendingWrite& written);
    // `lock_` held.
    TPendingWrite Queued(TRecordWrite write, std::function<void(bool)> done, std::string unanswered,
                         bool spooled);

    TRecordDatabase& database_;
    TLogSink log_;
    std::atomic<bool>& reachable_;
    TRecordBacklog backlog_;
    // The spool's lock: taken by whoever changes the spool file, a write's
    // Spooled mark or what a round settles, before `lock_` (see the record
    // path's lock order in DoorlockRecordManagerUnit.h).
    std::mutex spoolLock_;
    // The queue's lock: `queue_`, `loaded_`, `inFlight_`, the unwritten
    // stamps, the backlog's list of writes; taken after `spoolLock_` (see
    // the lock order in DoorlockRecordManagerUnit.h).
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<TPendingWrite> queue_;
    // Writes read from the spool, for the writer to put before its backlog.
    std::deque<TPendingWrite> loaded_;
    // The fresh writes of the round being written.
    std::vector<const TPendingWrite*> inFlight_;
    // The newest stamp of each room not yet committed, by the write's
    // sequence number: what a copy card gets when the database has older.
    std::map<std::string, std::pair<uint64_t, TDateTime>> unwrittenStamps_;
    uint64_t nextSequence_ = 1;
    // Why the last round failed; writer's thread.
    std::string lastError_;
    bool stop_ = false;
    // `spoolLock_`.
    bool spoolLoaded_ = false;
    std::atomic<bool> abandoned_{false};
    std::thread thread_;
};

} // namespace tavrel
