#include "doorlock/PostgresRecordDatabaseUnit.h"

#include "common/StrUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <libpq-fe.h>
#include <map>
#include <poll.h>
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

// Defaults that a connection text may override, each by naming it: a site
// knows its network better, and the tests raise the bounds they do not test.
// A server that does not answer must not hold a desk for minutes, nor a dead
// peer a row lock. A statement that waits for a lock gives up on the
// server's side; one whose server does not answer at all, and a commit that
// waits for a synchronous standby that is away, give up on ours (see Run).
// The client's keepalives and TCP timeout find a server that is gone; the
// server's own (SessionSettings) find a desk that is gone.
constexpr std::pair<const char*, const char*> ConnectionDefaults[] = {
    {"connect_timeout", "5"},      // seconds
    {"tcp_user_timeout", "10000"}, // milliseconds unacknowledged
    {"keepalives_idle", "10"},     // seconds
    {"keepalives_interval", "5"},  // seconds
    {"keepalives_count", "3"},     // probes
    {"application_name", "tavrel"},
};

// The server's settings for each session, before the connection text's own
// `options`: a later -c wins, so the text may change one without losing the
// rest. A desk never waits on anything but the server inside a transaction,
// so a transaction that sits idle for long is a desk cut off or stalled:
// the server ends it, and with it the room locks the other desks wait for,
// sooner than their lock wait runs out. A statement the desk gave up on is
// ended too once the desk has closed the connection: the server looks for
// its client every second while it runs one.
constexpr const char* SessionSettings =
    "-c lock_timeout=3s -c statement_timeout=5s -c idle_in_transaction_session_timeout=2s"
    " -c client_connection_check_interval=1000"
    " -c tcp_keepalives_idle=10 -c tcp_keepalives_interval=5 -c tcp_keepalives_count=3"
    " -c tcp_user_timeout=10000";

// The longest a batch, or a read of a stamp, waits for the server in all.
constexpr auto BatchTimeout = std::chrono::seconds(8);
constexpr auto ReadTimeout = std::chrono::seconds(5);

// The first key of the advisory locks that stand for rooms.
constexpr int RoomLockClass = 0x74617672;

// A column's type: as the schema makes it, and as the server then names it.
// Text columns may be of any width.
struct TColumnType {
    const char* Made;
    const char* Named;
};
constexpr TColumnType TextType{"text", "text"};
constexpr TColumnType TimeType{"timestamp(3)", "timestamp without time zone"};

TColumnType ColumnType(const TJournalColumn& column) {
    switch (column.Kind()) {
    case TJournalColumn::TKind::Integer:
        return {"integer", "integer"};
    case TJournalColumn::TKind::Boolean:
        return {"boolean", "boolean"};
    case TJournalColumn::TKind::DateTime:
        return TimeType;
    case TJournalColumn::TKind::Text:
        break;
    }
    return TextType;
}

std::string JournalColumnNames() {
    return JoinJournalColumns([](const TJournalColumn& column, size_t) { return column.Name; });
}

// The journal's parameters: $1, $2 and so on.
std::string JournalParameters() {
    return JoinJournalColumns(
        [](const TJournalColumn&, size_t position) { return "$" + std::to_string(position); });
}

// How long a connection that could not be made is not tried again.
constexpr auto RetryPause = std::chrono::seconds(2);

// The names of the writes stored, so that one sent again is stored once.
constexpr const char* WriteTable =
    "create table if not exists T_RecordWrite(WriteId text primary key);";

std::string Schema() {
    return "create table if not exists T_Room(RoomNo text primary key,"
           " LastCheckInTime timestamp(3));"
           "create table if not exists T_IssueCardRecord(" +
           JoinJournalColumns([](const TJournalColumn& column, size_t) {
               return column.Name + (" " + std::string(ColumnType(column).Made));
           }) +
           ");" + WriteTable;
}

std::string TrimMessage(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// Where a text libpq cannot read goes wrong, counted from 1, when it can be
// told: libpq's own messages quote the whole text, a password included, and
// are never shown.
std::optional<size_t> FaultPosition(const std::string& text, const std::string& message) {
    size_t at = message.find("at position ");
    if (at != std::string::npos) {
        size_t position = 0;
        for (size_t i = at + 12; i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i)
            position = position * 10 + static_cast<size_t>(message[i] - '0');
        return position + 1;
    }
    size_t open = text.find('[');
    if (open != std::string::npos && text.find(']', open) == std::string::npos)
        return open + 1;
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && !(i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])))
            return i + 1;
    if (text.find("://") != std::string::npos) {
        size_t blank = text.find(' ');
        if (blank != std::string::npos)
            return blank + 1;
    }
    return std::nullopt;
}

