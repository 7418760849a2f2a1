// What every record-database engine promises, run on each of them: the
// handler and the record manager rely on these whichever engine the settings
// name.
#include "doorlock/RecordDatabaseUnit.h"

#include "DoorlockFixture.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordSpoolUnit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The milliseconds are not zero, so an engine that cut times to whole seconds would fail the
// comparisons.
const TDateTime Stamp = TDateTime::Parse("2008-05-01 13:50:00.123");

// Each test runs once per engine, on a fixture object built anew for that run.
class RecordDatabaseContract : public ::testing::TestWithParam<RecordEngine> {
protected:
    // Builds a write with both parts, a room stamp and a journal row, and puts the one time into
    // all four time columns. WriteId is left unset; tests that need one assign it themselves.
    TRecordWrite Card(const std::string& id, TDateTime stamp, const std::string& room = "0101") {
        TRecordWrite write;
        write.Stamp = TRoomStamp{room, stamp};
        write.Record =
            TIssueCardRecord{id, "7", room, 1, stamp, stamp, stamp, false, "张三", stamp};
        return write;
    }

    // The engine refuses journal rows with this RegisterId, as a rule a
    // hotel's database may add; its message names the rule "nobad".
    void RefuseRegisterId(const std::string& id) {
        // SQLite cannot add a check constraint to an existing table, so a trigger that aborts the
        // insert stands in for it. Postgres folds the unquoted NoBad to lower case, so both
        // messages contain "nobad".
        if (GetParam() == RecordEngine::Postgres)
            f.Execute("alter table T_IssueCardRecord add constraint NoBad check (RegisterId <> '" +
                      id + "')");
        else
            f.Execute("create trigger NoBad before insert on T_IssueCardRecord when new.RegisterId"
                      " = '" +
                      id + "' begin select raise(abort, 'nobad'); end");
    }

    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() can be used in
    // this initializer.
    DoorlockFixture f{"", true, GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Engines, RecordDatabaseContract,
                         ::testing::Values(RecordEngine::Sqlite, RecordEngine::Postgres),
                         [](const ::testing::TestParamInfo<RecordEngine>& info) {
                             // Ends the test names with the engine instead of an index, so a
                             // failure tells which engine broke the promise.
                             return info.param == RecordEngine::Sqlite ? "Sqlite" : "Postgres";
                         });

} // namespace

