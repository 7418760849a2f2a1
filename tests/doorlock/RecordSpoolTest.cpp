#include "doorlock/RecordSpoolUnit.h"

#include "DoorlockFixture.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "support/PlantedName.h"
#include "support/TempDir.h"

#include <filesystem>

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
    TRecordWrite names = Card("a", "张\r\n三\\n\t");
    TRecordWrite stampOnly;
    stampOnly.WriteId = "b";
    stampOnly.Stamp = TRoomStamp{"", TDateTime()};
    TRecordWrite recordOnly = Card("c", "");
    recordOnly.Stamp.reset();
    spool.Append({&names, &stampOnly, &recordOnly});

    // A line whose bytes changed, and a last line a crash cut short: in its
    // middle, or just before its line end, which an append writes with it.
    std::string text = ReadFile(spool.File());
    std::string damaged = TRecordSpool::Encode(Card("d", "x"));
    damaged[damaged.size() - 3] ^= 1;
    std::string whole = TRecordSpool::Encode(Card("e", "y"));
    for (const std::string& torn : {whole, whole.substr(0, whole.size() / 2)}) {
        WriteFile(spool.File(), text + damaged + "\n" + torn);
        TRecordSpool::TContent content = spool.Read();
        EXPECT_EQ(content.Writes.size(), 3u) << torn;
        EXPECT_EQ(content.Damaged, (std::vector<std::string>{damaged, torn}));
    }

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

// A crash cut the spool's last line short; the database is away at the
// next start, so the next card's rows are spooled: they must come back whole
// at the start after, not glued onto the torn bytes and set aside with them.
TEST(RecordSpool, AWriteSpooledAfterATornTailComesBackWhole) {
    DoorlockFixture f("", /*withDatabase=*/false);
    std::string file = f.dir.File(TDoorlockRecordManager::SpoolName);
    TRecordWrite waiting = Card("w", "张三");
    std::string torn = TRecordSpool::Encode(Card("t", "李四"));
    WriteFile(file, TRecordSpool::Encode(waiting) + "\n" + torn.substr(0, torn.size() / 2));
    auto restart = [&] {
        f.startUp.reset();
        f.startUp = std::make_unique<TStartUp>(f.dir.Path());
        OpenDoorlockDatabase();
    };
    restart();
    DoorlockRecordManager->Write(
        {std::nullopt,
         TIssueCardRecord{"after", "1", "x", 1, Stamp, Stamp, Stamp, false, "x", Stamp},
         {}});
    TRecordSpool::TContent content = TRecordSpool(file).Read();
    EXPECT_TRUE(content.Damaged.empty()) << ReadFile(file);
    ASSERT_EQ(content.Writes.size(), 2u) << ReadFile(file);

    f.CreateDatabase();
    restart();
    DoorlockRecordManager->Write(
        {std::nullopt,
         TIssueCardRecord{"later", "2", "x", 1, Stamp, Stamp, Stamp, false, "x", Stamp},
         {}});
    EXPECT_EQ(f.Rows("select RegisterId from T_IssueCardRecord order by rowid"),
              (std::vector<std::string>{"R\\1", "after", "later"}));
    std::string rejected = ReadFile(file + ".rejected");
    EXPECT_NE(rejected.find(torn.substr(0, torn.size() / 2)), std::string::npos) << rejected;
    EXPECT_EQ(rejected.find("after"), std::string::npos) << rejected;
}

// Whatever another operator leaves under the spool's or the reject file's
// name in the shared folder (a link to another account's file, a second name
// of it, a FIFO) is never read, appended to, emptied or copied: each step is
// refused with the file named.
TEST(RecordSpool, WhatIsPlantedUnderItsNamesIsNeitherReadNorWritten) {
    TempDir dir;
    TVictim pgpass(dir.File("pgpass"));
    TRecordSpool spool(dir.File("RecordSpool.dat"));
    TRecordWrite write = Card("a", "张三");
    for (const std::string& name : {spool.File(), spool.RejectFile()}) {
        for (const TPlant& plant : Plants()) {
            SCOPED_TRACE(name + ": " + plant.kind);
            plant.make(name, pgpass.Path());
            auto refused = [&](const std::function<void()>& step) {
                try {
                    step();
                    ADD_FAILURE() << "not refused";
                } catch (const std::runtime_error& e) {
                    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
                }
            };
            if (name == spool.File()) {
                refused([&] { spool.Read(); });
                refused([&] { spool.Append({&write}); });
                refused([&] { spool.Rewrite({}); });
            } else {
                refused([&] { spool.RejectLine("a line", "why"); });
                refused([&] { spool.Reject(write, "why"); });
            }
            EXPECT_TRUE(pgpass.Untouched());
            std::filesystem::remove_all(name);
        }
    }
}

// An operator links RecordSpool.dat to another operator's ~/.pgpass: that
// one's door-lock interface starts, finds no line of its own there and must
// not copy the "damaged" lines into the reject file, which every operator
// may read.
// The spool and the intent file stay open between appends: whatever comes
// to stand under their names afterwards is judged as a first open would,
// and a file moved away is never written again.
TEST(RecordSpool, AFileKeptOpenFollowsItsName) {
    TempDir dir;
    TVictim pgpass(dir.File("pgpass"));
    TRecordSpool spool(dir.File("RecordSpool.dat"));
    TRecordWrite write = Card("a", "张三");
    const TCardIntent intent{"a", "R1", "010208", Stamp, Stamp, false};
    auto appendBoth = [&] {
        spool.Append({&write});
        spool.Intend(intent);
    };
    for (const TPlant& plant : Plants()) {
        SCOPED_TRACE(plant.kind);
        appendBoth();
        for (const std::string& name : {spool.File(), spool.IntentFile()}) {
            std::filesystem::remove(name);
            plant.make(name, pgpass.Path());
        }
        EXPECT_THROW(spool.Append({&write}), std::runtime_error);
        EXPECT_THROW(spool.Intend(intent), std::runtime_error);
        EXPECT_TRUE(pgpass.Untouched());
        for (const std::string& name : {spool.File(), spool.IntentFile()})
            std::filesystem::remove_all(name);
    }

    appendBoth();
    for (const std::string& name : {spool.File(), spool.IntentFile()})
        std::filesystem::rename(name, name + ".moved");
    appendBoth();
    appendBoth();
    EXPECT_EQ(spool.Read().Writes.size(), 2u) << "the new file under the name";
    EXPECT_EQ(spool.OpenIntents().size(), 2u);
    EXPECT_EQ(TRecordSpool(dir.File("RecordSpool.dat.moved")).Read().Writes.size(), 1u)
        << "the moved file is not written after its move";
}

TEST(RecordSpool, ALinkedSpoolIsNotCopiedToTheRejectFileAtTheStart) {
    DoorlockFixture f("", true);
    TVictim pgpass(f.dir.File("pgpass"));
    std::string spool = f.dir.File(TDoorlockRecordManager::SpoolName);
    ASSERT_EQ(::symlink(pgpass.Path().c_str(), spool.c_str()), 0);
    f.startUp.reset();
    f.startUp = std::make_unique<TStartUp>(f.dir.Path());
    OpenDoorlockDatabase();
    EXPECT_FALSE(FileExists(spool + ".rejected"));
    EXPECT_TRUE(pgpass.Untouched());
    std::string log = f.Log();
    EXPECT_NE(log.find(spool + " 是符号链接"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}
