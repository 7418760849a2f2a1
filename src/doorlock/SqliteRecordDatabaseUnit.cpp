#include "doorlock/SqliteRecordDatabaseUnit.h"

#include "common/DurableFile.h"
#include "common/FileDescriptor.h"
#include "common/ProgramFolder.h"
#include "common/SharedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <variant>

namespace tavrel {
namespace {

// Another program reading the file holds it briefly; wait that long for it,
// and no longer: a card is waiting for its answer.
constexpr int BusyTimeoutMs = 3000;

// The names of the writes stored, so that one sent again is stored once.
constexpr const char* WriteTable =
    "create table if not exists T_RecordWrite(WriteId text primary key);";

// Date-times are kept as text, which sorts as the times do.
const char* ColumnType(const TJournalColumn& column) {
    using TKind = TJournalColumn::TKind;
    return column.Kind() == TKind::Integer || column.Kind() == TKind::Boolean ? "integer" : "text";
}

std::string Schema() {
    return "create table T_Room(RoomNo text, LastCheckInTime text);"
           "create index IX_T_Room_RoomNo on T_Room(RoomNo);"
           "create table T_IssueCardRecord(" +
           JoinJournalColumns([](const TJournalColumn& column, size_t) {
               return column.Name + (" " + std::string(ColumnType(column)));
           }) +
           ");";
}

std::string JournalColumnNames() {
    return JoinJournalColumns([](const TJournalColumn& column, size_t) { return column.Name; });
}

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
    int Columns() { return sqlite3_column_count(statement_); }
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

void WriteRecord(sqlite3* db, const TIssueCardRecord& record) {
    static const std::string statement =
        "insert into T_IssueCardRecord(" + JournalColumnNames() + ")\n Values(" +
        JoinJournalColumns(
            [](const TJournalColumn& column, size_t) { return ":" + std::string(column.Name); }) +
        ")";
    TStatement insert(db, statement.c_str());
    for (const TJournalColumn& column : JournalColumns) {
        std::string parameter = ":" + std::string(column.Name);
        std::visit([&](auto field) { insert.Bind(parameter.c_str(), record.*field); },
                   column.Field);
    }
    insert.Step();
}

// Every row of a query, each column as its text or NULL.
std::vector<TStoredRow> ReadRows(sqlite3* db, const std::string& query) {
    TStatement statement(db, query.c_str());
    std::vector<TStoredRow> rows;
    while (statement.Step()) {
        TStoredRow row;
        for (int i = 0; i < statement.Columns(); ++i)
            row.push_back(statement.IsNull(i) ? std::nullopt
                                              : std::optional<std::string>(statement.Text(i)));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

bool TSqliteRecordDatabase::IsAccessFile(const std::string& file) {
    TFileDescriptor fd;
    try {
        fd = OpenSharedFile(file, O_RDONLY);
    } catch (const std::system_error&) {
        return false; // SQLite tells what keeps it from the file
    }
    // Access databases begin with a Jet or ACE signature at byte 4.
    char head[20] = {};
    if (::pread(fd.Get(), head, sizeof head, 0) < 0)
        return false;
    std::string signature(head + 4, 15);
    return signature == "Standard Jet DB" || signature == "Standard ACE DB";
}

TSqliteRecordDatabase::TSqliteRecordDatabase(std::string databaseFile)
    : databaseFile_(std::move(databaseFile)) {}

TSqliteRecordDatabase::~TSqliteRecordDatabase() = default;

TSqliteConnection TSqliteRecordDatabase::Connect() {
    struct stat info {};
    if (::lstat(databaseFile_.c_str(), &info) != 0)
        throw std::runtime_error("找不到记录数据库 " + databaseFile_ + ": " + std::strerror(errno));
    bool access;
    try {
        access = IsAccessFile(databaseFile_);
    } catch (const std::exception& e) {
        throw std::runtime_error("记录数据库 " + databaseFile_ + ": " + e.what());
    }
    if (access) {
        std::string folder = databaseFile_.substr(0, databaseFile_.rfind('/') + 1);
        throw std::runtime_error(
            "记录数据库 " + databaseFile_ +
            " 是旧版 Access (Jet) 数据库，本程序不能读取（本程序使用 SQLite 数据库）。"
            "请运行 tavrel-admin create-database --replace-access " +
            folder +
            "：旧文件改名为 Client.mdb.access-日期-时间 "
            "保留，并新建空的记录数据库（旧数据不会迁移）");
    }
    try {
        TSqliteConnection db = OpenSqliteConnection(databaseFile_, SQLITE_OPEN_READWRITE);
        sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
        // Readers never wait for a writer, and a commit is on disk before it
        // returns: nobody is answered before the rows that answer reports.
        Execute(db.get(), "pragma journal_mode=wal");
        Execute(db.get(), "pragma synchronous=full");
        // Reading the schema proves that the file is a database. A file
        // made before writes were named gets the table of their names.
        Execute(db.get(), "select count(*) from sqlite_master");
        Execute(db.get(), WriteTable);
        return db;
    } catch (const std::exception& e) {
        throw std::runtime_error("记录数据库 " + databaseFile_ + ": " + e.what());
    }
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
    try {
        TSqliteConnection db = OpenSqliteConnection(databaseFile, SQLITE_OPEN_READWRITE);
        Execute(db.get(), Schema().c_str());
        Execute(db.get(), WriteTable);
    } catch (const std::exception& e) {
        ::unlink(databaseFile.c_str());
        throw std::runtime_error("无法新建 " + databaseFile + ": " + e.what());
    }
}

TStoredRows TSqliteRecordDatabase::ReadAll(const std::string& databaseFile) {
    try {
        TSqliteConnection db = OpenSqliteConnection(databaseFile, SQLITE_OPEN_READONLY);
        TStoredRows rows;
        rows.Rooms = ReadRows(db.get(), "select RoomNo, LastCheckInTime from T_Room");
        rows.Records =
            ReadRows(db.get(), "select " + JournalColumnNames() + " from T_IssueCardRecord");
        return rows;
    } catch (const std::exception& e) {
        throw std::runtime_error(databaseFile + ": " + e.what());
    }
}

std::vector<std::string> TSqliteRecordDatabase::MissingTables() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> missing;
    for (const char* table : {"T_Room", "T_IssueCardRecord"}) {
        TStatement known(Connection(),
                         "select 1 from sqlite_master where type='table' and name=:Name");
        if (!known.Bind(":Name", std::string(table)).Step())
            missing.push_back(table);
    }
    return missing;
}

} // namespace tavrel
