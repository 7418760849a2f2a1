#include "doorlock/SqliteRecordDatabaseUnit.h"

#include "common/FileDescriptor.h"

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

// Another program reading the file holds it briefly; wait that long for it.
constexpr int BusyTimeoutMs = 3000;

constexpr const char* Schema =
    "create table T_Room(RoomNo text, LastCheckInTime text);"
    "create index IX_T_Room_RoomNo on T_Room(RoomNo);"
    "create table T_IssueCardRecord(RegisterId text, CardNo text, RoomNo text,"
    " CardType integer, LastCheckInTime text, CheckInTime text, CheckOutTime text,"
    " IsCopy integer, GuestName text, OpratingTime text);";

[[noreturn]] void Fail(sqlite3* db) {
    throw std::runtime_error(db ? sqlite3_errmsg(db) : "out of memory");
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
    char* message = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw std::runtime_error(error);
    }
}

// Sets the room's stamp on its row, or makes the row; true when made.
bool WriteStamp(sqlite3* db, const TRoomStamp& stamp) {
    TStatement update(db,
                      "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
    update.Bind(":LastCheckInTime", stamp.LastCheckInTime).Bind(":RoomNo", stamp.RoomNo).Step();
    if (sqlite3_changes(db) > 0)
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

// A connection that failed is dropped, so the next call opens it afresh
// (the file may have been replaced or repaired meanwhile).
void Drop(sqlite3*& db) {
    sqlite3_close_v2(std::exchange(db, nullptr));
}

} // namespace

TSqliteRecordDatabase::TSqliteRecordDatabase(std::string databaseFile)
    : databaseFile_(std::move(databaseFile)) {}

TSqliteRecordDatabase::~TSqliteRecordDatabase() {
    sqlite3_close_v2(writer_);
    sqlite3_close_v2(reader_);
}

sqlite3* TSqliteRecordDatabase::Connect() {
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
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(databaseFile_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    try {
        if (rc != SQLITE_OK)
            Fail(db);
        sqlite3_busy_timeout(db, BusyTimeoutMs);
        // Readers never wait for a writer, and a commit is on disk before it
        // returns: nobody is answered before the rows that answer reports.
        Execute(db, "pragma journal_mode=wal");
        Execute(db, "pragma synchronous=full");
        // Reading the schema proves that the file is a database.
        Execute(db, "select count(*) from sqlite_master");
    } catch (const std::exception& e) {
        sqlite3_close_v2(db);
        throw std::runtime_error("记录数据库 " + databaseFile_ + ": " + e.what());
    }
    return db;
}

void TSqliteRecordDatabase::Open() {
    std::lock_guard<std::mutex> guard(writeLock_);
    if (!writer_)
        writer_ = Connect();
}

TDateTime TSqliteRecordDatabase::ReadStamp(const std::string& RoomNo) {
    std::lock_guard<std::mutex> guard(readLock_);
    try {
        if (!reader_)
            reader_ = Connect();
        TStatement query(reader_, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        query.Bind(":RoomNo", RoomNo);
        if (query.Step() && !query.IsNull(0))
            return TDateTime::Parse(query.Text(0));
        return TDateTime();
    } catch (...) {
        Drop(reader_);
        throw;
    }
}

std::vector<TWriteResult>
TSqliteRecordDatabase::WriteBatch(const std::vector<const TRecordWrite*>& writes) {
    std::lock_guard<std::mutex> guard(writeLock_);
    std::vector<TWriteResult> results(writes.size());
    try {
        if (!writer_)
            writer_ = Connect();
        Execute(writer_, "begin immediate");
        for (size_t i = 0; i < writes.size(); ++i) {
            Execute(writer_, "savepoint write");
            try {
                if (writes[i]->Stamp)
                    results[i].NewRoom = WriteStamp(writer_, *writes[i]->Stamp);
                if (writes[i]->Record)
                    WriteRecord(writer_, *writes[i]->Record);
                Execute(writer_, "release write");
                results[i].Stored = true;
            } catch (const std::exception& e) {
                results[i] = TWriteResult{false, false, e.what()};
                Execute(writer_, "rollback to write");
                Execute(writer_, "release write");
            }
        }
        Execute(writer_, "commit");
    } catch (...) {
        if (writer_ && !sqlite3_get_autocommit(writer_))
            sqlite3_exec(writer_, "rollback", nullptr, nullptr, nullptr);
        Drop(writer_);
        throw;
    }
    return results;
}

void TSqliteRecordDatabase::Create(const std::string& databaseFile) {
    // Claiming the name first makes the refusal of an existing file exact. The
    // journal holds guest names: owner and group only; SQLite gives its
    // journal files the same mode.
    TFileDescriptor fd(::open(databaseFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
    if (!fd)
        throw std::runtime_error("无法新建 " + databaseFile + ": " + std::strerror(errno));
    fd.Close();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    try {
        if (rc != SQLITE_OK)
            Fail(db);
        Execute(db, Schema);
    } catch (const std::exception& e) {
        sqlite3_close_v2(db);
        ::unlink(databaseFile.c_str());
        throw std::runtime_error("无法新建 " + databaseFile + ": " + e.what());
    }
    sqlite3_close_v2(db);
}

} // namespace tavrel