std::map<std::string, std::string> ParseConnectionText(const std::string& uri) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, TConninfoFree> options(PQconninfoParse(uri.c_str(), &error));
    if (!options) {
        std::string message = error ? error : "";
        PQfreemem(error);
        std::optional<size_t> position = FaultPosition(uri, message);
        throw std::runtime_error(
            "记录数据库的连接串 (不是有效的连接 URI)" +
            (position ? "：第 " + std::to_string(*position) + " 个字符处有误" : std::string()) +
            "。请检查 Option.ini 中 [DoorlockOption] RecordDatabase 的值");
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
constexpr const char* PasswordRefusal =
    "记录数据库的连接串含有密码，本程序不使用它：请从 RecordDatabase 中删去密码，改用 ~/.pgpass "
    "(PGPASSFILE)、客户端证书或本机 peer 认证";

// Parameters that part the password from the server it belongs to. libpq
// looks a password up in the password file by host, port, database and user,
// so whoever may write the settings file could otherwise have the desk's
// password sent to a machine of theirs under the name of the real server, or
// read from a file of their choosing. host lists (and the order in which they
// are tried) stay allowed: each host is sent only its own line.
struct TRedirecting {
    const char* key;
    const char* why;
};
constexpr TRedirecting Redirecting[] = {
    {"hostaddr", "libpq 按 host 在密码文件中找出密码，却把它发往 hostaddr 所指的地址。请删去 "
                 "hostaddr，只用 host 指明服务器"},
    {"passfile", "它让程序从另一个文件读取密码。请删去 passfile，把密码放在本账户的 ~/.pgpass "
                 "或 PGPASSFILE 所指的文件中"},
    {"service", "它从连接服务文件取得参数，其中可有 hostaddr 或 passfile。请删去 service，把参数"
                "直接写在 RecordDatabase 中"},
};

std::optional<std::string> RefusalOf(const std::map<std::string, std::string>& values) {
    if (values.count("password"))
        return PasswordRefusal;
    for (const TRedirecting& parameter : Redirecting)
        if (values.count(parameter.key))
            return "记录数据库的连接串含有参数 " + std::string(parameter.key) +
                   "，本程序拒绝使用它：" + parameter.why;
    return std::nullopt;
}

TPgConnection Connect(const std::string& uri, const std::string& name) {
    std::map<std::string, std::string> given = ParseConnectionText(uri);
    if (std::optional<std::string> refused = RefusalOf(given))
        throw std::runtime_error(*refused);
    std::vector<const char*> keys, values;
    for (const auto& [key, value] : ConnectionDefaults) {
        keys.push_back(key);
        values.push_back(value);
    }
    // Then the connection text, so that what it says overrides the defaults;
    // its options only after the session's settings.
    keys.push_back("dbname");
    values.push_back(uri.c_str());
    auto options = given.find("options");
    std::string settings =
        SessionSettings + (options == given.end() ? std::string() : " " + options->second);
    keys.push_back("options");
    values.push_back(settings.c_str());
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
using TDeadline = std::chrono::steady_clock::time_point;

// What a failed statement means for its rows, by its SQLSTATE.
ERecordDatabase::TKind KindOf(const std::string& state) {
    std::string kind = state.substr(0, 2);
    // Data exceptions, constraints, limits such as an index row too large.
    if (kind == "22" || kind == "23" || kind == "54")
        return ERecordDatabase::TKind::RowRefused;
    if (state == "40P01" || state == "40001")
        return ERecordDatabase::TKind::Conflict;
    return ERecordDatabase::TKind::Passing;
}

// Runs a statement and waits for its results until `deadline`. A server that
// does not answer in time (stopped, or a network that drops packets) throws
// ERecordDatabase, and the connection is then unusable: the caller drops it.
TPgResult Run(PGconn* connection, const char* statement, const TParams& params,
              TDeadline deadline) {
    std::vector<const char*> values;
    for (const auto& param : params)
        values.push_back(param ? param->c_str() : nullptr);
    // Without parameters, a text may hold several statements (the schema).
    int sent = values.empty()
                   ? PQsendQuery(connection, statement)
                   : PQsendQueryParams(connection, statement, static_cast<int>(values.size()),
                                       nullptr, values.data(), nullptr, nullptr, 0);
    if (!sent)
        throw ERecordDatabase(TrimMessage(PQerrorMessage(connection)),
                              ERecordDatabase::TKind::Passing);
    TPgResult last, failed;
    for (;;) {
        while (PQisBusy(connection)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                throw ERecordDatabase("服务器在限定时间内没有应答",
                                      ERecordDatabase::TKind::Passing);
            }
            pollfd ready{PQsocket(connection), POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                throw ERecordDatabase("poll failed", ERecordDatabase::TKind::Passing);
            if (!PQconsumeInput(connection))
                throw ERecordDatabase(TrimMessage(PQerrorMessage(connection)),
                                      ERecordDatabase::TKind::Passing);
        }
        TPgResult result(PQgetResult(connection));
        if (!result)
            break;
        ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failed)
            failed = std::move(result);
        else
            last = std::move(result);
    }
    if (failed) {
        const char* state = PQresultErrorField(failed.get(), PG_DIAG_SQLSTATE);
        throw ERecordDatabase(TrimMessage(PQresultErrorMessage(failed.get())),
                              KindOf(state ? state : ""));
    }
    if (!last)
        throw ERecordDatabase(TrimMessage(PQerrorMessage(connection)),
                              ERecordDatabase::TKind::Passing);
    return last;
}

// For statements outside the record path (the admin tool's): a generous
// bound, so that a server that stops answering still ends the command.
TPgResult Run(PGconn* connection, const char* statement, const TParams& params = {}) {
    return Run(connection, statement, params,
               std::chrono::steady_clock::now() + std::chrono::minutes(5));
}

// A room's lock key: the same at every desk, whatever its server.
int32_t RoomLockKey(const std::string& room) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : room)
        hash = (hash ^ c) * 16777619u;
    return static_cast<int32_t>(hash);
}

