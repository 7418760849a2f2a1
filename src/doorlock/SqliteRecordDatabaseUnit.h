#pragma once

#include "doorlock/RecordDatabaseUnit.h"
#include "doorlock/SqliteConnectionUnit.h"

#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

// The record database as an SQLite file (Client.mdb in the program's
// folder), in WAL mode with full synchronisation: a commit is on disk before
// it returns. One connection serves every read and write of the process:
// closing a second connection to the file would drop the process's locks on
// it, and another program could then take the write-ahead log away from
// under this one. The program never creates the file; `tavrel-admin
// create-database` does. A connection that failed is closed and opened
// again by the next call.
class TSqliteRecordDatabase : public TRecordDatabase {
public:
    explicit TSqliteRecordDatabase(std::string databaseFile);
    ~TSqliteRecordDatabase() override;
    TSqliteRecordDatabase(const TSqliteRecordDatabase&) = delete;
    TSqliteRecordDatabase& operator=(const TSqliteRecordDatabase&) = delete;

    std::string Name() const override { return databaseFile_; }
    std::string Engine() const override { return "sqlite"; }
    // Throws for a missing file, an Access file left from an older
    // installation, or a file that is no database.
    void Open() override;
    TDateTime ReadStamp(const std::string& RoomNo) override;

    // Which of the two tables the file lacks (an empty file opens as an
    // empty database); throws as Open does.
    std::vector<std::string> MissingTables();

    // Whether `file` is an Access (Jet or ACE) database an older
    // installation left; false when it cannot be opened. Throws EUnsafeFile
    // for what stands under the name but is not the desk's own file (see
    // OpenSharedFile), which is never read.
    static bool IsAccessFile(const std::string& file);
    // A new database with its tables; refuses an existing file.
    static void Create(const std::string& databaseFile);
    // Every row of both tables, read without changing the file; throws
    // std::runtime_error naming the file.
    static TStoredRows ReadAll(const std::string& databaseFile);

protected:
    void BeginBatch(const std::vector<const TRecordWrite*>& writes) override;
    void CommitBatch() override;
    void AbortBatch() noexcept override;
    void Savepoint() override;
    void ReleaseSavepoint() override;
    void RollbackToSavepoint() override;
    bool ClaimWrite(const std::string& writeId) override;
    bool WriteStamp(const TRoomStamp& stamp) override;
    void WriteRecord(const TIssueCardRecord& record) override;

private:
    TSqliteConnection Connect();
    // The connection, opened if need be; `lock_` held.
    sqlite3* Connection();

    const std::string databaseFile_;
    std::mutex lock_;
    // Held from the start of a batch to its end.
    std::unique_lock<std::mutex> batchLock_;
    TSqliteConnection db_;
};

} // namespace tavrel
