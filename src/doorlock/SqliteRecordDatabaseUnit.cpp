#include "doorlock/SqliteRecordDatabaseUnit.h"

#include "common/DurableFile.h"
#include "common/FileDescriptor.h"
#include "common/ProgramFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrel {
namespace {

// Another program reading the file holds it briefly; wait that long for it,
// and no longer: a card is waiting for its answer.
constexpr int BusyTimeoutMs = 3000;

// The names of the writes stored, so that one sent again is stored once.
constexpr const char* WriteTable =
    "create table if not exists T_RecordWrite(WriteId text primary key);";

constexpr const char* Schema =
    "create table T_Room(RoomNo text, LastCheckInTime text);"
    "create index IX_T_Room_RoomNo on T_Room(RoomNo);"
    "create table T_IssueCardRecord(RegisterId text, CardNo text, RoomNo text,"
    " CardType integer, LastCheckInTime text, CheckInTime text, CheckOutTime text,"
    " IsCopy integer, GuestName text, OpratingTime text);";

[[noreturn]] void Fail(sqlite3* db) {
    if (!db)
        throw std::runtime_error("out of memory");
    switch (sqlite3_extended_errcode(db) & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
        throw ERecordDatabase(sqlite3_errmsg(db), ERecordDatabase::TKind::RowRefused);
    default:
        throw ERecordDatabase(sqlite3_errmsg(db), ERecordDatabase::TKind::Passing);
    }
}
// One prepared statement, finalised on every path.
class TStatement {
public:
    TStatement(sqlite3* db, const char* text) : db_(db) {
        if (sqlite3_prepare_v2(db, text, -1, &statement_, nullptr) != SQLITE_OK)
            Fail(db);
    }
    ~TStatement() { sqlite3_finalize(statement_); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(const char* name, const std::string& value) {
        Check(sqlite3_bind_text(statement_, Index(name), value.data(),
                                static_cast<int>(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    TStatement& Bind(const char* name, TDateTime value) {
        return Bind(name, value.FormatWithMilliseconds());
    }
    TStatement& Bind(const char* name, int32_t value) {
        Check(sqlite3_bind_int(statement_, Index(name), value));
        return *this;
    }
    TStatement& Bind(const char* name, bool value) { return Bind(name, int32_t(value ? 1 : 0)); }

    // True while there is a row.
    bool Step() {
        int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        Fail(db_);
    }
    bool IsNull(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::string Text(int column) {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return text ? std::string(text,
                                  static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                    : std::string();
    }

private:
    int Index(const char* name) {
        int index = sqlite3_bind_parameter_index(statement_, name);
        if (index == 0)
            throw std::runtime_error(std::string("no statement parameter ") + name);
        return index;
    }
    void Check(int rc) {
        if (rc != SQLITE_OK)
            Fail(db_);
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Access databases begin with a Jet or ACE signature at byte 4.
bool IsAccessDatabase(const std::string& file) {
    char head[20] = {};
    std::ifstream(file, std::ios::binary).read(head, sizeof head);
    std::string signature(head + 4, 15);
    return signature == "Standard Jet DB" || signature == "Standard ACE DB";
}

void Execute(sqlite3* db, const char* text) {
    if (sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(db);
}

// Sets the room's stamp unless its row holds a newer one, or makes the row;
// true when made. The text form sorts as the times do.
bool WriteStamp(sqlite3* db, const TRoomStamp& stamp) {
    TStatement update(db, "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo"
                          " and (LastCheckInTime is null or LastCheckInTime < :LastCheckInTime)");
    update.Bind(":LastCheckInTime", stamp.LastCheckInTime).Bind(":RoomNo", stamp.RoomNo).Step();
    if (sqlite3_changes(db) > 0)
        return false;
    TStatement known(db, "select 1 from T_Room where RoomNo=:RoomNo");
    if (known.Bind(":RoomNo", stamp.RoomNo).Step())
        return false;
    TStatement insert(db, "insert into T_Room(RoomNo, LastCheckInTime)"
                          " Values(:RoomNo, :LastCheckInTime)");
    insert.Bind(":RoomNo", stamp.RoomNo).Bind(":LastCheckInTime", stamp.LastCheckInTime).Step();
    return true;
}

void WriteRecord(sqlite3* db, const TIssueCardRecord& r) {
    TStatement insert(
        db, "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
            "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
            " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
            ":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
    insert.Bind(":RegisterId", r.RegisterId)
        .Bind(":CardNo", r.CardNo)
        .Bind(":RoomNo", r.RoomNo)
        .Bind(":CardType", r.CardType)
        .Bind(":LastCheckInTime", r.LastCheckInTime)
        .Bind(":CheckInTime", r.CheckInTime)
        .Bind(":CheckOutTime", r.CheckOutTime)
        .Bind(":IsCopy", r.IsCopy)
        .Bind(":GuestName", r.GuestName)
        .Bind(":OpratingTime", r.OpratingTime)
        .Step();
}

} // namespace

void TSqliteConnectionClose::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

TSqliteRecordDatabase::TSqliteRecordDatabase(std::string databaseFile)
    : databaseFile_(std::move(databaseFile)) {}

TSqliteRecordDatabase::~TSqliteRecordDatabase() = default;

TSqliteConnection TSqliteRecordDatabase::Connect() {
    struct stat info {};
    if (::stat(databaseFile_.c_str(), &info) != 0)
        throw std::runtime_error("找不到记录数据库 " + databaseFile_ + ": " + std::strerror(errno));
    if (IsAccessDatabase(databaseFile_)) {
        std::string folder = databaseFile_.substr(0, databaseFile_.rfind('/') + 1);
        throw std::runtime_error(
            "记录数据库 " + databaseFile_ +
            " 是旧版 Access (Jet) 数据库，本程序不能读取（本程序使用 SQLite 数据库）。"
            "请运行 tavrel-admin create-database --replace-access " +
            folder +
            "：旧文件改名为 Client.mdb.access-日期-时间 "
            "保留，并新建空的记录数据库（旧数据不会迁移）");
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(databaseFile_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    TSqliteConnection db(raw);
    try {
        if (rc != SQLITE_OK)
            Fail(db.get());
        sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
        // Readers never wait for a writer, and a commit is on disk before it
        // returns: nobody is answered before the rows that answer reports.
        Execute(db.get(), "pragma journal_mode=wal");
        Execute(db.get(), "pragma synchronous=full");
        // Reading the schema proves that the file is a database. A file
        // made before writes were named gets the table of their names.
        Execute(db.get(), "select count(*) from sqlite_master");
        Execute(db.get(), WriteTable);
    } catch (const std::exception& e) {
        throw std::runtime_error("记录数据库 " + databaseFile_ + ": " + e.what());
    }
    return db;
}

sqlite3* TSqliteRecordDatabase::Connection() {
    if (!db_)
        db_ = Connect();
    return db_.get();
}

void TSqliteRecordDatabase::Open() {
    std::lock_guard<std::mutex> guard(lock_);
    Connection();
}

TDateTime TSqliteRecordDatabase::ReadStamp(const std::string& RoomNo) {
    std::lock_guard<std::mutex> guard(lock_);
    try {
        TStatement query(Connection(), "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        query.Bind(":RoomNo", RoomNo);
        if (query.Step() && !query.IsNull(0))
            return TDateTime::Parse(query.Text(0));
        return TDateTime();
    } catch (const EConvertError&) {
        throw;
    } catch (...) {
        // A connection that failed is dropped, so the next call opens it
        // afresh (the file may have been replaced or repaired meanwhile).
        // Never while a batch runs: the lock is held.
        db_.reset();
        throw;
    }
}

void TSqliteRecordDatabase::BeginBatch(const std::vector<const TRecordWrite*>&) {
    batchLock_ = std::unique_lock<std::mutex>(lock_);
    Execute(Connection(), "begin immediate");
}

void TSqliteRecordDatabase::CommitBatch() {
    Execute(db_.get(), "commit");
    batchLock_.unlock();
}

void TSqliteRecordDatabase::AbortBatch() noexcept {
    if (db_ && !sqlite3_get_autocommit(db_.get()))
        sqlite3_exec(db_.get(), "rollback", nullptr, nullptr, nullptr);
    db_.reset();
    if (batchLock_.owns_lock())
        batchLock_.unlock();
}

void TSqliteRecordDatabase::Savepoint() {
    Execute(db_.get(), "savepoint write");
}

void TSqliteRecordDatabase::ReleaseSavepoint() {
    Execute(db_.get(), "release write");
}

void TSqliteRecordDatabase::RollbackToSavepoint() {
    Execute(db_.get(), "rollback to write");
}

bool TSqliteRecordDatabase::ClaimWrite(const std::string& writeId) {
    TStatement insert(db_.get(), "insert or ignore into T_RecordWrite(WriteId) values(:WriteId)");
    insert.Bind(":WriteId", writeId).Step();
    return sqlite3_changes(db_.get()) > 0;
}

bool TSqliteRecordDatabase::WriteStamp(const TRoomStamp& stamp) {
    return tavrel::WriteStamp(db_.get(), stamp);
}

void TSqliteRecordDatabase::WriteRecord(const TIssueCardRecord& record) {
    tavrel::WriteRecord(db_.get(), record);
}

void TSqliteRecordDatabase::Create(const std::string& databaseFile) {
    // Claiming the name first makes the refusal of an existing file exact. The
    // journal holds guest names: owner and group only; SQLite gives its
    // journal files the same mode.
    TFileDescriptor fd(::open(databaseFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              FileModeIn(FolderOf(databaseFile), 0640)));
    if (!fd)
        throw std::runtime_error("无法新建 " + databaseFile + ": " + std::strerror(errno));
    fd.Close();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(databaseFile.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    TSqliteConnection db(raw);
    try {
        if (rc != SQLITE_OK)
            Fail(db.get());
        Execute(db.get(), Schema);
        Execute(db.get(), WriteTable);
    } catch (const std::exception& e) {
        db.reset();
        ::unlink(databaseFile.c_str());
        throw std::runtime_error("无法新建 " + databaseFile + ": " + e.what());
    }
}

} // namespace tavrel
