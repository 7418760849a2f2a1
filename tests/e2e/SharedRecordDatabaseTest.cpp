// Several front desks on one record database on a real PostgreSQL server:
// each desk is the built door-lock host with its simulated encoder, in a
// folder of its own, spoken to only over TCP. Every loop is bounded in count
// and time, and whatever a test starts it stops.
#include "DoorlockRequests.h"
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "doorlock/PostgresRecordDatabaseUnit.h"
#include "support/PostgresCluster.h"
#include "support/PostgresRows.h"
#include "support/ProgramProcess.h"
#include "support/SmallDeskFolder.h"
#include "support/TcpProxy.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;
using namespace std::chrono_literals;

namespace {

// One front desk: the door-lock host in a folder of its own (or in
// `folder`), keeping its records on the shared server.
struct Desk {
    explicit Desk(const std::string& uri, const std::string& in = "")
        : folder(in.empty() ? dir.Path() : in) {
        port = FreePort();
        Configure(uri);
        Restart();
    }
    void Configure(const std::string& uri) {
        WriteFile(folder + "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                                             "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"
                                             "SaveDoorlockRecord=1\r\nRecordDatabase=" +
                                             uri + "\r\n");
    }
    std::string Log() const {
        return GbkToUtf8(ReadFile(folder + TDateTime::Now().FormatCompactDate() + ".LOG"));
    }
    void Restart() {
        process.reset();
        process = std::make_unique<ProgramProcess>(TAVREL_BIN_DIR "/tavrel-doorlock-sim", folder);
    }
    // Whether the encoder wrote a card for `registerId`.
    bool Wrote(const std::string& registerId) const {
        return ReadFile(folder + "doorlock-sim.txt")
                   .find("WriteCard\tRegisterId=" + registerId + "\t") != std::string::npos;
    }

    TempDir dir;
    std::string folder;
    uint16_t port = 0;
    std::unique_ptr<ProgramProcess> process;
};

// Clients issuing new cards at desks concurrently, each request named by its
// RegisterId; remembers which were answered with success.
class Burst {
public:
    // `perDesk` issues at each desk from `clients` clients each, rooms taken
    // in turn from `rooms`.
    Burst(const std::vector<Desk*>& desks, int perDesk, int clients, int rooms,
          const std::string& prefix) {
        for (size_t d = 0; d < desks.size(); ++d)
            for (int c = 0; c < clients; ++c)
                threads_.emplace_back([=, this] {
                    auto deadline = std::chrono::steady_clock::now() + 90s;
                    for (int i = c; i < perDesk && !stop_; i += clients) {
                        if (std::chrono::steady_clock::now() > deadline)
                            return;
                        std::string id = prefix + std::to_string(d) + "-" + std::to_string(i);
                        std::string room = std::to_string(10 + i % rooms);
                        std::string answer;
                        try {
                            answer = Exchange(desks[d]->port, IssueFor(id, room, false));
                        } catch (const std::exception&) {
                            if (!desks[d]->process->Running())
                                return; // the desk is gone
                        }
                        std::lock_guard<std::mutex> guard(lock_);
                        (Answered200(answer) ? answered_ : unanswered_).insert(id);
                    }
                });
    }
    ~Burst() { Join(); }
    void Join() {
        for (auto& thread : threads_)
            if (thread.joinable())
                thread.join();
    }
    void Stop() { stop_ = true; }
    std::set<std::string> Answered() {
        std::lock_guard<std::mutex> guard(lock_);
        return answered_;
    }
    std::set<std::string> Unanswered() {
        std::lock_guard<std::mutex> guard(lock_);
        return unanswered_;
    }
    bool WaitAnswered(size_t count, std::chrono::milliseconds limit = 60s) {
        return WaitFor([&] { return Answered().size() >= count; }, limit);
    }

private:
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::set<std::string> answered_, unanswered_;
};

// `uri` of the test cluster with its server's port replaced by `port`.
std::string OnPort(std::string uri, uint16_t port) {
    std::string server = ":" + std::to_string(PostgresCluster::Shared().Port()) + "/";
    return uri.replace(uri.find(server), server.size(), ":" + std::to_string(port) + "/");
}

std::set<std::string> JournalIds(const std::string& uri) {
    std::vector<std::string> rows = PostgresRows(uri, "select RegisterId from T_IssueCardRecord");
    return {rows.begin(), rows.end()};
}

std::vector<std::string> Missing(const std::set<std::string>& answered,
                                 const std::set<std::string>& stored) {
    std::vector<std::string> missing;
    for (const std::string& id : answered)
        if (!stored.count(id))
            missing.push_back(id);
    return missing;
}

// The answered cards still without a journal row at `uri` once every one has
// one, or `limit` has passed.
std::vector<std::string> MissingAfter(std::chrono::seconds limit,
                                      const std::set<std::string>& answered,
                                      const std::string& uri) {
    std::vector<std::string> missing;
    WaitFor(
        [&] {
            missing = Missing(answered, JournalIds(uri));
            return missing.empty();
        },
        limit);
    return missing;
}

// A session of its own on the server, for what another program does there.
class Session {
public:
    explicit Session(const std::string& uri) : connection_(PQconnectdb(uri.c_str()), PQfinish) {
        if (PQstatus(connection_.get()) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(connection_.get()));
    }
    void Run(const std::string& sql) {
        std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection_.get(), sql.c_str()),
                                                             PQclear);
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK &&
            PQresultStatus(result.get()) != PGRES_TUPLES_OK)
            throw std::runtime_error(PQerrorMessage(connection_.get()));
    }

