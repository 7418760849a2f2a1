// The PostgreSQL record database on a real server: what the handler's table
// of cases cannot show (the connection text, the tables' shape, a server that
// goes away and comes back).
#include "doorlock/PostgresRecordDatabaseUnit.h"

#include "DoorlockFixture.h"
#include "app/StatusLineUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordSpoolUnit.h"
#include "support/PasswordCatcher.h"
#include "support/PostgresCluster.h"
#include "support/PostgresRows.h"
#include "support/ProgramProcess.h"
#include "support/TcpProxy.h"
#include "support/TempDir.h"
#include "transport/request/StatusRequestUnit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;

namespace {

TRecordWrite StampAndRecord(const std::string& room, TDateTime stamp, const std::string& id) {
    TIssueCardRecord record;
    record.RegisterId = id;
    record.RoomNo = room;
    record.CardNo = "7";
    record.LastCheckInTime = stamp;
    return TRecordWrite{TRoomStamp{room, stamp}, record, id};
}

// A journal row alone, as a card issued without the room database writes.
TIssueCardRecord Journal(const std::string& id, const std::string& room) {
    return TIssueCardRecord{id,          "1",         room,  1,   TDateTime(),
                            TDateTime(), TDateTime(), false, "x", TDateTime::Now()};
}

std::vector<TWriteResult> WriteOne(TRecordDatabase& database, const TRecordWrite& write) {
    return database.WriteBatch({&write});
}

} // namespace

TEST(PostgresRecordDatabase, ThePasswordIsNeverShownNorUsed) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"postgresql://desk@db.hotel.lan:5433/tavrel?sslmode=verify-full",
         "postgresql://desk@db.hotel.lan:5433/tavrel"},
        {"postgresql://desk:s3cret@db.hotel.lan/tavrel", "postgresql://desk@db.hotel.lan/tavrel"},
        {"host=10.0.0.5 dbname=tavrel user=desk password=s3cret",
         "postgresql://desk@10.0.0.5/tavrel"},
        {"postgresql://desk@db/tavrel?password=s3cret", "postgresql://desk@db/tavrel"},
        // Not parseable: nothing of the text is shown.
        {"postgresql://desk:s3cret@db/tavrel?bogus_key=1", "postgresql (不是有效的连接 URI)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPostgresRecordDatabase::Describe(c.text), c.shown) << c.text;

    // Texts libpq cannot read: its message would quote them whole.
    struct Broken {
        std::string text;
        const char* position;
    } broken[] = {
        {"postgresql://tavrel:s3cret@[::1:5432/tavrel", "第 28 个字符"},
        {"postgresql://tavrel:s3cret@db/tav%zzrel", "第 34 个字符"},
        {"postgresql://tavrel:s3cret@db/tavrel?bogus_key=1", ""},
        {"host=db password=s3cret dbname", ""},
    };
    for (const Broken& b : broken) {
        TPostgresRecordDatabase database(b.text);
        EXPECT_EQ(database.Name(), "postgresql (不是有效的连接 URI)");
        try {
            database.Open();
            ADD_FAILURE() << b.text;
        } catch (const std::exception& e) {
            std::string message = e.what();
            EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
            EXPECT_NE(message.find("(不是有效的连接 URI)"), std::string::npos) << message;
            EXPECT_NE(message.find(b.position), std::string::npos) << message;
        }
    }

    // A password in the settings is refused before any connection is tried,
    // and neither the error nor the log carry it.
    std::string uri = PostgresCluster::Shared().NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    std::string withPassword = "postgresql://tavrel:s3cret@" + uri.substr(uri.find('@') + 1);
    TPostgresRecordDatabase database(withPassword);
    try {
        database.Open();
        ADD_FAILURE() << "a password in the connection text was used";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("~/.pgpass"), std::string::npos) << e.what();
    }

    DoorlockFixture f("SaveDoorlockRecord=1\r\nRecordDatabase=" + withPassword + "\r\n", false);
    DoorlockRecordManager->Write({std::nullopt, Journal("R1", "000101"), {}});
    std::string log = f.Log();
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_NE(log.find("暂存待写: T_IssueCardRecord(RegisterId=\"R1\""), std::string::npos) << log;
    EXPECT_EQ(PostgresRows(uri, "select count(*) from T_IssueCardRecord"),
              std::vector<std::string>{"0"});
}

