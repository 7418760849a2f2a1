#pragma once

#include "doorlock/RecordDatabaseUnit.h"

#include <mutex>
#include <string>

struct sqlite3;

namespace tavrel {

// The record database as an SQLite file (Client.mdb in the program's
// folder), in WAL mode with full synchronisation: a commit is on disk before
// it returns, and reading a stamp never waits for a commit. The program never
// creates the file; `tavrel-admin create-database` does. A connection that
// failed is closed and opened again by the next call.
class TSqliteRecordDatabase : public TRecordDatabase {
public:
    explicit TSqliteRecordDatabase(std::string databaseFile);
    ~TSqliteRecordDatabase() override;
    TSqliteRecordDatabase(const TSqliteRecordDatabase&) = delete;
    TSqliteRecordDatabase& operator=(const TSqliteRecordDatabase&) = delete;

    std::string Name() const override { return databaseFile_; }
    // Throws for a missing file, an Access file left from an older
    // installation, or a file that is no database.
    void Open() override;
    TDateTime ReadStamp(const std::string& RoomNo) override;
    std::vector<TWriteResult> WriteBatch(const std::vector<const TRecordWrite*>& writes) override;

    // A new database with the two tables; refuses an existing file.
    static void Create(const std::string& databaseFile);

private:
    sqlite3* Connect();

    const std::string databaseFile_;
    // Writes and reads each have a connection of their own, so that a reader
    // is never held behind a commit.
    std::mutex writeLock_;
    sqlite3* writer_ = nullptr;
    std::mutex readLock_;
    sqlite3* reader_ = nullptr;
};

} // namespace tavrel