private:
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection_;
};

// The server processes serving the desks' connections to this test's
// database: other tests share the server.
std::vector<int> DeskBackends(const std::string& uri) {
    std::vector<int> pids;
    for (const std::string& pid :
         PostgresRows(uri, "select pid from pg_stat_activity where application_name = 'tavrel'"
                           " and datname = current_database()"))
        pids.push_back(std::stoi(pid));
    return pids;
}

// No room's stamp is older than a new card answered for it.
std::vector<std::string> RoomsBehindTheirCards(const std::string& uri) {
    return PostgresRows(uri, "select r.RoomNo from T_Room r where r.LastCheckInTime <"
                             " (select max(j.LastCheckInTime) from T_IssueCardRecord j"
                             " where j.RoomNo = r.RoomNo and not j.IsCopy)");
}

} // namespace

TEST(SharedRecordDatabase, TwoDesksShareRoomStampsAndOneJournal) {
    std::string uri = PostgresCluster::Shared().NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    // Neither lock waits nor statement times are tested here.
    Desk a(PostgresCluster::Unhurried(uri)), b(PostgresCluster::Unhurried(uri));
    ASSERT_TRUE(a.process->WaitListening(a.port));
    ASSERT_TRUE(b.process->WaitListening(b.port));

    // A guest checks in at desk A and asks for a second key at desk B.
    ASSERT_TRUE(Answered200(Exchange(a.port, IssueFor("new", "08", false))));
    ASSERT_TRUE(Answered200(Exchange(b.port, IssueFor("copy", "08", true))));
    std::vector<std::string> rows =
        PostgresRows(uri, "select RegisterId, IsCopy, LastCheckInTime from T_IssueCardRecord"
                          " order by RegisterId desc");
    ASSERT_EQ(rows.size(), 2u);
    std::string stamp = rows[0].substr(rows[0].rfind('|') + 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"new|0|" + stamp, "copy|1|" + stamp}))
        << "the copy at B carries A's stamp";
    EXPECT_EQ(PostgresRows(uri, "select RoomNo, LastCheckInTime from T_Room"),
              std::vector<std::string>{"010208|" + stamp});

    // Both desks at once, many clients each, the same rooms at both.
    constexpr int PerDesk = 500, Rooms = 40;
    auto started = std::chrono::steady_clock::now();
    Burst burst({&a, &b}, PerDesk, 8, Rooms, "b");
    burst.Join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("IssuesPerSecond", std::to_string(2 * PerDesk / seconds));
    std::cout << "2 x " << PerDesk << " issues in " << seconds << " s: " << 2 * PerDesk / seconds
              << " issues/s\n";

    EXPECT_EQ(burst.Answered().size(), 2u * PerDesk);
    EXPECT_TRUE(burst.Unanswered().empty());
    std::set<std::string> stored = JournalIds(uri);
    EXPECT_EQ(
        PostgresRows(uri, "select count(*) from T_IssueCardRecord where RegisterId like 'b%'"),
        std::vector<std::string>{std::to_string(2 * PerDesk)});
    EXPECT_TRUE(Missing(burst.Answered(), stored).empty());
    EXPECT_EQ(PostgresRows(uri, "select count(*), count(distinct RoomNo) from T_Room"),
              std::vector<std::string>{std::to_string(Rooms + 1) + "|" + std::to_string(Rooms + 1)})
        << "one row per room";
    // Each room's stamp is one that a card of that room was given, and the
    // newest of them.
    EXPECT_EQ(PostgresRows(uri, "select count(*) from T_Room r where not exists (select 1 from"
                                " T_IssueCardRecord j where j.RoomNo = r.RoomNo"
                                " and j.LastCheckInTime = r.LastCheckInTime)"),
              std::vector<std::string>{"0"});
    EXPECT_TRUE(RoomsBehindTheirCards(uri).empty());
    std::string log = a.Log() + b.Log();
    EXPECT_EQ(log.find("deadlock"), std::string::npos) << "rooms are locked in one order";
    EXPECT_EQ(log.find("暂存待写"), std::string::npos) << "nothing was kept back";
}