// Locks the batch's rooms in one order, the same at every desk, whether or
// not they have a row yet: two desks writing the same rooms in different
// orders would otherwise each wait for the other (a deadlock) instead of one
// simply waiting for the other's commit. The locks go with the transaction.
void LockRooms(PGconn* connection, const std::vector<const TRecordWrite*>& writes,
               TDeadline deadline) {
    std::set<int32_t> keys;
    for (const TRecordWrite* write : writes)
        if (write->Stamp)
            keys.insert(RoomLockKey(write->Stamp->RoomNo));
    if (keys.empty())
        return;
    std::string array = "{";
    for (int32_t key : keys)
        array += (array.size() > 1 ? "," : "") + std::to_string(key);
    array += '}';
    // unnest yields the keys in the array's order, and each row is locked
    // before the next is read.
    Run(connection,
        ("select pg_advisory_xact_lock(" + std::to_string(RoomLockClass) +
         ", k) from unnest($1::int[]) as k")
            .c_str(),
        {array}, deadline);
}

// How long a comparison of the clocks holds, the longest one waits, and how
// often a clock still wrong is logged again.
constexpr auto ClockInterval = std::chrono::minutes(5);
constexpr auto ClockWait = std::chrono::seconds(5);
constexpr auto ClockLogInterval = std::chrono::hours(1);

// How far `clock` is ahead of the server's, from one round trip: the
// server's moment is taken as its middle. clock_timestamp() is that moment
// itself, where now() would be the start of a transaction.
std::chrono::milliseconds MeasureClock(PGconn* connection,
                                       const TPostgresRecordDatabase::TWallClock& clock) {
    auto sent = clock();
    TPgResult result =
        Run(connection, "select (extract(epoch from clock_timestamp()) * 1000)::bigint", {},
            std::chrono::steady_clock::now() + ClockWait);
    auto answered = clock();
    auto here = std::chrono::duration_cast<std::chrono::milliseconds>(
        (sent + (answered - sent) / 2).time_since_epoch());
    return here - std::chrono::milliseconds(std::stoll(PQgetvalue(result.get(), 0, 0)));
}