// The log tells which port goes with which host of a list, and a desk
// whose first host is away works on the next.
TEST(PostgresRecordDatabase, EachHostOfAListIsNamedWithItsOwnPort) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"postgresql://desk@db1:5433,db2:5434/tavrel?target_session_attrs=read-write",
         "postgresql://desk@db1:5433,db2:5434/tavrel"},
        {"host=db1,db2 port=5433 dbname=tavrel user=desk",
         "postgresql://desk@db1:5433,db2:5433/tavrel"},
        {"postgresql://desk@db1,db2:5434/tavrel", "postgresql://desk@db1,db2:5434/tavrel"},
        {"postgresql://desk@[::1]:5433,db2/tavrel", "postgresql://desk@[::1]:5433,db2/tavrel"},
        {"postgresql://desk@db1/tavrel", "postgresql://desk@db1/tavrel"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPostgresRecordDatabase::Describe(c.text), c.shown) << c.text;

    PostgresCluster& cluster = PostgresCluster::Shared();
    std::string uri = cluster.NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    std::string away = "127.0.0.1:" + std::to_string(FreePort());
    std::string server = "127.0.0.1:" + std::to_string(cluster.Port());
    std::string list = uri;
    list.replace(list.find(server), server.size(), away + "," + server);
    TPostgresRecordDatabase database(list + "?target_session_attrs=read-write");
    EXPECT_EQ(database.Name(),
              "postgresql://tavrel@" + away + "," + server + uri.substr(uri.rfind('/')));
    EXPECT_FALSE(
        WriteOne(database, StampAndRecord("0101", TDateTime::Parse("2026-12-15 14:00"), "R1"))[0]
            .Refused);
    EXPECT_EQ(PostgresRows(uri, "select RegisterId from T_IssueCardRecord"),
              std::vector<std::string>{"R1"});
}