TEST(SharedRecordDatabase, AKilledDeskLosesNoAnsweredIssueAndTheOtherGoesOn) {
    std::string uri = PostgresCluster::Shared().NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    Desk a(uri), b(uri);
    ASSERT_TRUE(a.process->WaitListening(a.port));
    ASSERT_TRUE(b.process->WaitListening(b.port));

    Burst burst({&a, &b}, 400, 6, 30, "k");
    EXPECT_TRUE(burst.WaitAnswered(150));
    a.process->Signal(SIGKILL);
    EXPECT_NE(a.process->WaitExit(), -1);
    burst.Join();

    std::set<std::string> answered = burst.Answered();
    size_t atB = 0;
    for (const std::string& id : answered)
        atB += id.rfind("k1-", 0) == 0;
    EXPECT_EQ(atB, 400u) << "desk B answered all its issues";
    std::vector<std::string> missing = Missing(answered, JournalIds(uri));
    EXPECT_TRUE(missing.empty()) << missing.size() << " answered issues without a row, e.g. "
                                 << missing.front();
    EXPECT_EQ(PostgresRows(uri, "select count(*) - count(distinct RoomNo) from T_Room"),
              std::vector<std::string>{"0"});
}

TEST(SharedRecordDatabase, AServerStoppedDuringABurstMissesNothingOnceBack) {
    PostgresCluster cluster;
    std::string uri = cluster.NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    Desk a(uri), b(uri);
    ASSERT_TRUE(a.process->WaitListening(a.port));
    ASSERT_TRUE(b.process->WaitListening(b.port));

    Burst burst({&a, &b}, 600, 4, 30, "s");
    ASSERT_TRUE(burst.WaitAnswered(100));
    cluster.Stop();
    // The desks keep answering while the server is away (the burst may be
    // over by now: without commits to wait for, the desks are quick).
    std::set<std::string> whileAway;
    for (int i = 0; i < 20; ++i)
        for (Desk* desk : {&a, &b}) {
            std::string id = "away" + std::to_string(desk == &a) + "-" + std::to_string(i);
            EXPECT_TRUE(Answered200(Exchange(desk->port, IssueFor(id, "99", false)))) << id;
            whileAway.insert(id);
        }
    cluster.Start();
    burst.Join();

    std::set<std::string> answered = burst.Answered();
    EXPECT_EQ(answered.size(), 1200u);
    EXPECT_TRUE(burst.Unanswered().empty());
    answered.insert(whileAway.begin(), whileAway.end());
    // The desks write what they kept once the server is back (at their next
    // write, or a few seconds later by themselves).
    std::vector<std::string> missing = MissingAfter(60s, answered, uri);
    EXPECT_TRUE(missing.empty()) << missing.size() << " answered issues without a row, e.g. "
                                 << missing.front();
    EXPECT_EQ(PostgresRows(uri, "select count(*) - count(distinct RoomNo) from T_Room"),
              std::vector<std::string>{"0"});
    std::string log = a.Log() + b.Log();
    std::string name = TPostgresRecordDatabase::Describe(uri);
    EXPECT_NE(log.find("记录数据库 " + name), std::string::npos) << "the log names the server";
    EXPECT_NE(log.find("条记录已写入记录数据库"), std::string::npos) << log.substr(0, 4000);
}