// Each table's columns with their types, as the catalogue names them.
using TFoundColumns = std::map<std::string, std::map<std::string, std::string>>;
using TExpectedColumns = std::vector<std::pair<std::string, TColumnType>>;

TFoundColumns FoundColumns(PGconn* connection) {
    TPgResult columns =
        Run(connection, "select table_name::text, column_name::text, data_type::text"
                        " from information_schema.columns"
                        " where table_schema = current_schema()"
                        " and table_name in ('t_room', 't_issuecardrecord')");
    TFoundColumns found;
    for (int row = 0; row < PQntuples(columns.get()); ++row)
        found[PQgetvalue(columns.get(), row, 0)][PQgetvalue(columns.get(), row, 1)] =
            PQgetvalue(columns.get(), row, 2);
    return found;
}

void CheckColumns(const TFoundColumns& found, const char* shown, const char* table,
                  const TExpectedColumns& expected, std::vector<std::string>& faults) {
    auto it = found.find(table);
    if (it == found.end()) {
        faults.push_back(std::string("缺少表 ") + shown);
        return;
    }
    for (const auto& [name, wanted] : expected) {
        auto type = it->second.find(name);
        if (type == it->second.end())
            faults.push_back(std::string("表 ") + shown + " 缺少列 " + name);
        else if (type->second != wanted.Named &&
                 !(std::string(wanted.Named) == "text" && type->second == "character varying"))
            faults.push_back(std::string("列 ") + shown + "." + name + " 的类型是 " + type->second +
                             "，应为 " + wanted.Named);
    }
}

std::vector<std::string> CheckTablesOn(PGconn* connection) {
    TFoundColumns found = FoundColumns(connection);
    // The columns of both tables with the types the statements rely on.
    TExpectedColumns roomColumns{{"roomno", TextType}, {"lastcheckintime", TimeType}};
    TExpectedColumns recordColumns;
    for (const TJournalColumn& column : JournalColumns)
        // The catalogue holds the names folded to lower case.
        recordColumns.emplace_back(LowerText(column.Name), ColumnType(column));

    std::vector<std::string> faults;
    CheckColumns(found, "T_Room", "t_room", roomColumns, faults);
    CheckColumns(found, "T_IssueCardRecord", "t_issuecardrecord", recordColumns, faults);
    // Tables made before writes were named lack it; the program adds it
    // itself only where its account may create tables.
    TPgResult written = Run(connection, "select to_regclass('t_recordwrite') is not null");
    if (found.count("t_room") && std::string(PQgetvalue(written.get(), 0, 0)) != "t")
        faults.push_back("缺少表 T_RecordWrite（运行 tavrel-admin create-database --url 可补上）");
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

// The items of a libpq list such as "db1,db2" or "5432,", empty ones kept:
// each stands for the host or port in its place.
std::vector<std::string> CommaList(const std::string& text) {
    std::vector<std::string> items;
    if (text.empty())
        return items;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        items.push_back(text.substr(start, comma - start));
    items.push_back(text.substr(start));
    return items;
}

} // namespace

TPostgresRecordDatabase::TPostgresRecordDatabase(std::string uri, TLogSink log, TWallClock clock)
    : uri_(std::move(uri)), name_(Describe(uri_)), log_(std::move(log)), clock_(std::move(clock)) {}

TPostgresRecordDatabase::~TPostgresRecordDatabase() = default;

std::string TPostgresRecordDatabase::Describe(const std::string& uri) {
    std::map<std::string, std::string> values;
    try {
        values = ParseConnectionText(uri);
    } catch (const std::exception&) {
        // The text itself may hold a password: never show it.
        return "postgresql (不是有效的连接 URI)";
    }
    auto value = [&](const char* key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    std::string text = "postgresql://";
    if (!value("user").empty())
        text += value("user") + "@";
    // Each host with its own port, as libpq pairs them: one port serves
    // every host, and a host without one has the default.
    std::vector<std::string> hosts =
        CommaList(value("hostaddr").empty() ? value("host") : value("hostaddr"));
    std::vector<std::string> ports = CommaList(value("port"));
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (i)
            text += ",";
        // An IPv6 address in brackets, so its colons are not taken for the port's.
        text += hosts[i].find(':') == std::string::npos ? hosts[i] : "[" + hosts[i] + "]";
        const std::string& port = ports.size() == 1 ? ports[0] : i < ports.size() ? ports[i] : "";
        if (!port.empty())
            text += ":" + port;
    }
    text += "/" + value("dbname");
    return text;
}

