#pragma once

#include "common/LogSink.h"
#include "doorlock/RecordDatabaseUnit.h"
#include "doorlock/RecordSpoolUnit.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tavrel {

class TCardIntents;

// A write on its way to the record database.
struct TPendingWrite {
    // The order it came in, across the spool's writes and the fresh ones.
    uint64_t Sequence;
    TRecordWrite Write;
    std::function<void(bool stored)> Done;
    std::string Unanswered;
    // Whether it is in the spool file.
    bool Spooled = false;
};

// The writes the record database did not take yet, oldest first, with the
// spool that keeps them on disk: whatever is kept here is in the spool before
// its submitter hears of it (unless the spool cannot be written, then it is
// offered to the database again), is written before anything newer, and
// leaves the spool only once it is committed. What the database refuses for
// good goes to the spool's reject file instead of holding up the rest.
//
// Not locked itself (see the record path's lock order in
// DoorlockRecordManagerUnit.h): whoever changes the spool file holds the
// spool's lock. Only the writer's thread (TRecordWriter) changes the writes
// kept here: their Spooled marks under the spool's lock, the list under the
// queue's lock; so the writer's thread reads them without a lock.
// No operation lets an error escape: its message is logged.
class TRecordBacklog {
public:
    TRecordBacklog(TRecordSpool& spool, TLogSink log);

    // What the spool holds from an earlier run, oldest first; none when it
    // cannot be read. Lines that are not whole go to the reject file and out
    // of the spool; the open intents of that run are kept for a person
    // (`intents`) once the spool could be read.
    std::vector<TRecordWrite> Load(TCardIntents& intents);
    // That `count` writes of the spool wait for the database.
    void LogLoaded(size_t count) const;

    bool Empty() const { return writes_.empty(); }
    size_t Size() const { return writes_.size(); }
    // How many of them are not in the spool file.
    size_t Unspooled() const;
    // The writes not in the spool file, for a stop that keeps them there.
    void AddUnspooled(std::vector<const TRecordWrite*>& writes) const;
    // The oldest `count` writes: the start of the next round.
    std::vector<TPendingWrite*> Oldest(size_t count);

    // A write of the spool, put before the rest.
    void PutFirst(TPendingWrite write);
    // Puts `fresh` and the backlog's own writes not on disk yet into the
    // spool file, marking those that got there.
    void Spool(std::deque<TPendingWrite>& fresh);
    // Keeps `fresh` after the rest.
    void Add(std::deque<TPendingWrite> fresh);
    // The oldest `count` writes are committed: they leave the backlog.
    void DropOldest(size_t count);
    // The spool keeps only the writes still here.
    void ForgetCommitted();
    // A write the database `databaseName` refused for good, with why.
    void Reject(const TRecordWrite& refused, const std::string& error,
                const std::string& databaseName);

    // Whether the data folder holds room in the spool for one more write
    // besides `waiting` writes not stored yet; a refusal is logged.
    bool KeepRoom(size_t waiting);
    // For a program that is ending: the writes to the spool (or, failing
    // that, whole into the log), then the lines of the clients never told.
    void KeepForNextStart(const std::vector<const TRecordWrite*>& writes,
                          const std::vector<std::string>& unanswered);
    // One line for each write still here.
    void LogNotStored() const;

private:
    // Rejects the damaged lines read; whether every one was.
    bool RejectDamaged(const std::vector<std::string>& damaged);

    TRecordSpool& spool_;
    TLogSink log_;
    std::deque<TPendingWrite> writes_;
};

} // namespace tavrel
