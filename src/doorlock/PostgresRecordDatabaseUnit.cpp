#include "doorlock/PostgresRecordDatabaseUnit.h"

#include <chrono>
#include <initializer_list>
#include <libpq-fe.h>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace tavrel {

void TPgConnectionClose::operator()(pg_conn* connection) const {
    PQfinish(connection);
}

namespace {

struct TPgResultClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using TPgResult = std::unique_ptr<PGresult, TPgResultClear>;

struct TConninfoFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// Defaults that a connection text may override: a server that does not answer
// must not hold a desk for minutes, nor a dead peer a row lock.
constexpr std::pair<const char*, const char*> ConnectionDefaults[] = {
    {"connect_timeout", "5"},           {"tcp_user_timeout", "10000"},
    {"keepalives_idle", "10"},          {"keepalives_interval", "5"},
    {"keepalives_count", "3"},          {"application_name", "tavrel"},
    {"options", "-c lock_timeout=10s"},
};

// The columns of both tables with the types the statements rely on; text
// columns may be of any width.
struct TColumn {
    const char* Name;
    const char* Type;
};
constexpr TColumn RoomColumns[] = {{"roomno", "text"},
                                   {"lastcheckintime", "timestamp without time zone"}};
constexpr TColumn RecordColumns[] = {{"registerid", "text"},
                                     {"cardno", "text"},
                                     {"roomno", "text"},
                                     {"cardtype", "integer"},
                                     {"lastcheckintime", "timestamp without time zone"},
                                     {"checkintime", "timestamp without time zone"},
                                     {"checkouttime", "timestamp without time zone"},
                                     {"iscopy", "boolean"},
                                     {"guestname", "text"},
                                     {"opratingtime", "timestamp without time zone"}};

// How long a connection that could not be made is not tried again.
constexpr auto RetryPause = std::chrono::seconds(2);

constexpr const char* Schema =
    "create table if not exists T_Room(RoomNo text primary key, LastCheckInTime timestamp(3));"
    "create table if not exists T_IssueCardRecord(RegisterId text, CardNo text, RoomNo text,"
    " CardType integer, LastCheckInTime timestamp(3), CheckInTime timestamp(3),"
    " CheckOutTime timestamp(3), IsCopy boolean, GuestName text, OpratingTime timestamp(3));";

constexpr const char* RecordColumnList = "RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                         "CheckInTime, CheckOutTime, IsCopy, GuestName, "
                                         "OpratingTime";

std::string TrimMessage(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::map<std::string, std::string> ParseConnectionText(const std::string& uri) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, TConninfoFree> options(PQconninfoParse(uri.c_str(), &error));
    if (!options) {
        std::string message = error ? TrimMessage(error) : "out of memory";
        PQfreemem(error);
        throw std::runtime_error("记录数据库的连接串无法解析: " + message);
    }
    std::map<std::string, std::string> values;
    for (PQconninfoOption* option = options.get(); option->keyword; ++option)
        if (option->val)
            values[option->keyword] = option->val;
    return values;
}

// A password written into the settings file would be readable by whoever can
// read that file and would end up in backups of it; libpq reads it from a
// password file instead.
void RefusePassword(const std::map<std::string, std::string>& values) {
    if (values.count("password"))
        throw std::runtime_error("记录数据库的连接串含有密码，本程序不使用它：请从 RecordDatabase "
                                 "中删去密码，改用 ~/.pgpass (PGPASSFILE)、客户端证书或本机 peer "
                                 "认证");
}

TPgConnection Connect(const std::string& uri, const std::string& name) {
    RefusePassword(ParseConnectionText(uri));
    std::vector<const char*> keys, values;
    for (const auto& [key, value] : ConnectionDefaults) {
        keys.push_back(key);
        values.push_back(value);
    }
    // Last, so that what the connection text says overrides the defaults.
    keys.push_back("dbname");
    values.push_back(uri.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    TPgConnection connection(PQconnectdbParams(keys.data(), values.data(), 1));
    if (!connection)
        throw std::runtime_error("记录数据库 " + name + ": out of memory");
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error("记录数据库 " + name + ": " +
                                 TrimMessage(PQerrorMessage(connection.get())));
    return connection;
}

bool Broken(PGconn* connection) {
    return PQstatus(connection) != CONNECTION_OK;
}

using TParams = std::vector<std::optional<std::string>>;

TPgResult Run(PGconn* connection, const char* statement, const TParams& params = {}) {
    std::vector<const char*> values;
    for (const auto& param : params)
        values.push_back(param ? param->c_str() : nullptr);
    // Without parameters, a text may hold several statements (the schema).
    TPgResult result(values.empty()
                         ? PQexec(connection, statement)
                         : PQexecParams(connection, statement, static_cast<int>(values.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0));
    ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(TrimMessage(PQerrorMessage(connection)));
    return result;
}

// Sets the room's stamp in one statement; true when the row was made.
bool WriteStamp(PGconn* connection, const TRoomStamp& stamp) {
    TPgResult result = Run(connection,
                           "insert into T_Room(RoomNo, LastCheckInTime) values($1, $2)"
                           " on conflict (RoomNo) do update set"
                           " LastCheckInTime = excluded.LastCheckInTime"
                           " returning xmax = 0",
                           {stamp.RoomNo, stamp.LastCheckInTime.FormatWithMilliseconds()});
    return PQntuples(result.get()) == 1 && std::string(PQgetvalue(result.get(), 0, 0)) == "t";
}

void WriteRecord(PGconn* connection, const TIssueCardRecord& r) {
    Run(connection,
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,"
        " CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)"
        " values($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
        {r.RegisterId, r.CardNo, r.RoomNo, std::to_string(r.CardType),
         r.LastCheckInTime.FormatWithMilliseconds(), r.CheckInTime.FormatWithMilliseconds(),
         r.CheckOutTime.FormatWithMilliseconds(), std::string(r.IsCopy ? "true" : "false"),
         r.GuestName, r.OpratingTime.FormatWithMilliseconds()});
}

// Takes the rows of the batch's rooms in one order, the same at every desk:
// two desks writing the same rooms in different orders would otherwise each
// wait for the other (a deadlock, or a wait until the lock timeout) instead
// of one simply waiting for the other's commit.
void LockRooms(PGconn* connection, const std::vector<const TRecordWrite*>& writes) {
    std::set<std::string> rooms;
    for (const TRecordWrite* write : writes)
        if (write->Stamp)
            rooms.insert(write->Stamp->RoomNo);
    if (rooms.empty())
        return;
    std::string array = "{";
    for (const std::string& room : rooms) {
        if (array.size() > 1)
            array += ',';
        array += '"';
        for (char c : room) {
            if (c == '"' || c == '\\')
                array += '\\';
            array += c;
        }
        array += '"';
    }
    array += '}';
    Run(connection,
        "select RoomNo from T_Room where RoomNo = any($1::text[]) order by RoomNo for update",
        {array});
}

std::vector<std::string> CheckTablesOn(PGconn* connection) {
    TPgResult columns =
        Run(connection, "select table_name::text, column_name::text, data_type::text"
                        " from information_schema.columns"
                        " where table_schema = current_schema()"
                        " and table_name in ('t_room', 't_issuecardrecord')");
    std::map<std::string, std::map<std::string, std::string>> found;
    for (int row = 0; row < PQntuples(columns.get()); ++row)
        found[PQgetvalue(columns.get(), row, 0)][PQgetvalue(columns.get(), row, 1)] =
            PQgetvalue(columns.get(), row, 2);

    std::vector<std::string> faults;
    auto check = [&](const char* shown, const char* table, const auto& expected) {
        auto it = found.find(table);
        if (it == found.end()) {
            faults.push_back(std::string("缺少表 ") + shown);
            return;
        }
        for (const TColumn& column : expected) {
            auto type = it->second.find(column.Name);
            if (type == it->second.end())
                faults.push_back(std::string("表 ") + shown + " 缺少列 " + column.Name);
            else if (type->second != column.Type &&
                     !(std::string(column.Type) == "text" && type->second == "character varying"))
                faults.push_back(std::string("列 ") + shown + "." + column.Name + " 的类型是 " +
                                 type->second + "，应为 " + column.Type);
        }
    };
    check("T_Room", "t_room", RoomColumns);
    check("T_IssueCardRecord", "t_issuecardrecord", RecordColumns);
    if (found.count("t_room") && found["t_room"].count("roomno")) {
        // The stamp's insert-or-update needs a unique room number.
        TPgResult unique = Run(connection, "select count(*) from pg_index i"
                                           " join pg_attribute a on a.attrelid = i.indrelid"
                                           " and a.attnum = i.indkey[0]"
                                           " where i.indrelid = to_regclass('t_room')"
                                           " and i.indisunique and i.indnkeyatts = 1"
                                           " and a.attname = 'roomno'");
        if (std::string(PQgetvalue(unique.get(), 0, 0)) == "0")
            faults.push_back("表 T_Room 的 RoomNo 没有唯一约束");
    }
    return faults;
}

} // namespace

TPostgresRecordDatabase::TPostgresRecordDatabase(std::string uri)
    : uri_(std::move(uri)), name_(Describe(uri_)) {}

TPostgresRecordDatabase::~TPostgresRecordDatabase() = default;

std::string TPostgresRecordDatabase::Describe(const std::string& uri) {
    std::map<std::string, std::string> values;
    try {
        values = ParseConnectionText(uri);
    } catch (const std::exception&) {
        // The text itself may hold a password: never show it.
        return "postgresql (连接串无法解析)";
    }
    auto value = [&](const char* key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    std::string text = "postgresql://";
    if (!value("user").empty())
        text += value("user") + "@";
    text += value("hostaddr").empty() ? value("host") : value("hostaddr");
    if (!value("port").empty())
        text += ":" + value("port");
    text += "/" + value("dbname");
    return text;
}

TPgConnection& TPostgresRecordDatabase::Ensure(TPgConnection& connection, TRetry& retry) {
    if (connection && !Broken(connection.get()))
        return connection;
    // A server that did not answer a moment ago is not asked again at once:
    // a host that drops packets would otherwise cost every card issue the
    // whole connect timeout, while the rows wait in the backlog anyway.
    auto now = std::chrono::steady_clock::now();
    if (now < retry.NotBefore)
        throw std::runtime_error(retry.Error);
    try {
        connection = Connect(uri_, name_);
    } catch (const std::exception& e) {
        connection.reset();
        retry.NotBefore = std::chrono::steady_clock::now() + RetryPause;
        retry.Error = e.what();
        throw;
    }
    retry.NotBefore = {};
    return connection;
}

void TPostgresRecordDatabase::Open() {
    std::lock_guard<std::mutex> guard(writeLock_);
    Ensure(writer_, writerRetry_);
}

TDateTime TPostgresRecordDatabase::ReadStamp(const std::string& RoomNo) {
    std::lock_guard<std::mutex> guard(readLock_);
    auto query = [&] {
        TPgResult result = Run(reader_.get(),
                               "select to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS.MS')"
                               " from T_Room where RoomNo = $1",
                               {RoomNo});
        if (PQntuples(result.get()) == 0 || PQgetisnull(result.get(), 0, 0))
            return TDateTime();
        return TDateTime::Parse(PQgetvalue(result.get(), 0, 0));
    };
    try {
        // A connection kept from before a server restart fails at its first
        // use: no reason to give a copy card no stamp, so it is replaced once.
        // One just made is not tried twice: a server that is away costs one
        // bounded connect.
        bool kept = reader_ && !Broken(reader_.get());
        Ensure(reader_, readerRetry_);
        try {
            return query();
        } catch (const std::exception&) {
            if (!kept || !Broken(reader_.get()))
                throw;
            reader_.reset();
            Ensure(reader_, readerRetry_);
            return query();
        }
    } catch (const std::exception& e) {
        if (reader_ && Broken(reader_.get()))
            reader_.reset();
        throw Named(e);
    }
}

std::vector<TWriteResult>
TPostgresRecordDatabase::WriteBatch(const std::vector<const TRecordWrite*>& writes) {
    std::lock_guard<std::mutex> guard(writeLock_);
    std::vector<TWriteResult> results(writes.size());
    try {
        bool kept = writer_ && !Broken(writer_.get());
        Ensure(writer_, writerRetry_);
        try {
            Run(writer_.get(), "begin");
        } catch (const std::exception&) {
            // Nothing but "begin" was sent: a connection kept from before a
            // server restart is replaced and the batch goes on.
            if (!kept || !Broken(writer_.get()))
                throw;
            writer_.reset();
            Ensure(writer_, writerRetry_);
            Run(writer_.get(), "begin");
        }
        PGconn* connection = writer_.get();
        LockRooms(connection, writes);
        for (size_t i = 0; i < writes.size(); ++i) {
            Run(connection, "savepoint write");
            try {
                if (writes[i]->Stamp)
                    results[i].NewRoom = WriteStamp(connection, *writes[i]->Stamp);
                if (writes[i]->Record)
                    WriteRecord(connection, *writes[i]->Record);
                Run(connection, "release savepoint write");
                results[i].Stored = true;
            } catch (const std::exception& e) {
                if (Broken(connection))
                    throw;
                results[i] = TWriteResult{false, false, e.what()};
                Run(connection, "rollback to savepoint write");
                Run(connection, "release savepoint write");
            }
        }
        Run(connection, "commit");
    } catch (const std::exception& e) {
        if (writer_ && !Broken(writer_.get()) && PQtransactionStatus(writer_.get()) != PQTRANS_IDLE)
            PQclear(PQexec(writer_.get(), "rollback"));
        writer_.reset();
        throw Named(e);
    }
    return results;
}

std::runtime_error TPostgresRecordDatabase::Named(const std::exception& e) const {
    // Errors of connecting name the server already.
    if (std::string(e.what()).rfind("记录数据库", 0) == 0)
        return std::runtime_error(e.what());
    return std::runtime_error("记录数据库 " + name_ + ": " + e.what());
}

void TPostgresRecordDatabase::Create(const std::string& uri) {
    std::string name = Describe(uri);
    TPgConnection connection = Connect(uri, name);
    try {
        // Tables already there are left as they are and only checked.
        Run(connection.get(), "set client_min_messages = warning");
        Run(connection.get(), Schema);
    } catch (const std::exception& e) {
        throw std::runtime_error("记录数据库 " + name + ": " + e.what());
    }
    std::vector<std::string> faults = CheckTablesOn(connection.get());
    if (!faults.empty()) {
        std::string text = "记录数据库 " + name + " 中已有的表不合要求:";
        for (const std::string& fault : faults)
            text += "\n  " + fault;
        throw std::runtime_error(text);
    }
}

std::vector<std::string> TPostgresRecordDatabase::CheckTables(const std::string& uri) {
    std::string name = Describe(uri);
    TPgConnection connection = Connect(uri, name);
    try {
        return CheckTablesOn(connection.get());
    } catch (const std::exception& e) {
        throw std::runtime_error("记录数据库 " + name + ": " + e.what());
    }
}

TPostgresRecordDatabase::TImported
TPostgresRecordDatabase::Import(const std::string& uri, const std::vector<TRow>& rooms,
                                const std::vector<TRow>& records) {
    std::string name = Describe(uri);
    TPgConnection connection = Connect(uri, name);
    PGconn* c = connection.get();
    std::vector<std::string> faults = CheckTablesOn(c);
    if (!faults.empty())
        throw std::runtime_error("记录数据库 " + name + " 的表不合要求: " + faults.front());
    TImported imported;
    try {
        Run(c, "begin");
        Run(c, "create temporary table ImportRoom(RoomNo text, LastCheckInTime timestamp(3))"
               " on commit drop");
        for (const TRow& room : rooms)
            Run(c, "insert into ImportRoom(RoomNo, LastCheckInTime) values($1, $2)", room);
        // A room keeps the newer stamp, so a second run, or rows a desk wrote
        // meanwhile, are never set back.
        TPgResult roomResult =
            Run(c, "insert into T_Room(RoomNo, LastCheckInTime)"
                   " select RoomNo, max(LastCheckInTime) from ImportRoom"
                   " where RoomNo is not null group by RoomNo"
                   " on conflict (RoomNo) do update set LastCheckInTime = excluded.LastCheckInTime"
                   " where excluded.LastCheckInTime is not null"
                   " and (T_Room.LastCheckInTime is null"
                   " or T_Room.LastCheckInTime < excluded.LastCheckInTime)");
        imported.Rooms = std::stoul(PQcmdTuples(roomResult.get()));

        Run(c, "create temporary table ImportRecord(like T_IssueCardRecord) on commit drop");
        std::string insert = std::string("insert into ImportRecord(") + RecordColumnList +
                             ") values($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
        for (const TRow& record : records)
            Run(c, insert.c_str(), record);
        // Each distinct row is added as often as the file has it more than
        // the server: equal rows (all columns, NULLs equal) count once each.
        std::string columns = RecordColumnList;
        std::string copy = "insert into T_IssueCardRecord(" + columns + ") select " + columns +
                           " from (select " + columns +
                           ", sum(Source) as Wanted, count(*) - sum(Source) as Present from"
                           " (select " +
                           columns + ", 1 as Source from ImportRecord union all select " + columns +
                           ", 0 from T_IssueCardRecord) AllRows group by " + columns +
                           ") Counted, generate_series(1, (Wanted - Present)::integer)"
                           " where Wanted > Present";
        TPgResult recordResult = Run(c, copy.c_str());
        imported.Records = std::stoul(PQcmdTuples(recordResult.get()));
        Run(c, "commit");
    } catch (const std::exception& e) {
        throw std::runtime_error("记录数据库 " + name + ": " + e.what());
    }
    return imported;
}

} // namespace tavrel