std::optional<std::string> TPostgresRecordDatabase::Refusal(const std::string& uri) {
    try {
        return RefusalOf(ParseConnectionText(uri));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TPgConnection& TPostgresRecordDatabase::Ensure(TPgConnection& connection, TRetry& retry) {
    if (connection && !Broken(connection.get())) {
        try {
            CompareClocks(connection.get(), false);
            return connection;
        } catch (const std::exception&) {
            // As after a restart of the server: a connection made afresh.
            connection.reset();
        }
    }
    // A server that did not answer a moment ago is not asked again at once:
    // a host that drops packets would otherwise cost every card issue the
    // whole connect timeout, while the rows wait in the backlog anyway.
    auto now = std::chrono::steady_clock::now();
    if (now < retry.NotBefore)
        throw std::runtime_error(retry.Error);
    try {
        connection = Connect(uri_, name_);
        CompareClocks(connection.get(), true);
    } catch (const std::exception& e) {
        connection.reset();
        retry.NotBefore = std::chrono::steady_clock::now() + RetryPause;
        ERecordDatabase named = Named(e);
        retry.Error = named.what();
        throw named;
    }
    retry.NotBefore = {};
    return connection;
}

void TPostgresRecordDatabase::CompareClocks(PGconn* connection, bool fresh) {
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(clockLock_);
        if (!fresh && clockOffset_ && now - clockCompared_ < ClockInterval)
            return;
    }
    std::chrono::milliseconds offset = MeasureClock(connection, clock_);
    std::string line;
    int64_t seconds = std::chrono::round<std::chrono::seconds>(offset).count();
    {
        std::lock_guard<std::mutex> guard(clockLock_);
        clockOffset_ = offset;
        clockCompared_ = now;
        if (std::chrono::abs(offset) > ClockTolerance) {
            if (!clockLogged_ || now - *clockLogged_ >= ClockLogInterval) {
                clockLogged_ = now;
                line = "本机时钟比记录数据库 " + name_ + " 的服务器时钟" +
                       (seconds < 0 ? "慢 " : "快 ") + std::to_string(std::abs(seconds)) +
                       " 秒：新卡的入住时间取自本机时钟，与其他前台所发的卡对不上。请校准本机时钟"
                       "（例如启用 NTP 时间同步）";
            }
        } else if (clockLogged_) {
            clockLogged_.reset();
            line = "本机时钟已与记录数据库 " + name_ + " 的服务器时钟一致（相差 " +
                   std::to_string(seconds) + " 秒）";
        }
    }
    if (!line.empty() && log_)
        log_(line);
}

std::optional<std::chrono::milliseconds> TPostgresRecordDatabase::ClockOffset() const {
    std::lock_guard<std::mutex> guard(clockLock_);
    return clockOffset_;
}

void TPostgresRecordDatabase::WithConnection(TPgConnection& connection, TRetry& retry,
                                             const std::function<void()>& work) {
    bool kept = connection && !Broken(connection.get());
    Ensure(connection, retry);
    try {
        work();
    } catch (const ERecordDatabase&) {
        if (!kept || !Broken(connection.get()))
            throw;
        connection.reset();
        Ensure(connection, retry);
        work();
    }
}

void TPostgresRecordDatabase::Open() {
    std::lock_guard<std::mutex> guard(writeLock_);
    Ensure(writer_, writerRetry_);
}

TDateTime TPostgresRecordDatabase::ReadStamp(const std::string& RoomNo) {
    std::lock_guard<std::mutex> guard(readLock_);
    TDeadline deadline = std::chrono::steady_clock::now() + ReadTimeout;
    TDateTime stamp;
    try {
        WithConnection(reader_, readerRetry_, [&] {
            TPgResult result = Run(reader_.get(),
                                   "select to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS.MS')"
                                   " from T_Room where RoomNo = $1",
                                   {RoomNo}, deadline);
            stamp = PQntuples(result.get()) == 0 || PQgetisnull(result.get(), 0, 0)
                        ? TDateTime()
                        : TDateTime::Parse(PQgetvalue(result.get(), 0, 0));
        });
        return stamp;
    } catch (const std::exception& e) {
        // After a failure the connection may still be waiting for an answer:
        // the next read starts on a new one.
        reader_.reset();
        throw Named(e);
    }
}

void TPostgresRecordDatabase::BeginBatch(const std::vector<const TRecordWrite*>& writes) {
    batchLock_ = std::unique_lock<std::mutex>(writeLock_);
    deadline_ = std::chrono::steady_clock::now() + BatchTimeout;
    try {
        WithConnection(writer_, writerRetry_, [&] { Run(writer_.get(), "begin", {}, deadline_); });
        if (!writeTableKnown_) {
            // Tables made before writes were named lack the table of their
            // names; the program adds it when the server lets it.
            TPgResult known = Run(writer_.get(), "select to_regclass('t_recordwrite') is not null",
                                  {}, deadline_);
            if (std::string(PQgetvalue(known.get(), 0, 0)) != "t")
                Run(writer_.get(), WriteTable, {}, deadline_);
            writeTableKnown_ = true;
        }
        LockRooms(writer_.get(), writes, deadline_);
    } catch (const std::exception& e) {
        throw Named(e);
    }
}

void TPostgresRecordDatabase::CommitBatch() {
    try {
        Run(writer_.get(), "commit", {}, deadline_);
    } catch (const std::exception& e) {
        throw Named(e);
    }
    batchLock_.unlock();
}

void TPostgresRecordDatabase::AbortBatch() noexcept {
    // Closing the connection rolls back what is open: a rollback sent to a
    // server that does not answer would wait once more.
    writer_.reset();
    writeTableKnown_ = false;
    if (batchLock_.owns_lock())
        batchLock_.unlock();
}

void TPostgresRecordDatabase::Savepoint() {
    Run(writer_.get(), "savepoint write", {}, deadline_);
}

void TPostgresRecordDatabase::ReleaseSavepoint() {
    Run(writer_.get(), "release savepoint write", {}, deadline_);
}

void TPostgresRecordDatabase::RollbackToSavepoint() {
    // A statement that ran out of time here still runs on the server: the
    // connection takes nothing more, and goes with the batch. A cancel would
    // open a connection of its own, which a server that is away holds for
    // the TCP timeout while every card waits for this batch.
    if (PQtransactionStatus(writer_.get()) == PQTRANS_ACTIVE)
        throw ERecordDatabase("上一条语句仍在服务器上执行", ERecordDatabase::TKind::Passing);
    Run(writer_.get(), "rollback to savepoint write", {}, deadline_);
}

bool TPostgresRecordDatabase::ClaimWrite(const std::string& writeId) {
    TPgResult result = Run(writer_.get(),
                           "insert into T_RecordWrite(WriteId) values($1)"
                           " on conflict (WriteId) do nothing returning 1",
                           {writeId}, deadline_);
    return PQntuples(result.get()) == 1;
}

bool TPostgresRecordDatabase::WriteStamp(const TRoomStamp& stamp) {
    // A row comes back only when it was made or changed; xmax is 0 on a row
    // just made.
    TPgResult result =
        Run(writer_.get(),
            "insert into T_Room(RoomNo, LastCheckInTime) values($1, $2)"
            " on conflict (RoomNo) do update set"
            " LastCheckInTime = excluded.LastCheckInTime"
            " where T_Room.LastCheckInTime is null"
            " or T_Room.LastCheckInTime < excluded.LastCheckInTime"
            " returning xmax = 0",
            {stamp.RoomNo, stamp.LastCheckInTime.FormatWithMilliseconds()}, deadline_);
    return PQntuples(result.get()) == 1 && std::string(PQgetvalue(result.get(), 0, 0)) == "t";
}

void TPostgresRecordDatabase::WriteRecord(const TIssueCardRecord& record) {
    static const std::string statement = "insert into T_IssueCardRecord(" + JournalColumnNames() +
                                         ") values(" + JournalParameters() + ")";
    // The server reads each column's text form, a Boolean's 1 or 0 too.
    TParams params;
    for (const TJournalColumn& column : JournalColumns)
        params.push_back(JournalText(record, column));
    Run(writer_.get(), statement.c_str(), params, deadline_);
}

ERecordDatabase TPostgresRecordDatabase::Named(const std::exception& e) const {
    auto kind = ERecordDatabase::TKind::Passing;
    if (auto* known = dynamic_cast<const ERecordDatabase*>(&e))
        kind = known->Kind;
    // Errors of connecting name the server already.
    if (std::string(e.what()).rfind("记录数据库", 0) == 0)
        return ERecordDatabase(e.what(), kind);
    return ERecordDatabase("记录数据库 " + name_ + ": " + e.what(), kind);
}

void TPostgresRecordDatabase::Create(const std::string& uri) {
    std::string name = Describe(uri);
    TPgConnection connection = Connect(uri, name);
    try {
        // Tables already there are left as they are and only checked.
        Run(connection.get(), "set client_min_messages = warning");
        Run(connection.get(), Schema().c_str());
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

std::chrono::milliseconds TPostgresRecordDatabase::CompareClock(const std::string& uri,
                                                                const TWallClock& clock) {
    std::string name = Describe(uri);
    TPgConnection connection = Connect(uri, name);
    try {
        return MeasureClock(connection.get(), clock);
    } catch (const std::exception& e) {
        throw std::runtime_error("记录数据库 " + name + ": " + e.what());
    }
}

namespace {

// The rooms into T_Room within the open transaction; how many were added or
// given a newer stamp.
size_t ImportRooms(PGconn* c, const std::vector<TStoredRow>& rooms) {
    Run(c, "create temporary table ImportRoom(RoomNo text, LastCheckInTime timestamp(3))"
           " on commit drop");
    for (const TStoredRow& room : rooms)
        Run(c, "insert into ImportRoom(RoomNo, LastCheckInTime) values($1, $2)", room);
    // A room keeps the newer stamp, so a second run, or rows a desk wrote
    // meanwhile, are never set back.
    TPgResult result =
        Run(c, "insert into T_Room(RoomNo, LastCheckInTime)"
               " select RoomNo, max(LastCheckInTime) from ImportRoom"
               " where RoomNo is not null group by RoomNo"
               " on conflict (RoomNo) do update set LastCheckInTime = excluded.LastCheckInTime"
               " where excluded.LastCheckInTime is not null"
               " and (T_Room.LastCheckInTime is null"
               " or T_Room.LastCheckInTime < excluded.LastCheckInTime)");
    return std::stoul(PQcmdTuples(result.get()));
}

// The journal rows into T_IssueCardRecord within the open transaction; how
// many were added.
size_t ImportRecords(PGconn* c, const std::vector<TStoredRow>& records) {
    Run(c, "create temporary table ImportRecord(like T_IssueCardRecord) on commit drop");
    std::string columns = JournalColumnNames();
    std::string insert =
        "insert into ImportRecord(" + columns + ") values(" + JournalParameters() + ")";
    for (const TStoredRow& record : records)
        Run(c, insert.c_str(), record);
    // Each distinct row is added as often as the file has it more than
    // the server: equal rows (all columns, NULLs equal) count once each.
    std::string copy = "insert into T_IssueCardRecord(" + columns + ") select " + columns +
                       " from (select " + columns +
                       ", sum(Source) as Wanted, count(*) - sum(Source) as Present from"
                       " (select " +
                       columns + ", 1 as Source from ImportRecord union all select " + columns +
                       ", 0 from T_IssueCardRecord) AllRows group by " + columns +
                       ") Counted, generate_series(1, (Wanted - Present)::integer)"
                       " where Wanted > Present";
    TPgResult result = Run(c, copy.c_str());
    return std::stoul(PQcmdTuples(result.get()));
}

} // namespace

TPostgresRecordDatabase::TImported TPostgresRecordDatabase::Import(const std::string& uri,
                                                                   const TStoredRows& rows) {
    std::string name = Describe(uri);
    TPgConnection connection = Connect(uri, name);
    PGconn* c = connection.get();
    std::vector<std::string> faults = CheckTablesOn(c);
    if (!faults.empty())
        throw std::runtime_error("记录数据库 " + name + " 的表不合要求: " + faults.front());
    TImported imported;
    try {
        Run(c, "begin");
        imported.Rooms = ImportRooms(c, rows.Rooms);
        imported.Records = ImportRecords(c, rows.Records);
        Run(c, "commit");
    } catch (const std::exception& e) {
        throw std::runtime_error("记录数据库 " + name + ": " + e.what());
    }
    return imported;
}

} // namespace tavrel
