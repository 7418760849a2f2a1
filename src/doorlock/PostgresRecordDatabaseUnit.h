#pragma once

#include "common/LogSink.h"
#include "doorlock/RecordDatabaseUnit.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;

namespace tavrel {

// Owns one libpq connection; PQfinish on every path.
struct TPgConnectionClose {
    void operator()(pg_conn* connection) const;
};
using TPgConnection = std::unique_ptr<pg_conn, TPgConnectionClose>;

// The record database on a PostgreSQL server, for hotels whose several front
// desks share one set of room stamps and one journal. `uri` is a libpq
// connection string or URI. A password never comes from it (the settings file
// is no place for one): libpq's password file, a client certificate or peer
// authentication supply the credentials. Connecting, every statement and
// every lock wait are bounded in time, and a connection that failed is
// dropped so that the next call connects afresh.
//
// This computer's clock is compared with the server's at each connection and
// every few minutes; one more than ClockTolerance apart is logged (once an
// hour at most, and once when it agrees again) and shown in the status.
class TPostgresRecordDatabase : public TRecordDatabase {
public:
    // This computer's clock: the system's, or a test's.
    using TWallClock = std::function<std::chrono::system_clock::time_point()>;
    // Clocks further apart than this are wrong: a card stamped by one desk
    // would then be older, or newer, than the room's stamp from another.
    static constexpr std::chrono::seconds ClockTolerance{60};

    // What goes wrong beyond a failed call (a wrong clock) goes to `log`.
    explicit TPostgresRecordDatabase(std::string uri, TLogSink log = {},
                                     TWallClock clock = std::chrono::system_clock::now);
    ~TPostgresRecordDatabase() override;
    TPostgresRecordDatabase(const TPostgresRecordDatabase&) = delete;
    TPostgresRecordDatabase& operator=(const TPostgresRecordDatabase&) = delete;

    std::string Name() const override { return name_; }
    std::string Engine() const override { return "postgresql"; }
    void Open() override;
    TDateTime ReadStamp(const std::string& RoomNo) override;
    std::optional<std::chrono::milliseconds> ClockOffset() const override;

    // host, port, database and user of `uri`, for the log; never a password.
    static std::string Describe(const std::string& uri);
    // Why `uri` is refused before anything is connected, as the log says it:
    // it holds a password, or a parameter that would send the password kept
    // for its host elsewhere or read one from another file. nullopt when
    // nothing is refused, and for a text that is no connection text at all
    // (connecting says why).
    static std::optional<std::string> Refusal(const std::string& uri);

    // Makes the two tables where they are missing, then checks both; throws
    // when the server cannot be reached or a table has the wrong shape.
    static void Create(const std::string& uri);
    // What is wrong with the two tables on the server, one text per fault;
    // empty when both are right. Throws when the server cannot be reached.
    static std::vector<std::string> CheckTables(const std::string& uri);
    // How far `clock` is ahead of the server's (behind when negative), for
    // tavrel-admin check. Throws when the server cannot be reached.
    static std::chrono::milliseconds
    CompareClock(const std::string& uri, const TWallClock& clock = std::chrono::system_clock::now);

    struct TImported {
        size_t Rooms = 0;   // rooms added or given a newer stamp
        size_t Records = 0; // journal rows added
    };
    // Copies rows in one transaction, so that a second run adds nothing: a
    // room keeps the newer of the two stamps, and a journal row is added
    // only as often as it is not there yet with every column equal.
    static TImported Import(const std::string& uri, const TStoredRows& rows);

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
    // When a connection may be tried again after a failed one, and why it
    // failed.
    struct TRetry {
        std::chrono::steady_clock::time_point NotBefore;
        std::string Error;
    };
    TPgConnection& Ensure(TPgConnection& connection, TRetry& retry);
    // Compares the clocks on `connection` when it is `fresh` or the last
    // comparison is a few minutes old, and logs a wrong clock; throws when
    // the server does not answer.
    void CompareClocks(pg_conn* connection, bool fresh);
    // Runs `work` on `connection`, made if need be. A connection kept from
    // before a server restart fails at its first use: it is replaced and
    // `work` runs once more, so `work` must have sent nothing but its first
    // statement when it fails. One just made is not tried twice: a server
    // that is away costs one bounded connect.
    void WithConnection(TPgConnection& connection, TRetry& retry,
                        const std::function<void()>& work);
    // The error as the log shows it: naming the server.
    ERecordDatabase Named(const std::exception& e) const;

    const std::string uri_;
    const std::string name_;
    const TLogSink log_;
    const TWallClock clock_;
    // The last comparison of the clocks, for both connections.
    mutable std::mutex clockLock_;
    std::optional<std::chrono::milliseconds> clockOffset_;
    std::chrono::steady_clock::time_point clockCompared_;
    // When a wrong clock was last logged; none while it agrees.
    std::optional<std::chrono::steady_clock::time_point> clockLogged_;
    // Reads (on the device's worker) and batches (on the writer's thread)
    // each have a connection of their own: a read never waits for a commit.
    std::mutex writeLock_;
    // Held from the start of a batch to its end.
    std::unique_lock<std::mutex> batchLock_;
    TPgConnection writer_;
    TRetry writerRetry_;
    // The end of the running batch's time.
    std::chrono::steady_clock::time_point deadline_;
    // The writer's connection has found, or made, the table of written
    // writes' names.
    bool writeTableKnown_ = false;
    std::mutex readLock_;
    TPgConnection reader_;
    TRetry readerRetry_;
};

} // namespace tavrel
