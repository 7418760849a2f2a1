/*
 * Runs the global DoorlockRecordManager inside a DoorlockFixture and checks its effect in three
 * places: the rows of Client.mdb, the log text, and the stamps it hands back. The fixture can
 * start without a database, so a test can make operations fail first and then call CreateDatabase
 * under the running manager. Writes made in between wait in order, and a later write carries them
 * into the database. The remaining tests cover concurrent callers and the escaping of values in
 * the log.
 */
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

// All four times are the same Stamp, the card type is 1 and the copy flag is false, so rows differ
// only in the arguments passed.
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
    // Counting newlines counts log entries, so an operation that logged twice, or not at all,
    // would change the total of 3.
    size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_EQ(lines, 3u) << "start-up, the look-up and the update each log one line:\n" << log;
    EXPECT_EQ(log.find("新建房间"), std::string::npos);
    // Failed operations must not leave an empty database file behind.
    EXPECT_FALSE(FileExists(f.dir.File("Client.mdb")));

    TDoorlockRecordManager::CreateDatabase(f.dir.File("Client.mdb"));
    DoorlockRecordManager->UpsertLastCheckInTime("A", Stamp);
    EXPECT_EQ(DoorlockRecordManager->FindLastCheckInTime("A"), Stamp);
}

TEST(RecordManager, WritesTheDatabaseCouldNotTakeAreKeptInOrderAndWrittenLater) {
    DoorlockFixture f("", /*withDatabase=*/false);
    TDoorlockRecordManager& db = *DoorlockRecordManager;
    db.UpsertLastCheckInTime("A", Stamp);
    // The leading nullopt means this write carries no room stamp, only the journal row.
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
    // This write triggers the flush of the three that wait. It has no room stamp itself, so room B
    // gets no row in T_Room and only A=13:55 is expected there.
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
    // 8 threads with 25 writes each give 200 different ids, R0-0 to R7-24, so the distinct count
    // below falls short if a row is lost.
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
    // Shaped like an entry of the manager's own, with date, time and message, so it would pass for
    // a real one if it began a line.
    const std::string forged = "2026-12-16 13:00:00 暂存的 1 条记录已写入记录数据库";
    DoorlockRecordManager->Write(
        {std::nullopt, Journal("R1", "7", "X\r\n" + forged + "\r\nOpratingTime=2000-01-01"), {}});
    std::string log = f.Log();
    EXPECT_EQ(log.find("\r\n" + forged), std::string::npos) << log;
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    // The line breaks must appear as the visible characters \r\n inside the quoted value, which
    // keeps the whole guest name on one log line.
    EXPECT_NE(log.find("GuestName=\"X\\r\\n" + forged + "\\r\\nOpratingTime=2000-01-01\""),
              std::string::npos)
        << log;
}
