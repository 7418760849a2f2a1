/*
 * Checks the file that holds record writes until the database takes them, first alone and then
 * through a restarted manager. Writes go through Append or Rewrite and come back from Read, which
 * separates the intact ones from damaged lines. The second test prepares a spool in a folder of
 * its own, copies it into the fixture's folder and starts the program again. The waiting write
 * must then reach the database ahead of a new one, and the unreadable line must move to a file
 * ending in .rejected.
 */
#include "doorlock/RecordSpoolUnit.h"

#include "DoorlockFixture.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const TDateTime Stamp = TDateTime::Parse("2008-05-01 13:50:00.123");

// The values are awkward on purpose: a tab in the room, a backslash in the register id and a minus
// sign in the card number. Last check-in is 13:51 and operating time 13:52, against 13:50
// elsewhere, so most swapped time columns would show.
TRecordWrite Card(const std::string& id, const std::string& name) {
    TRecordWrite write;
    write.WriteId = id;
    write.Stamp = TRoomStamp{"01\t02", Stamp};
    write.Record = TIssueCardRecord{"R\\1", "-7",  "01\t02", 3,    Stamp.AddMinutes(1),
                                    Stamp,  Stamp, true,     name, Stamp.AddMinutes(2)};
    return write;
}

} // namespace

TEST(RecordSpool, KeepsEveryValueAndTellsATornOrDamagedLine) {
    TempDir dir;
    TRecordSpool spool(dir.File("RecordSpool.dat"));
    EXPECT_TRUE(spool.Read().Writes.empty()) << "no file, nothing waiting";
    // Holds a real CR LF and also a literal backslash followed by n. An encoding that did not
    // escape the backslash itself would read the two back alike.
    TRecordWrite names = Card("a", "张\r\n三\\n\t");
    TRecordWrite stampOnly;
    stampOnly.WriteId = "b";
    // An empty room and a default time are still a stamp that is present, which must not come back
    // as a missing one.
    stampOnly.Stamp = TRoomStamp{"", TDateTime()};
    TRecordWrite recordOnly = Card("c", "");
    recordOnly.Stamp.reset();
    spool.Append({&names, &stampOnly, &recordOnly});

    // A line whose bytes changed, and a last line a crash cut short.
    std::string text = ReadFile(spool.File());
    std::string damaged = TRecordSpool::Encode(Card("d", "x"));
    // Flips one bit near the end and leaves the length alone, so a check of the length could not
    // notice it.
    damaged[damaged.size() - 3] ^= 1;
    std::string torn = TRecordSpool::Encode(Card("e", "y"));
    WriteFile(spool.File(), text + damaged + "\n" + torn.substr(0, torn.size() / 2));

    TRecordSpool::TContent content = spool.Read();
    ASSERT_EQ(content.Writes.size(), 3u);
    const TRecordWrite& back = content.Writes[0];
    EXPECT_EQ(back.WriteId, "a");
    ASSERT_TRUE(back.Stamp && back.Record);
    EXPECT_EQ(back.Stamp->RoomNo, "01\t02");
    EXPECT_EQ(back.Stamp->LastCheckInTime, Stamp);
    EXPECT_EQ(DescribeRecordWrite(back), DescribeRecordWrite(names)) << "every column";
    EXPECT_EQ(back.Record->GuestName, "张\r\n三\\n\t");
    EXPECT_FALSE(content.Writes[1].Record);
    EXPECT_EQ(content.Writes[1].Stamp->RoomNo, "");
    EXPECT_FALSE(content.Writes[2].Stamp);
    // Damaged lines come back byte for byte and in file order, so that they can be kept elsewhere.
    EXPECT_EQ(content.Damaged,
              (std::vector<std::string>{damaged, torn.substr(0, torn.size() / 2)}));

    spool.Rewrite({&content.Writes[2]});
    ASSERT_EQ(spool.Read().Writes.size(), 1u);
    EXPECT_EQ(spool.Read().Writes[0].WriteId, "c");
    spool.Rewrite({});
    EXPECT_EQ(ReadFile(spool.File()), "");
}

TEST(RecordSpool, WhatWaitsAtTheStartIsWrittenFirstAndDamageIsSetAside) {
    TempDir folder;
    TRecordWrite waiting = Card("w", "张三");
    {
        TRecordSpool spool(folder.File(TDoorlockRecordManager::SpoolName));
        spool.Append({&waiting});
        std::string text = ReadFile(spool.File());
        WriteFile(spool.File(), text + "garbage\n");
    }
    DoorlockFixture f("", true);
    // The fixture's folder is its own: put the spool there and start again.
    WriteFile(f.dir.File(TDoorlockRecordManager::SpoolName),
              ReadFile(folder.File(TDoorlockRecordManager::SpoolName)));
    // The old start-up object must be gone before the new one is built; assigning alone would
    // construct the new one first.
    f.startUp.reset();
    f.startUp = std::make_unique<TStartUp>(f.dir.Path());
    OpenDoorlockDatabase();
    EXPECT_EQ(DoorlockRecordManager->FindLastCheckInTime("01\t02"), Stamp)
        << "the waiting stamp is known at once";
    DoorlockRecordManager->Write(
        {std::nullopt,
         TIssueCardRecord{"after", "1", "x", 1, Stamp, Stamp, Stamp, false, "x", Stamp},
         {}});
    // Ordering by rowid shows the order of insertion: the waiting row came before the new one.
    EXPECT_EQ(f.Rows("select RegisterId from T_IssueCardRecord order by rowid"),
              (std::vector<std::string>{"R\\1", "after"}));
    EXPECT_TRUE(TRecordSpool(f.dir.File(TDoorlockRecordManager::SpoolName)).Read().Writes.empty());
    EXPECT_NE(ReadFile(f.dir.File(std::string(TDoorlockRecordManager::SpoolName) + ".rejected"))
                  .find("garbage"),
              std::string::npos);
    std::string log = f.Log();
    EXPECT_NE(log.find("中有 1 条记录待写入记录数据库"), std::string::npos) << log;
    EXPECT_NE(log.find("中有一行不完整"), std::string::npos) << log;
}