TEST(SharedRecordDatabase, ADeskCutOffNeverSetsBackAStampNorMakesOneUp) {
    std::string uri = PostgresCluster::Shared().NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    // A role of this test's own: roles belong to the whole server.
    std::string role = "desk_" + uri.substr(uri.rfind('/') + 1);
    PostgresRows(uri, "create role " + role +
                          " login; grant select, insert, update on all tables in"
                          " schema public to " +
                          role + "; select 1");
    std::string uriA = uri;
    uriA.replace(uriA.find("tavrel@"), 7, role + "@");
    Desk a(uriA), b(uri);
    ASSERT_TRUE(a.process->WaitListening(a.port));
    ASSERT_TRUE(b.process->WaitListening(b.port));
    ASSERT_TRUE(Answered200(Exchange(a.port, IssueFor("A-first", "20", false))));

    // Desk A loses the server: its role may no longer log in, its sessions
    // are ended.
    PostgresRows(uri, "alter role " + role +
                          " nologin; select pg_terminate_backend(pid) from"
                          " pg_stat_activity where usename = '" +
                          role + "'");
    ASSERT_TRUE(Answered200(Exchange(a.port, IssueFor("A-new", "21", false))));
    ASSERT_TRUE(Answered200(Exchange(b.port, IssueFor("B-new", "21", false))));
    // A knows no stamp of room 22 and cannot ask: no card with a made-up one.
    EXPECT_EQ(Exchange(a.port, IssueFor("A-copy", "22", true)).find("<ResultCode>500</ResultCode>"),
              std::string("<DoorResponse><RequestID></RequestID>").size());
    EXPECT_FALSE(a.Wrote("A-copy"));
    EXPECT_NE(a.Log().find("复制卡未写入"), std::string::npos);

    // A is back: what it kept is written, and B's newer stamp stays.
    PostgresRows(uri, "alter role " + role + " login; select 1");
    EXPECT_TRUE(WaitFor([&] { return JournalIds(uri).count("A-new") == 1; }, 30s)) << a.Log();
    std::vector<std::string> bStamp = PostgresRows(
        uri, "select LastCheckInTime from T_IssueCardRecord where RegisterId = 'B-new'");
    ASSERT_EQ(bStamp.size(), 1u);
    EXPECT_EQ(PostgresRows(uri, "select LastCheckInTime from T_Room where RoomNo = '010221'"),
              bStamp);
    ASSERT_TRUE(Answered200(Exchange(b.port, IssueFor("B-copy", "21", true))));
    EXPECT_EQ(PostgresRows(
                  uri, "select LastCheckInTime from T_IssueCardRecord where RegisterId = 'B-copy'"),
              bStamp);
    EXPECT_EQ(PostgresRows(uri, "select count(*) from T_Room where RoomNo = '010222'"),
              std::vector<std::string>{"0"});
}

