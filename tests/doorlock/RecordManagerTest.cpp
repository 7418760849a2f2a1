#include "doorlock/DoorlockRecordManagerUnit.h"

#include "DoorlockFixture.h"
#include "doorlock/RecordSpoolUnit.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const TDateTime Stamp = TDateTime::Parse("2008-05-01 13:50:00.123");

} // namespace

TEST(RecordManager, KeepsOneStampPerRoomWhateverItsNumberHolds) {
    DoorlockFixture f("");
    TDoorlockRecordManager& db = *DoorlockRecordManager;
    for (std::string room : {"000101", "0'1; drop table T_Room;--", "楼1'"}) {
        EXPECT_TRUE(db.GetLastCheckInTime(room).IsZero()) << room;
        db.UpdateLastCheckInTime(room, Stamp);
        EXPECT_EQ(db.GetLastCheckInTime(room), Stamp) << "to the millisecond: " << room;
        db.UpdateLastCheckInTime(room, Stamp.AddMinutes(5));
        EXPECT_EQ(db.GetLastCheckInTime(room), Stamp.AddMinutes(5)) << room;
    }
    EXPECT_EQ(f.Rows("select count(*) from T_Room"), std::vector<std::string>{"3"})
        << "one row per room, and the table is still there";
    std::string log = f.Log();
    EXPECT_NE(log.find("新建房间000101\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("新建房间0'1; drop table T_Room;--\r\n"), std::string::npos);
    size_t first = log.find("新建房间000101");
    EXPECT_EQ(log.find("新建房间000101", first + 1), std::string::npos)
        << "an update of an existing room adds no row and logs nothing";
}

TEST(RecordManager, ANullStampReadsAsZero) {
    DoorlockFixture f("");
    DoorlockRecordManager->InsertRoom("A", Stamp);
    {
        // Another program may leave the column empty.
        std::string sql =
            "sqlite3 '" + f.dir.File("Client.mdb") + "' \"update T_Room set LastCheckInTime=null\"";
        ASSERT_EQ(std::system(sql.c_str()), 0);
    }
    EXPECT_TRUE(DoorlockRecordManager->GetLastCheckInTime("A").IsZero());
}

TEST(RecordManager, WritesJournalRowsWithEveryColumn) {
    DoorlockFixture f("");
    DoorlockRecordManager->SaveIssueCardRecord("R1", "0", "000101", 1, Stamp, Stamp.AddMinutes(-10),
                                               Stamp.AddMinutes(1440), true, "张三",
                                               Stamp.AddMinutes(1));
    EXPECT_EQ(f.Rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,"
                     " CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord"),
              std::vector<std::string>{"R1|0|000101|1|2008-05-01 13:50:00.123|"
                                       "2008-05-01 13:40:00.123|2008-05-02 13:50:00.123|1|张三|"
                                       "2008-05-01 13:51:00.123"});
}

TEST(RecordManager, AMissingDatabaseIsLoggedPerOperationAndUsedOnceItExists) {
    DoorlockFixture f("", /*withDatabase=*/false);
    EXPECT_TRUE(DoorlockRecordManager->GetLastCheckInTime("A").IsZero());
    DoorlockRecordManager->UpdateLastCheckInTime("A", Stamp);
    std::string log = f.Log();
    size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_EQ(lines, 3u) << "start-up, the look-up and the update each log one line:\n" << log;
    EXPECT_EQ(log.find("新建房间"), std::string::npos);
    EXPECT_FALSE(FileExists(f.dir.File("Client.mdb")));

    TDoorlockRecordManager::CreateDatabase(f.dir.File("Client.mdb"));
    DoorlockRecordManager->UpdateLastCheckInTime("A", Stamp);
    EXPECT_EQ(DoorlockRecordManager->GetLastCheckInTime("A"), Stamp);
}

TEST(RecordManager, TellsAnAccessFileAndGarbageApart) {
    TempDir dir;
    std::string access("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    WriteFile(dir.File("Client.mdb"), access + std::string(2000, '\0'));
    TDoorlockRecordManager jet(dir.File("Client.mdb"));
    try {
        jet.Open();
        FAIL() << "an Access file is no SQLite database";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Access (Jet)"), std::string::npos) << e.what();
    }
    WriteFile(dir.File("Client.mdb"), std::string(4096, 'x'));
    TDoorlockRecordManager garbage(dir.File("Client.mdb"));
    EXPECT_THROW(garbage.Open(), std::runtime_error);
}

TEST(RecordManager, CreatingRefusesAnExistingFile) {
    TempDir dir;
    WriteFile(dir.File("Client.mdb"), "precious");
    EXPECT_THROW(TDoorlockRecordManager::CreateDatabase(dir.File("Client.mdb")),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(dir.File("Client.mdb")), "precious");
    EXPECT_THROW(TDoorlockRecordManager::CreateDatabase(dir.File("missing/Client.mdb")),
                 std::runtime_error);
}

TEST(RecordManager, WritesTheDatabaseCouldNotTakeAreKeptInOrderAndWrittenLater) {
    DoorlockFixture f("", /*withDatabase=*/false);
    TDoorlockRecordManager& db = *DoorlockRecordManager;
    db.UpdateLastCheckInTime("A", Stamp);
    db.SaveIssueCardRecord("R1", "7", "A", 1, Stamp, Stamp, Stamp, false, "张三", Stamp);
    db.UpdateLastCheckInTime("A", Stamp.AddMinutes(5));
    EXPECT_EQ(db.GetLastCheckInTime("A"), Stamp.AddMinutes(5))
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
    db.SaveIssueCardRecord("R2", "8", "B", 1, Stamp, Stamp, Stamp, false, "李四", Stamp);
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
                DoorlockRecordManager->SaveIssueCardRecord(
                    "R" + std::to_string(t) + "-" + std::to_string(i), "1", "A", 1, Stamp, Stamp,
                    Stamp, false, "x", Stamp);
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
    DoorlockRecordManager->SaveIssueCardRecord("R1", "7", "A", 1, Stamp, Stamp, Stamp, false,
                                               "X\r\n" + forged + "\r\nOpratingTime=2000-01-01",
                                               Stamp);
    std::string log = f.Log();
    EXPECT_EQ(log.find("\r\n" + forged), std::string::npos) << log;
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    EXPECT_NE(log.find("GuestName=\"X\\r\\n" + forged + "\\r\\nOpratingTime=2000-01-01\""),
              std::string::npos)
        << log;
}

// What every engine promises, on each of them.
class RecordEngineTest : public ::testing::TestWithParam<RecordEngine> {
protected:
    TRecordWrite Card(const std::string& id, TDateTime stamp) {
        TRecordWrite write;
        write.Stamp = TRoomStamp{"0101", stamp};
        write.Record =
            TIssueCardRecord{id, "7", "0101", 1, stamp, stamp, stamp, false, "张三", stamp};
        return write;
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, RecordEngineTest,
                         ::testing::Values(RecordEngine::Sqlite, RecordEngine::Postgres),
                         [](const ::testing::TestParamInfo<RecordEngine>& info) {
                             return info.param == RecordEngine::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST_P(RecordEngineTest, ARoomsStampNeverGoesBackwards) {
    DoorlockFixture f("", true, GetParam());
    TDoorlockRecordManager& db = *DoorlockRecordManager;
    // A desk's kept card, older than the one another desk stored since.
    db.Write(Card("newer", Stamp.AddMinutes(5)));
    db.Write(Card("older", Stamp));
    EXPECT_EQ(db.GetLastCheckInTime("0101"), Stamp.AddMinutes(5));
    EXPECT_EQ(f.Rows("select LastCheckInTime from T_Room"),
              std::vector<std::string>{"2008-05-01 13:55:00.123"});
    EXPECT_EQ(f.Rows("select RegisterId from T_IssueCardRecord order by RegisterId"),
              (std::vector<std::string>{"newer", "older"}))
        << "the older card's journal row is kept";
    db.Write(Card("newest", Stamp.AddMinutes(6)));
    EXPECT_EQ(db.GetLastCheckInTime("0101"), Stamp.AddMinutes(6));
}

TEST_P(RecordEngineTest, AWriteSentTwiceIsStoredOnce) {
    DoorlockFixture f("", true, GetParam());
    TRecordWrite write = Card("R1", Stamp);
    write.WriteId = NewWriteId();
    // As after a commit whose answer was lost: the same write again.
    DoorlockRecordManager->Write(write);
    DoorlockRecordManager->Write(write);
    EXPECT_EQ(f.Rows("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"1"});
    std::string log = f.Log();
    EXPECT_EQ(log.find("新建房间0101"), log.rfind("新建房间0101")) << log;
}

TEST_P(RecordEngineTest, ARowTheDatabaseRefusesIsSetAsideAndHoldsUpNothing) {
    DoorlockFixture f("", true, GetParam());
    if (GetParam() == RecordEngine::Postgres)
        f.Rows("alter table T_IssueCardRecord add constraint NoBad check (RegisterId <> 'bad');"
               " select 1");
    else
        ASSERT_EQ(std::system(("sqlite3 '" + f.dir.File("Client.mdb") +
                               "' \"create trigger NoBad before insert on T_IssueCardRecord"
                               " when new.RegisterId = 'bad' begin"
                               " select raise(abort, 'no bad rows'); end\"")
                                  .c_str()),
                  0);
    TDoorlockRecordManager& db = *DoorlockRecordManager;
    db.Write(Card("bad", Stamp));
    db.Write(Card("good", Stamp.AddMinutes(1)));
    EXPECT_EQ(f.Rows("select RegisterId from T_IssueCardRecord"), std::vector<std::string>{"good"});
    EXPECT_EQ(f.Rows("select LastCheckInTime from T_Room"),
              std::vector<std::string>{"2008-05-01 13:51:00.123"})
        << "the refused row's stamp was stored on its own, then the newer one";
    TRecordSpool::TContent rejected = TRecordSpool(db.Spool().RejectFile()).Read();
    ASSERT_EQ(rejected.Writes.size(), 1u);
    ASSERT_TRUE(rejected.Writes[0].Record);
    EXPECT_EQ(rejected.Writes[0].Record->RegisterId, "bad");
    EXPECT_FALSE(rejected.Writes[0].Stamp);
    EXPECT_TRUE(TRecordSpool(db.Spool().File()).Read().Writes.empty());
    EXPECT_NE(f.Log().find("拒绝保存记录"), std::string::npos) << f.Log();
}
