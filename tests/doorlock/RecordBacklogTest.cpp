/*
 * Takes a backlog of pending writes through a spool that fails, one that works again and a partial
 * commit, checking in-memory state and the spool file along the way. New writes go through Spool
 * first and are then moved into the backlog with Add. A commit is played by DropOldest followed by
 * ForgetCommitted.
 */
#include "doorlock/RecordBacklogUnit.h"

#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

std::deque<TPendingWrite> Fresh(uint64_t sequence, const std::string& writeId) {
    std::deque<TPendingWrite> fresh;
    fresh.push_back(TPendingWrite{
        sequence,
        TRecordWrite{TRoomStamp{"A", TDateTime::Parse("2008-05-01")}, std::nullopt, writeId},
        nullptr,
        {},
        false});
    return fresh;
}

// Reads the file back instead of asking the backlog, so the ids show what is really on disk, in
// file order.
std::vector<std::string> Spooled(const TRecordSpool& spool) {
    std::vector<std::string> ids;
    for (const TRecordWrite& write : spool.Read().Writes)
        ids.push_back(write.WriteId);
    return ids;
}

} // namespace

// A round the spool could not take either stays in the backlog unspooled; the
// next round's spooling takes it along, older first, and a commit of the
// oldest leaves the spool with exactly the rest.
TEST(RecordBacklog, AWriteTheSpoolCouldNotTakeGoesWithTheNextAndLeavesOnlyOnceCommitted) {
    TempDir dir;
    std::string file = dir.File("RecordSpool.dat");
    TRecordSpool spool(file);
    std::vector<std::string> log;
    TRecordBacklog backlog(spool, [&](std::string_view line) { log.emplace_back(line); });

    // A directory under the file's name makes the append fail; it stays empty, so the plain remove
    // below can clear it.
    std::filesystem::create_directory(file); // in the spool's way
    std::deque<TPendingWrite> first = Fresh(1, "W1");
    backlog.Spool(first);
    EXPECT_FALSE(first.front().Spooled);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("记录未能暂存，仍待写入数据库"), std::string::npos) << log[0];
    backlog.Add(std::move(first));
    EXPECT_EQ(backlog.Unspooled(), 1u);

    std::filesystem::remove(file);
    std::deque<TPendingWrite> second = Fresh(2, "W2");
    // Only W2 is passed in, yet W1, already in the backlog, must reach the file ahead of it.
    backlog.Spool(second);
    EXPECT_TRUE(second.front().Spooled);
    backlog.Add(std::move(second));
    EXPECT_EQ(backlog.Unspooled(), 0u) << "the earlier write is marked spooled too";
    EXPECT_EQ(Spooled(spool), (std::vector<std::string>{"W1", "W2"}));

    std::deque<TPendingWrite> third = Fresh(3, "W3");
    backlog.Spool(third);
    backlog.Add(std::move(third));
    EXPECT_EQ(Spooled(spool), (std::vector<std::string>{"W1", "W2", "W3"}))
        << "a write already on disk is not appended again";

    // Of three writes the two oldest go, W1 and W2, so one stays in memory and on disk.
    backlog.DropOldest(2);
    backlog.ForgetCommitted();
    EXPECT_EQ(backlog.Size(), 1u);
    EXPECT_EQ(Spooled(spool), std::vector<std::string>{"W3"});
}