TEST_P(RecordDatabaseContract, KeepsOneStampPerRoomWhateverItsNumberHolds) {
    TDoorlockRecordManager& db = *DoorlockRecordManager;
    // Leading zeros would be lost if the number were stored as an integer; the quotes would break
    // a statement that pasted the room into its text.
    for (std::string room : {"000101", "0'1; drop table T_Room;--", "楼1'"}) {
        // A room with no row yet reads as the zero time, not as an error.
        EXPECT_EQ(db.FindLastCheckInTime(room), TDateTime()) << room;
        db.UpsertLastCheckInTime(room, Stamp);
        EXPECT_EQ(db.FindLastCheckInTime(room), Stamp) << "to the millisecond: " << room;
        db.UpsertLastCheckInTime(room, Stamp.AddMinutes(5));
        EXPECT_EQ(db.FindLastCheckInTime(room), Stamp.AddMinutes(5)) << room;
    }
    // Three rooms with two upserts each make six calls but only three rows.
    EXPECT_EQ(f.Rows("select count(*) from T_Room"), std::vector<std::string>{"3"})
        << "one row per room, and the table is still there";
    std::string log = f.Log();
    EXPECT_NE(log.find("新建房间000101\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("新建房间0'1; drop table T_Room;--\r\n"), std::string::npos);
    size_t first = log.find("新建房间000101");
    EXPECT_EQ(log.find("新建房间000101", first + 1), std::string::npos)
        << "an update of an existing room adds no row and logs nothing";
}

TEST_P(RecordDatabaseContract, ANullStampReadsAsZero) {
    // The row has to exist first, or the update below would have nothing to set to null.
    DoorlockRecordManager->UpsertLastCheckInTime("A", Stamp);
    // Another program may leave the column empty.
    f.Execute("update T_Room set LastCheckInTime=null");
    EXPECT_EQ(DoorlockRecordManager->FindLastCheckInTime("A"), TDateTime());
}

TEST_P(RecordDatabaseContract, WritesJournalRowsWithEveryColumn) {
    // The times differ from each other, so swapped columns would show: minus 10 minutes gives
    // 13:40, plus 1440 gives the same time on the next day, plus 1 gives 13:51. Both engines must
    // yield the same text, with the true flag as 1.
    DoorlockRecordManager->Write(
        {std::nullopt,
         TIssueCardRecord{"R1", "0", "000101", 1, Stamp, Stamp.AddMinutes(-10),
                          Stamp.AddMinutes(1440), true, "张三", Stamp.AddMinutes(1)},
         {}});
    EXPECT_EQ(f.Rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,"
                     " CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord"),
              std::vector<std::string>{"R1|0|000101|1|2008-05-01 13:50:00.123|"
                                       "2008-05-01 13:40:00.123|2008-05-02 13:50:00.123|1|张三|"
                                       "2008-05-01 13:51:00.123"});
}

TEST_P(RecordDatabaseContract, ARoomsStampNeverGoesBackwards) {
    TDoorlockRecordManager& db = *DoorlockRecordManager;
    // A desk's kept card, older than the one another desk stored since.
    db.Write(Card("newer", Stamp.AddMinutes(5)));
    // This offers 13:50 while 13:55 is stored: the stamp must stay, but the journal row must still
    // be added.
    db.Write(Card("older", Stamp));
    EXPECT_EQ(db.FindLastCheckInTime("0101"), Stamp.AddMinutes(5));
    EXPECT_EQ(f.Rows("select LastCheckInTime from T_Room"),
              std::vector<std::string>{"2008-05-01 13:55:00.123"});
    EXPECT_EQ(f.Rows("select RegisterId from T_IssueCardRecord order by RegisterId"),
              (std::vector<std::string>{"newer", "older"}))
        << "the older card's journal row is kept";
    // A later stamp, 13:56, still moves the room forward, so the rule is to keep the latest and
    // not the first.
    db.Write(Card("newest", Stamp.AddMinutes(6)));
    EXPECT_EQ(db.FindLastCheckInTime("0101"), Stamp.AddMinutes(6));
}

TEST_P(RecordDatabaseContract, AWriteSentTwiceIsStoredOnce) {
    TRecordWrite write = Card("R1", Stamp);
    // Set once before both calls, so that the repeat carries the same id as the first.
    write.WriteId = NewWriteId();
    // As after a commit whose answer was lost: the same write again.
    DoorlockRecordManager->Write(write);
    DoorlockRecordManager->Write(write);
    EXPECT_EQ(f.Rows("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"1"});
    std::string log = f.Log();
    // The first and the last match are at the same place only if the room was not logged a second
    // time.
    EXPECT_EQ(log.find("新建房间0101"), log.rfind("新建房间0101")) << log;
}

TEST_P(RecordDatabaseContract, ARowTheDatabaseRefusesIsSetAsideAndHoldsUpNothing) {
    RefuseRegisterId("bad");
    TDoorlockRecordManager& db = *DoorlockRecordManager;
    // The refusal must not come out of Write as an exception, or the good card below would never
    // be sent.
    db.Write(Card("bad", Stamp));
    db.Write(Card("good", Stamp.AddMinutes(1)));
    EXPECT_EQ(f.Rows("select RegisterId from T_IssueCardRecord"), std::vector<std::string>{"good"});
    EXPECT_EQ(f.Rows("select LastCheckInTime from T_Room"),
              std::vector<std::string>{"2008-05-01 13:51:00.123"})
        << "the refused row's stamp was stored on its own, then the newer one";
    // A second spool object on the same path reads what the manager left on disk. Refused writes
    // are kept in the spool's own format, so the reject file can be read as a spool too.
    TRecordSpool spool(f.dir.File(TDoorlockRecordManager::SpoolName));
    TRecordSpool::TContent rejected = TRecordSpool(spool.RejectFile()).Read();
    ASSERT_EQ(rejected.Writes.size(), 1u);
    ASSERT_TRUE(rejected.Writes[0].Record);
    EXPECT_EQ(rejected.Writes[0].Record->RegisterId, "bad");
    // Only the refused part is set aside; the stamp has already gone into T_Room.
    EXPECT_FALSE(rejected.Writes[0].Stamp);
    // A write left here would be sent again at the next start, so the refused one must be gone
    // from the spool.
    EXPECT_TRUE(spool.Read().Writes.empty());
    EXPECT_NE(f.Log().find("拒绝保存记录"), std::string::npos) << f.Log();
}

TEST_P(RecordDatabaseContract, ARefusedRowLosesNoOtherOfItsBatchNorItsOwnStamp) {
    RefuseRegisterId("bad");
    // Talks to the engine without the manager, because the result of each single write is checked
    // here.
    std::unique_ptr<TRecordDatabase> database = f.Engine();
    TDateTime stamp = TDateTime::Parse("2026-12-15 14:00:00");
    TRecordWrite a = Card("a", stamp);
    // Stands between two good writes and has a room of its own: undoing the whole batch would lose
    // "a", stopping at the refusal would lose "c", and room 0102 can only come from this write's
    // stamp.
    TRecordWrite bad = Card("bad", stamp, "0102");
    TRecordWrite c = Card("c", stamp.AddMinutes(5));
    for (TRecordWrite* write : {&a, &bad, &c})
        write->WriteId = NewWriteId();
    // The results come back in the order of the writes, one for each.
    std::vector<TWriteResult> results = database->WriteBatch({&a, &bad, &c});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[0].Refused);
    EXPECT_TRUE(results[0].NewRoom);
    ASSERT_TRUE(results[1].Refused);
    EXPECT_TRUE(results[1].Refused->Record);
    EXPECT_FALSE(results[1].Refused->Stamp) << "the stamp is stored on its own";
    // Room 0102 counts as new although its journal row was refused, since the stamp alone creates
    // it.
    EXPECT_TRUE(results[1].NewRoom);
    EXPECT_NE(results[1].Error.find("nobad"), std::string::npos) << results[1].Error;
    EXPECT_FALSE(results[2].Refused);
    // Room 0101 was already created by "a" earlier in the same batch.
    EXPECT_FALSE(results[2].NewRoom);
    // Room 0101 ends at 14:05, the later stamp of "c", and 0102 keeps the 14:00 of the refused
    // write.
    EXPECT_EQ(
        f.Rows("select RoomNo, LastCheckInTime from T_Room order by RoomNo"),
        (std::vector<std::string>{"0101|2026-12-15 14:05:00.000", "0102|2026-12-15 14:00:00.000"}));
    EXPECT_EQ(f.Rows("select RegisterId from T_IssueCardRecord order by RegisterId"),
              (std::vector<std::string>{"a", "c"}));
}
