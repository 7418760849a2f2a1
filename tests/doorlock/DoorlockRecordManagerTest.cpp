#include "doorlock/DoorlockRecordManagerUnit.h"

#include "DoorlockFixture.h"
#include "doorlock/RecordSpoolUnit.h"
#include "doorlock/SqliteConnectionUnit.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const TDateTime Stamp = TDateTime::Parse("2008-05-01 13:50:00.123");

TIssueCardRecord Journal(const std::string& registerId, const std::string& cardNo,
                         const std::string& guestName, const std::string& room = "A") {
    return TIssueCardRecord{registerId, cardNo, room,  1,         Stamp,
                            Stamp,      Stamp,  false, guestName, Stamp};
}

} // namespace

TEST(RecordManager, AMissingDatabaseIsLoggedPerOperationAndUsedOnceItExists) {
    DoorlockFixture f("", /*withDatabase=*/false);
    EXPECT_FALSE(DoorlockRecordManager->FindLastCheckInTime("A"));
    DoorlockRecordManager->UpsertLastCheckInTime("A", Stamp);
    std::string log = f.Log();
    size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_EQ(lines, 3u) << "start-up, the look-up and the update each log one line:\n" << log;
    EXPECT_EQ(log.find("新建房间"), std::string::npos);
    EXPECT_FALSE(FileExists(f.dir.File("Client.mdb")));

    TDoorlockRecordManager::CreateDatabase(f.dir.File("Client.mdb"));
    DoorlockRecordManager->UpsertLastCheckInTime("A", Stamp);
    EXPECT_EQ(DoorlockRecordManager->FindLastCheckInTime("A"), Stamp);
}

TEST(RecordManager, WritesTheDatabaseCouldNotTakeAreKeptInOrderAndWrittenLater) {
    DoorlockFixture f("", /*withDatabase=*/false);
    TDoorlockRecordManager& db = *DoorlockRecordManager;
    db.UpsertLastCheckInTime("A", Stamp);
    db.Write({std::nullopt, Journal("R1", "7", "张三"), {}});
    db.UpsertLastCheckInTime("A", Stamp.AddMinutes(5));
    EXPECT_EQ(db.FindLastCheckInTime("A"), Stamp.AddMinutes(5))
        << "the newest stamp still waiting is the room's stamp";
    std::string log = f.Log();
    EXPECT_NE(log.find("暂存待写: T_IssueCardRecord(RegisterId=\"R1\", CardNo=\"7\", "
                       "RoomNo=\"A\", CardType=1, LastCheckInTime=2008-05-01 13:50:00.123, "
                       "CheckInTime=2008-05-01 13:50:00.123, CheckOutTime=2008-05-01 "
                       "13:50:00.123, IsCopy=0, GuestName=\"张三\", "
                       "OpratingTime=2008-05-01 13:50:00.123)"),
              std::string::npos)
        << "every column in the log:\n"
        << log;

    TDoorlockRecordManager::CreateDatabase(f.dir.File("Client.mdb"));
    db.Write({std::nullopt, Journal("R2", "8", "李四", "B"), {}});
    EXPECT_EQ(f.Rows("select RoomNo || '=' || LastCheckInTime from T_Room"),
              std::vector<std::string>{"A=2008-05-01 13:55:00.123"})
        << "the older stamp, written first, does not undo the newer";
    EXPECT_EQ(f.Rows("select RegisterId from T_IssueCardRecord"),
              (std::vector<std::string>{"R1", "R2"}));
    EXPECT_NE(f.Log().find("暂存的 3 条记录已写入记录数据库"), std::string::npos);
}

TEST(RecordManager, WritesOfManyThreadsAreAllStored) {
    DoorlockFixture f("");
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                DoorlockRecordManager->Write({std::nullopt,
                                              Journal(std::string("R")
                                                          .append(std::to_string(t))
                                                          .append("-")
                                                          .append(std::to_string(i)),
                                                      "1", "x"),
                                              {}});
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(f.Rows("select count(distinct RegisterId) from T_IssueCardRecord"),
              std::vector<std::string>{"200"});
}

TEST(RecordManager, NoValueCanStartALineOfItsOwnInTheLog) {
    DoorlockFixture f("", /*withDatabase=*/false);
    const std::string forged = "2026-12-16 13:00:00 暂存的 1 条记录已写入记录数据库";
    DoorlockRecordManager->Write(
        {std::nullopt, Journal("R1", "7", "X\r\n" + forged + "\r\nOpratingTime=2000-01-01"), {}});
    std::string log = f.Log();
    EXPECT_EQ(log.find("\r\n" + forged), std::string::npos) << log;
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    EXPECT_NE(log.find("GuestName=\"X\\r\\n" + forged + "\\r\\nOpratingTime=2000-01-01\""),
              std::string::npos)
        << log;
}

// The desk holds a room's stamp it could not store (the database is locked by
// another writer past the wait); the database can still be read. A copy
// card gets whichever of the two is newer.
TEST(RecordManager, ARoomsStampIsTheNewerOfTheWaitingAndTheStoredOne) {
    DoorlockFixture f("");
    TDoorlockRecordManager& db = *DoorlockRecordManager;
    db.UpsertLastCheckInTime("A", Stamp);
    TSqliteConnection other = OpenSqliteConnection(f.dir.File("Client.mdb"), SQLITE_OPEN_READWRITE);
    auto run = [&](const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(other.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(other.get());
    };
    run("begin immediate");
    db.UpsertLastCheckInTime("A", Stamp.AddMinutes(5));
    ASSERT_NE(f.Log().find("暂存待写: T_Room(RoomNo=\"A\""), std::string::npos) << f.Log();
    EXPECT_EQ(db.FindLastCheckInTime("A"), Stamp.AddMinutes(5)) << "the desk's is newer";
    // Another desk stores a newer one while this desk's still waits.
    run("update T_Room set LastCheckInTime = '" + Stamp.AddMinutes(10).FormatWithMilliseconds() +
        "' where RoomNo = 'A'; commit");
    EXPECT_EQ(db.FindLastCheckInTime("A"), Stamp.AddMinutes(10)) << "the stored one is newer";
}

TEST(RecordManager, DestroyedWithWritesQueuedItStoresThemAll) {
    TempDir dir;
    std::string file = dir.File("Client.mdb");
    TDoorlockRecordManager::CreateDatabase(file);
    const int count = 400;
    std::atomic<int> stored{0};
    {
        TDoorlockRecordManager records(file, [](std::string_view) {});
        records.Open();
        for (int i = 0; i < count; ++i)
            records.Submit({std::nullopt, Journal("R" + std::to_string(i), "1", "x"), {}},
                           [&](bool ok) { stored += ok; });
    }
    EXPECT_EQ(stored, count) << "each submitter told its write is stored";
    TSqliteConnection db = OpenSqliteConnection(file, SQLITE_OPEN_READONLY);
    int rows = -1;
    sqlite3_exec(
        db.get(), "select count(distinct RegisterId) from T_IssueCardRecord",
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::stoi(values[0]);
            return 0;
        },
        &rows, nullptr);
    EXPECT_EQ(rows, count);
    EXPECT_FALSE(FileExists(dir.File(TDoorlockRecordManager::SpoolName)) &&
                 !ReadFile(dir.File(TDoorlockRecordManager::SpoolName)).empty())
        << "nothing left for the next start";
}