// A server that stops answering (a table locked by another session, a
// server process stopped) holds no desk: the card is answered within the
// waits, its rows kept; a stop then keeps them for the next start.
TEST(SharedRecordDatabase, ADatabaseThatStopsAnsweringLosesNoAnsweredRow) {
    std::string uri = PostgresCluster::Shared().NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    Desk desk(uri);
    ASSERT_TRUE(desk.process->WaitListening(desk.port));
    ASSERT_TRUE(Answered200(Exchange(desk.port, IssueFor("first", "30", false))));

    {
        Session other(uri);
        other.Run("begin; lock table T_Room in access exclusive mode");
        ASSERT_TRUE(Answered200(Exchange(desk.port, IssueFor("locked", "30", false))));
        EXPECT_NE(desk.Log().find("暂存待写"), std::string::npos) << desk.Log();
        desk.process->Signal(SIGTERM);
        int status = desk.process->WaitExit(30s);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(desk.Log().find("记录未能保存到数据库"), std::string::npos);
    }
    desk.Restart();
    ASSERT_TRUE(desk.process->WaitListening(desk.port));
    EXPECT_TRUE(WaitFor([&] { return JournalIds(uri).count("locked") == 1; }, 30s)) << desk.Log();

    // Every server process of the desk stopped in the middle of its work.
    std::vector<int> stopped = DeskBackends(uri);
    ASSERT_FALSE(stopped.empty());
    for (int pid : stopped)
        ::kill(pid, SIGSTOP);
    std::string answer;
    std::thread client([&] {
        try {
            answer = Exchange(desk.port, IssueFor("stopped", "30", false));
        } catch (const std::exception&) {
        }
    });
    EXPECT_TRUE(WaitFor([&] { return desk.Wrote("stopped"); }, 20s));
    desk.process->Signal(SIGTERM);
    int status = desk.process->WaitExit(30s);
    client.join();
    for (int pid : stopped)
        ::kill(pid, SIGCONT);
    ASSERT_NE(status, -1) << "the stop must not wait for the server";
    EXPECT_TRUE(Answered200(answer) ||
                desk.Log().find("卡已写入但未能应答客户端: RegisterId=stopped,") !=
                    std::string::npos)
        << desk.Log();
    desk.Restart();
    ASSERT_TRUE(desk.process->WaitListening(desk.port));
    EXPECT_TRUE(WaitFor([&] { return JournalIds(uri).count("stopped") == 1; }, 30s)) << desk.Log();
    EXPECT_EQ(PostgresRows(uri, "select count(*) from T_IssueCardRecord"),
              std::vector<std::string>{"3"})
        << "each row once";
}

// A desk whose data folder is full while the server is away: a card is
// refused before the encoder writes it, or answered only once its rows are
// in the desk's spool on disk; after kill -9, every answered card reaches the
// server once the space and the server are back, and no refused one does.
TEST(SharedRecordDatabase, AFullDeskWithTheServerAwayLosesNoAnsweredCard) {
    std::string uri = PostgresCluster::Shared().NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    TempDir outside;
    SmallDeskFolder small(
        outside, {"tavrel-doorlock-sim", "tavrel-driver-host", "libtavrel-doorlock-sim.so"},
        4 << 20);
    if (!small.Active())
        GTEST_SKIP() << "cannot mount a small file system here: " << small.Error();
    Desk desk(OnPort(uri, FreePort()), small.Path());
    ASSERT_TRUE(desk.process->WaitListening(desk.port));
    ASSERT_TRUE(Answered200(Exchange(desk.port, IssueFor("BEFORE", "10", false)))) << desk.Log();
    std::set<std::string> answered{"BEFORE"}, refused;
    // Cards kept in the spool on a disk that is all but full, then cards on a
    // full one, which may use what room the spool holds.
    for (int i = 0; i < 40; ++i) {
        small.Fill(i < 10 ? 32 << 10 : 0);
        std::string id = "F" + std::to_string(i);
        bool ok = Answered200(Exchange(desk.port, IssueFor(id, std::to_string(10 + i % 5), false)));
        (ok ? answered : refused).insert(id);
    }
    ASSERT_FALSE(refused.empty()) << "a full data folder must refuse cards";
    ASSERT_GT(answered.size(), 1u) << "cards that had room are answered";
    for (const std::string& id : refused)
        EXPECT_FALSE(desk.Wrote(id)) << id << " was refused, yet the encoder wrote it";

    desk.process->Signal(SIGKILL);
    ASSERT_NE(desk.process->WaitExit(), -1);
    small.Free();
    desk.Configure(uri);
    desk.Restart();
    ASSERT_TRUE(desk.process->WaitListening(desk.port));
    std::vector<std::string> missing = MissingAfter(30s, answered, uri);
    EXPECT_TRUE(missing.empty()) << missing.size() << " answered cards without a row\n"
                                 << desk.Log();
    for (const std::string& id : JournalIds(uri))
        EXPECT_FALSE(refused.count(id)) << id << " refused, yet a row";
}

