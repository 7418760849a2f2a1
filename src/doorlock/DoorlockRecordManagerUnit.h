#pragma once

#include "common/DateTime.h"
#include "common/LogSink.h"
#include "doorlock/CardIntentsUnit.h"
#include "doorlock/RecordDatabaseUnit.h"
#include "doorlock/RecordSpoolUnit.h"
#include "doorlock/RecordWriterUnit.h"
#include "transport/request/StatusRequestUnit.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrel {

// The door-lock records: the last check-in stamp of each room (T_Room) and
// the journal of issued cards (T_IssueCardRecord), in a record database.
//
// Writes are committed together: the writes waiting while one commit runs go
// into the next transaction, each in a savepoint of its own, then one commit;
// whoever submitted a write hears of it only after that commit. A write the
// database cannot take (server away, disk full, locked past its wait, file
// missing or damaged) is logged whole, in one line, and appended to the spool
// file and flushed before whoever submitted it hears of it (room for it is
// held in the spool before a card is written, see KeepRoomForWrite); the spool is
// written before anything newer at the next write that reaches the database
// (or a few seconds later, and at the next start), and emptied once its
// writes are committed. A write the database refuses for good goes to the
// spool's reject file instead of holding up the rest. A room's stamp still
// waiting is the one a copy card gets when it is newer than the stored one.
// No operation lets an error escape: its message is logged.
//
// Its parts: the queue and its writer thread (TRecordWriter), the backlog and
// the spool (TRecordBacklog, TRecordSpool), the card intents (TCardIntents).
//
// The record path's locks, in the order they may be taken: a thread holding
// one takes only those below it, never one above, nor the same one again.
//   1. TRecordWriter::spoolLock_, the spool's: changes of the spool file and
//      of the backlog's Spooled marks, and the settling of a round, whose
//      `done`s run with it held (so a `done` may call Settled or Submit,
//      never KeepRoomForWrite, Abandon or Open).
//   2. TRecordWriter::lock_, the queue's: the queue, the round in flight, the
//      writes loaded from the spool, the backlog's list, the unwritten
//      stamps. Never held while the database is asked, the spool is written
//      or a `done` runs.
//   2. TCardIntents::lock_, the intents': the intent file; taken alone, or
//      under the spool's lock (a `done` that settles its card, the start).
//      Never held together with the queue's.
// TRecordSpool, TRecordBacklog and the database have no lock of their own:
// their callers' locks keep them. A line may go to the log under any of
// these.
class TDoorlockRecordManager {
public:
    // The spool's file name, in the program's folder.
    static constexpr const char* SpoolName = "RecordSpool.dat";

    const std::string DatabaseFile;

    // The records in the SQLite file `databaseFile`; the spool beside it.
    // What goes wrong goes to `log`.
    TDoorlockRecordManager(std::string databaseFile, TLogSink log);
    // The records in `database`; `databaseFile` names it for the log.
    TDoorlockRecordManager(std::string databaseFile, std::unique_ptr<TRecordDatabase> database,
                           std::string spoolFile, TLogSink log);
    // Writes what still waits; what the database still cannot take stays in
    // the spool, and is logged once more as not stored.
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Takes on what the spool holds from an earlier run (written before any
    // new write), then connects; throws std::runtime_error with a message
    // for the log when the database cannot be used (missing, not a
    // database, an Access file left from an older installation).
    void Open();

    // The room's newest stamp, one still waiting to be written included; 0
    // when the room has none; none when it cannot be known: the database
    // cannot be read (the error is logged) and no write waiting holds the
    // room's stamp.
    std::optional<TDateTime> FindLastCheckInTime(const std::string& RoomNo);
    // Sets the room's stamp unless the stored one is newer, adding the room
    // when it is missing.
    void UpsertLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime);

    // Whether the data folder holds room in the spool for one more write
    // besides every write not yet stored; the refusal is logged with what
    // the folder has free. Asked before a card is written, so that no card
    // is written whose rows could be kept nowhere.
    bool KeepRoomForWrite();

    // Flushes a card's intent to disk before the card is written; false,
    // logged, when it cannot be (the card is then not written). Once the
    // card's client has been answered, Settled marks its outcome. Intents
    // still open at the next start are logged one by one and kept in the
    // spool's unanswered file for a person.
    bool Intend(const TCardIntent& intent);
    void Settled(const std::string& writeId);

    // Queues the write; `done` runs on the writer's thread once the write is
    // committed or flushed to the spool because the database could not take
    // it (stored true), or once neither could be done (false: the write
    // stays in memory for the database's next try, and must not be answered
    // as stored). `unanswered` is the log line for the case that `done`
    // never runs because the program is ending (see Abandon).
    void Submit(TRecordWrite write, std::function<void(bool stored)> done,
                std::string unanswered = {});
    // Submits and waits for `done`.
    void Write(TRecordWrite write);

    // For a stop that cannot wait for the writer: every write not yet stored
    // goes to the spool, and the log gets the `unanswered` line of each
    // write whose submitter was never told. Nothing is told or written
    // afterwards; the process is to end.
    void Abandon();

    // The engine, whether the database answered the last read or write, how
    // many writes wait to be stored, and how many cards of earlier runs may
    // have been written unanswered; never waits for the database.
    TRecordsStatus Status();

    // Creates a new SQLite database with its tables; refuses an existing
    // file.
    static void CreateDatabase(const std::string& databaseFile);

private:
    TLogSink log_;
    std::unique_ptr<TRecordDatabase> database_;
    TRecordSpool spool_;
    // Whether the last read or write reached the database.
    std::atomic<bool> reachable_{true};
    TCardIntents intents_;
    // Last: it runs `done`s that settle intents, and is stopped first.
    TRecordWriter writer_;
};

// The process's record database, from start-up to shutdown.
extern TDoorlockRecordManager* DoorlockRecordManager;

} // namespace tavrel