// Whoever may write the settings file must not get the desk's password by
// naming the real server and sending the connection to a machine of theirs,
// or by having the password read from another file.
TEST(PostgresRecordDatabase, APasswordGoesOnlyToTheServerItIsKeptFor) {
    TempDir dir;
    PasswordCatcher stranger;
    std::string port = std::to_string(stranger.Port());
    // The desk's password file: the real server's line, and one for the
    // stranger's address itself.
    WriteFile(dir.File("pgpass"), "db.hotel.lan:" + port +
                                      ":tavrel:tavrel:hotel-secret\n127.0.0.1:" + port +
                                      ":tavrel:tavrel:own-secret\n");
    WriteFile(dir.File("other-pgpass"), "*:*:*:*:other-secret\n");
    WriteFile(dir.File("services"), "[hotel]\nhostaddr=127.0.0.1\n");
    for (const char* file : {"pgpass", "other-pgpass"})
        ASSERT_EQ(::chmod(dir.File(file).c_str(), 0600), 0);
    EnvironmentValue passFile("PGPASSFILE", dir.File("pgpass"));
    EnvironmentValue serviceFile("PGSERVICEFILE", dir.File("services"));
    EnvironmentValue service("PGSERVICE", std::nullopt);
    EnvironmentValue hostAddress("PGHOSTADDR", std::nullopt);

    struct Case {
        std::string text;
        const char* parameter;
    } cases[] = {
        {"postgresql://tavrel@db.hotel.lan:" + port + "/tavrel?hostaddr=127.0.0.1&sslmode=disable",
         "hostaddr"},
        {"host=db.hotel.lan hostaddr=127.0.0.1 port=" + port +
             " dbname=tavrel user=tavrel sslmode=disable",
         "hostaddr"},
        {"postgresql://tavrel@db.hotel.lan:" + port +
             "/tavrel?host%61ddr=127.0.0.1&sslmode=disable",
         "hostaddr"},
        {"postgresql://stranger@127.0.0.1:" + port +
             "/tavrel?sslmode=disable&passfile=" + dir.File("other-pgpass"),
         "passfile"},
        {"host=db.hotel.lan port=" + port +
             " dbname=tavrel user=tavrel sslmode=disable service=hotel",
         "service"},
    };
    for (const Case& c : cases) {
        TPostgresRecordDatabase database(c.text);
        try {
            database.Open();
            ADD_FAILURE() << c.text;
        } catch (const std::exception& e) {
            std::string message = e.what();
            EXPECT_NE(message.find(std::string("含有参数 ") + c.parameter), std::string::npos)
                << message;
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
        EXPECT_EQ(stranger.Passwords(), std::vector<std::string>{}) << c.text;
        EXPECT_EQ(stranger.Connections(), 0) << c.text << ": refused before any connection";
    }

    // Named by its own address, the stranger's server is sent the line kept
    // for that address, and that only.
    std::string own = "postgresql://tavrel@127.0.0.1:" + port + "/tavrel?sslmode=disable";
    EXPECT_THROW(TPostgresRecordDatabase(own).Open(), std::exception);
    EXPECT_EQ(stranger.Passwords(), std::vector<std::string>{"own-secret"});

    // The door-lock interface says why in its log and sends nothing.
    DoorlockFixture f("SaveDoorlockRecord=1\r\nRecordDatabase=" + cases[0].text + "\r\n", false);
    DoorlockRecordManager->Write({std::nullopt, Journal("R1", "000101"), {}});
    std::string log = f.Log();
    EXPECT_NE(log.find("记录数据库的连接串含有参数 hostaddr，本程序拒绝使用它"), std::string::npos)
        << log;
    EXPECT_EQ(stranger.Passwords().size(), 1u) << log;
}

TEST(PostgresRecordDatabase, CreateLeavesGoodTablesAloneAndNamesWhatIsWrong) {
    PostgresCluster& cluster = PostgresCluster::Shared();
    std::string uri = cluster.NewDatabase();
    EXPECT_EQ(TPostgresRecordDatabase::CheckTables(uri),
              (std::vector<std::string>{"缺少表 T_Room", "缺少表 T_IssueCardRecord"}));
    TPostgresRecordDatabase::Create(uri);
    TPostgresRecordDatabase database(uri);
    WriteOne(database, StampAndRecord("0101", TDateTime::Parse("2026-12-15 14:00:00.250"), "R1"));
    TPostgresRecordDatabase::Create(uri);
    EXPECT_TRUE(TPostgresRecordDatabase::CheckTables(uri).empty());
    EXPECT_EQ(PostgresRows(uri, "select RoomNo, LastCheckInTime from T_Room"),
              std::vector<std::string>{"0101|2026-12-15 14:00:00.250"})
        << "a second create keeps the rows";

    // Tables made by hand the wrong way: no unique room number, a journal
    // column missing and one of another type.
    std::string wrong = cluster.NewDatabase();
    PostgresRows(wrong, "create table T_Room(RoomNo text, LastCheckInTime timestamp);"
                        "create table T_IssueCardRecord(RegisterId text, CardNo integer,"
                        " RoomNo varchar(20), CardType integer, LastCheckInTime timestamp,"
                        " CheckInTime timestamp, CheckOutTime timestamp, IsCopy boolean,"
                        " GuestName text); select 1");
    std::vector<std::string> faults = {"列 T_IssueCardRecord.cardno 的类型是 integer，应为 text",
                                       "表 T_IssueCardRecord 缺少列 opratingtime",
                                       "表 T_Room 的 RoomNo 没有唯一约束",
                                       "缺少表 T_RecordWrite（运行 tavrel-admin create-database "
                                       "--url 可补上）"};
    std::vector<std::string> found = TPostgresRecordDatabase::CheckTables(wrong);
    std::sort(found.begin(), found.end());
    std::sort(faults.begin(), faults.end());
    EXPECT_EQ(found, faults);
    try {
        TPostgresRecordDatabase::Create(wrong);
        ADD_FAILURE() << "wrong tables accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("没有唯一约束"), std::string::npos) << e.what();
    }
}

TEST(PostgresRecordDatabase, AServerThatRestartsIsUsedAgainWithoutALostCall) {
    PostgresCluster cluster;
    std::string uri = cluster.NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    TPostgresRecordDatabase database(uri);
    TDateTime first = TDateTime::Parse("2026-12-15 14:00:00");
    ASSERT_FALSE(WriteOne(database, StampAndRecord("0101", first, "R1"))[0].Refused);
    EXPECT_EQ(database.ReadStamp("0101"), first);

    cluster.Stop();
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(database.ReadStamp("0101"), std::runtime_error);
    EXPECT_THROW(WriteOne(database, StampAndRecord("0101", first, "R2")), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
        << "a server that is gone must not hold the caller";

    cluster.Start();
    // Both connections broke with the server, and a failed connect is not
    // repeated for a moment; then the server is used again.
    EXPECT_TRUE(WaitFor(
        [&] {
            try {
                return database.ReadStamp("0101") == first;
            } catch (const std::exception&) {
                return false;
            }
        },
        std::chrono::seconds(20)));
    TDateTime second = TDateTime::Parse("2026-12-16 09:30:00.125");
    std::vector<TWriteResult> results;
    EXPECT_TRUE(WaitFor(
        [&] {
            try {
                results = WriteOne(database, StampAndRecord("0101", second, "R3"));
                return true;
            } catch (const std::exception&) {
                return false; // refused before anything was sent
            }
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].NewRoom);
    EXPECT_EQ(database.ReadStamp("0101"), second);

    // A restart between two calls: the kept connections are dead, and the
    // first call after it must not be the one that finds out.
    cluster.Stop();
    cluster.Start();
    EXPECT_EQ(database.ReadStamp("0101"), second);
    EXPECT_FALSE(WriteOne(database, StampAndRecord("0102", second, "R4"))[0].Refused);
    EXPECT_EQ(PostgresRows(uri, "select RegisterId from T_IssueCardRecord order by RegisterId"),
              (std::vector<std::string>{"R1", "R3", "R4"}));
}

TEST(PostgresRecordDatabase, ACommitWhoseAnswerIsLostIsStoredOnce) {
    PostgresCluster& cluster = PostgresCluster::Shared();
    std::string uri = cluster.NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    TcpProxy proxy(cluster.Port());
    std::string port = ":" + std::to_string(cluster.Port()) + "/";
    std::string viaProxy = uri;
    viaProxy.replace(viaProxy.find(port), port.size(), ":" + std::to_string(proxy.Port()) + "/");
    DoorlockFixture f("SaveDoorlockRecord=1\r\nRecordDatabase=" + viaProxy + "\r\n", false);
    TDoorlockRecordManager& db = *DoorlockRecordManager;

    proxy.LoseNextCommitAnswer();
    db.Write({std::nullopt, Journal("R1", "0101"), {}});
    ASSERT_EQ(proxy.LostCommits(), 1);
    EXPECT_EQ(PostgresRows(uri, "select count(*) from T_IssueCardRecord"),
              std::vector<std::string>{"1"})
        << "committed, though the desk never heard so";
    EXPECT_EQ(TRecordSpool(f.dir.File(TDoorlockRecordManager::SpoolName)).Read().Writes.size(), 1u)
        << "kept, to be sure";

    // The kept write goes first with the next one, and is found stored.
    db.Write({std::nullopt, Journal("R2", "0101"), {}});
    EXPECT_EQ(PostgresRows(uri, "select RegisterId from T_IssueCardRecord order by RegisterId"),
              (std::vector<std::string>{"R1", "R2"}));
    EXPECT_TRUE(TRecordSpool(f.dir.File(TDoorlockRecordManager::SpoolName)).Read().Writes.empty());
}

// A desk cut off in its transaction (a network that drops everything while
// both ends keep their sockets) is ended by the server soon, and with it its
// lock on the room, unless the connection text asks otherwise: the text's
// own options change the one setting they name and keep the others.
TEST(PostgresRecordDatabase, AConnectionTextsOptionsKeepTheBoundsTheyDoNotName) {
    PostgresCluster& cluster = PostgresCluster::Shared();
    struct Case {
        const char* options;
        bool otherDeskWrites;
    } cases[] = {
        // A longer lock wait than the server's end of an idle transaction.
        {"-c%20lock_timeout%3D10s", true},
        {"-c%20idle_in_transaction_session_timeout%3D60s", false},
    };
    for (const Case& c : cases) {
        std::string uri = cluster.NewDatabase();
        TPostgresRecordDatabase::Create(uri);
        auto proxy = std::make_unique<TcpProxy>(cluster.Port());
        std::string port = ":" + std::to_string(cluster.Port()) + "/";
        std::string viaProxy = uri;
        viaProxy.replace(viaProxy.find(port), port.size(),
                         ":" + std::to_string(proxy->Port()) + "/");
        std::string query = std::string("?options=") + c.options;
        TPostgresRecordDatabase cutOff(viaProxy + query), other(uri + query);
        TDateTime stamp = TDateTime::Parse("2026-12-15 14:00:00");

        proxy->BlackholeAt("insert into T_IssueCardRecord");
        std::jthread cut([&] {
            EXPECT_THROW(WriteOne(cutOff, StampAndRecord("0101", stamp, "cut")), ERecordDatabase);
        });
        ASSERT_TRUE(WaitFor([&] { return proxy->Blackholed(); }, std::chrono::seconds(10)));
        bool wrote = false;
        std::string error;
        try {
            WriteOne(other, StampAndRecord("0101", stamp.AddMinutes(1), "other"));
            wrote = true;
        } catch (const ERecordDatabase& e) {
            error = e.what();
        }
        EXPECT_EQ(wrote, c.otherDeskWrites) << c.options << ": " << error;
        if (!c.otherDeskWrites) {
            EXPECT_NE(error.find("lock timeout"), std::string::npos) << error;
        }
        // The cut-off desk learns of its end only once the network is back.
        proxy.reset();
        cut.join();
        EXPECT_EQ(PostgresRows(uri, "select RegisterId from T_IssueCardRecord"),
                  c.otherDeskWrites ? std::vector<std::string>{"other"}
                                    : std::vector<std::string>{});
    }
}

// A statement the server takes too long for runs into the desk's own time
// bound inside its savepoint: the log keeps that reason, and the server does
// not go on with the abandoned statement once the desk has let go of it.
TEST(PostgresRecordDatabase, AStatementPastTheDesksBoundIsLoggedSoAndEndsOnTheServer) {
    std::string uri = PostgresCluster::Shared().NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    PostgresRows(uri, "create function Slow() returns trigger language plpgsql as"
                      " $$ begin perform pg_sleep(60); return new; end $$;"
                      "create trigger Slow before insert on T_IssueCardRecord"
                      " for each row execute function Slow(); select 1");
    TempDir dir;
    std::mutex lock;
    std::string log;
    {
        // The server's own bound raised past the desk's.
        TDoorlockRecordManager records("records",
                                       std::make_unique<TPostgresRecordDatabase>(
                                           uri + "?options=-c%20statement_timeout%3D120s"),
                                       dir.File("RecordSpool.dat"), [&](std::string_view line) {
                                           std::lock_guard<std::mutex> guard(lock);
                                           log += std::string(line) + "\n";
                                       });
        records.Write({std::nullopt, Journal("R1", "0101"), {}});
        {
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_NE(log.find("服务器在限定时间内没有应答），暂存待写"), std::string::npos) << log;
            EXPECT_EQ(log.find("another command"), std::string::npos) << log;
        }
        EXPECT_TRUE(WaitFor(
            [&] {
                return PostgresRows(uri, "select count(*) from pg_stat_activity where"
                                         " application_name = 'tavrel' and state = 'active'"
                                         " and datname = current_database()") ==
                       std::vector<std::string>{"0"};
            },
            std::chrono::seconds(15)))
            << "the server still runs the statement the desk gave up";
        PostgresRows(uri, "drop trigger Slow on T_IssueCardRecord; select 1");
    }
    EXPECT_EQ(PostgresRows(uri, "select RegisterId from T_IssueCardRecord"),
              std::vector<std::string>{"R1"})
        << "stored once, at the end";
}

// This computer's clock an hour behind the server's: said in the log at the
// first connection, not again within the hour on the next one, shown in the
// status, and said again once it agrees. SQLite has no clock to compare.
TEST(PostgresRecordDatabase, AWrongClockIsSaidInTheLogAndTheStatus) {
    std::string uri = PostgresCluster::Shared().NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    std::atomic<int64_t> shift{-3600 * 1000};
    TempDir dir;
    std::mutex lock;
    std::vector<std::string> lines;
    auto said = [&](const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    TDoorlockRecordManager records(
        "records",
        std::make_unique<TPostgresRecordDatabase>(
            uri,
            [&](std::string_view line) {
                std::lock_guard<std::mutex> guard(lock);
                lines.emplace_back(line);
            },
            [&] { return std::chrono::system_clock::now() + std::chrono::milliseconds(shift); }),
        dir.File("RecordSpool.dat"), [](std::string_view) {});
    records.Open();
    TRecordsStatus status = records.Status();
    ASSERT_TRUE(status.clockOffset);
    EXPECT_NEAR(static_cast<double>(*status.clockOffset), -3600, 2);
    std::string name = TPostgresRecordDatabase::Describe(uri);
    EXPECT_EQ(said("本机时钟比记录数据库 " + name + " 的服务器时钟慢 " +
                   std::to_string(-*status.clockOffset) + " 秒"),
              1);
    std::string xml = StatusToXml({}, TKindStatus{"doorlock", true, status});
    EXPECT_NE(xml.find("<CardsUnanswered>0</CardsUnanswered><ClockOffset>" +
                       std::to_string(*status.clockOffset) + "</ClockOffset></RecordDatabase>"),
              std::string::npos)
        << xml;
    EXPECT_NE(StatusLine({}, TKindStatus{"doorlock", true, status})
                  .find("本机时钟比记录数据库服务器慢 " + std::to_string(-*status.clockOffset) +
                        " 秒，请校准"),
              std::string::npos);
    EXPECT_NE(StatusToJson({}, TKindStatus{"doorlock", true, status})
                  .find("\"clockOffset\":" + std::to_string(*status.clockOffset) + "}"),
              std::string::npos);

    // The reader's connection, made now, finds the same: not said twice.
    EXPECT_EQ(records.FindLastCheckInTime("0101"), TDateTime());
    EXPECT_EQ(said("服务器时钟慢"), 1);

    // Set right; the desk's connections end, so the next use compares anew.
    shift = 0;
    PostgresRows(uri, "select pg_terminate_backend(pid) from pg_stat_activity"
                      " where application_name = 'tavrel' and datname = current_database()");
    records.Write({std::nullopt, Journal("R1", "0101"), {}});
    EXPECT_EQ(said("本机时钟已与记录数据库 " + name + " 的服务器时钟一致"), 1);
    ASSERT_TRUE(records.Status().clockOffset);
    EXPECT_LE(std::abs(*records.Status().clockOffset), 2);
    EXPECT_EQ(PostgresRows(uri, "select RegisterId from T_IssueCardRecord"),
              std::vector<std::string>{"R1"});

    DoorlockFixture sqlite("SaveDoorlockRecord=1\r\n");
    EXPECT_FALSE(DoorlockRecordManager->Status().clockOffset);
}