// A desk cut off in the middle of its transaction, by a network that drops
// everything while both ends keep their sockets, holds its rooms' locks only
// for a moment: another desk's card for the same room is stored while the
// first desk is still cut off, not merely kept in its spool behind the locks.
TEST(SharedRecordDatabase, ADeskCutOffInItsTransactionHoldsNoOtherDesk) {
    PostgresCluster& cluster = PostgresCluster::Shared();
    std::string uri = cluster.NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    auto proxy = std::make_unique<TcpProxy>(cluster.Port());
    Desk a(OnPort(uri, proxy->Port())), b(uri);
    ASSERT_TRUE(a.process->WaitListening(a.port));
    ASSERT_TRUE(b.process->WaitListening(b.port));
    ASSERT_TRUE(Answered200(Exchange(a.port, IssueFor("A-first", "40", false))));

    // A's batch has locked room 40 when its journal row goes into the void.
    proxy->BlackholeAt("insert into T_IssueCardRecord");
    std::jthread cut([&] {
        try {
            Exchange(a.port, IssueFor("A-cut", "40", false));
        } catch (const std::exception&) {
        }
    });
    ASSERT_TRUE(WaitFor([&] { return proxy->Blackholed(); }, 20s)) << a.Log();
    EXPECT_TRUE(Answered200(Exchange(b.port, IssueFor("B-new", "40", false)))) << b.Log();
    EXPECT_TRUE(WaitFor([&] { return JournalIds(uri).count("B-new") == 1; }, 15s))
        << "desk B still waits for the room desk A locked\n"
        << b.Log();
    proxy.reset();
    cut.join();
}

// A failover without loss: the desks name both servers and take only the
// one that writes, the primary waits for its synchronous standby at each
// commit, and the standby is promoted when the primary dies in the middle of
// a burst. Every card answered is on the new primary, once: committed before
// the end, or kept by its desk and written once the new primary is there.
TEST(SharedRecordDatabase, AFailoverToASynchronousStandbyLosesNoAnsweredCard) {
    if (!PostgresCluster::CanMakeStandby())
        GTEST_SKIP() << "pg_basebackup is not installed: no standby can be made";
    PostgresCluster primary;
    std::string uri = primary.NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    std::unique_ptr<PostgresCluster> standby = PostgresCluster::StandbyOf(primary);
    Session(uri).Run("alter system set synchronous_standby_names = '*'");
    PostgresRows(uri, "select pg_reload_conf()");
    ASSERT_TRUE(WaitFor(
        [&] {
            return PostgresRows(uri, "select sync_state from pg_stat_replication") ==
                   std::vector<std::string>{"sync"};
        },
        30s));
    std::string database = uri.substr(uri.rfind('/') + 1);
    std::string both = "postgresql://tavrel@127.0.0.1:" + std::to_string(primary.Port()) +
                       ",127.0.0.1:" + std::to_string(standby->Port()) + "/" + database +
                       "?target_session_attrs=read-write";
    Desk a(both), b(both);
    ASSERT_TRUE(a.process->WaitListening(a.port));
    ASSERT_TRUE(b.process->WaitListening(b.port));

    Burst burst({&a, &b}, 300, 4, 30, "f");
    ASSERT_TRUE(burst.WaitAnswered(100));
    primary.Crash();
    standby->Promote();
    burst.Join();

    std::set<std::string> answered = burst.Answered();
    EXPECT_EQ(answered.size(), 600u);
    EXPECT_TRUE(burst.Unanswered().empty());
    std::string promoted = standby->Uri(database);
    std::vector<std::string> missing = MissingAfter(60s, answered, promoted);
    EXPECT_TRUE(missing.empty()) << missing.size()
                                 << " answered cards missing on the new primary, e.g. "
                                 << missing.front();
    EXPECT_EQ(PostgresRows(promoted,
                           "select count(*) - count(distinct RegisterId) from T_IssueCardRecord"),
              std::vector<std::string>{"0"})
        << "no card twice";
    EXPECT_EQ(PostgresRows(promoted, "select count(*) - count(distinct RoomNo) from T_Room"),
              std::vector<std::string>{"0"});
    EXPECT_TRUE(RoomsBehindTheirCards(promoted).empty());
    // The desks kept what the failover interrupted, and the log tells the
    // two servers apart.
    std::string log = a.Log() + b.Log();
    std::string name = "postgresql://tavrel@127.0.0.1:" + std::to_string(primary.Port()) +
                       ",127.0.0.1:" + std::to_string(standby->Port()) + "/" + database;
    EXPECT_NE(log.find("记录数据库 " + name + " 未能写入记录"), std::string::npos)
        << log.substr(0, 4000);
    EXPECT_NE(log.find("条记录已写入记录数据库"), std::string::npos);
}
