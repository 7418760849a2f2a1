/*
 * Checks the simulated member card device and the journals both simulators write. The device hands
 * back the last card written, and an ini file placed in its directory makes later calls fail. The
 * second test looks at the file modes of the journals.
 */
#include "support/DriverModules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::test;

TEST(SimMember, ReadsBackTheLastCardWritten) {
    TempDir dir;
    auto device = SimMember(dir);
    std::string no, pw, exp, name, score;
    EXPECT_FALSE(device->ReadCard(true, no, pw, exp, name, score, -1)) << "nothing written yet";
    EXPECT_TRUE(device->WriteCard("M-1", "8888", "2027-12-31", "韩梅梅", 11));
    EXPECT_TRUE(device->ReadCard(false, no, pw, exp, name, score, 11));
    // WriteCard takes no score, so the one read back is 0.
    EXPECT_EQ(no + "|" + pw + "|" + exp + "|" + name + "|" + score, "M-1|8888|2027-12-31|韩梅梅|0");

    WriteFile(dir.File("member-sim.ini"), "[Device]\nFail=1\n");
    EXPECT_FALSE(device->WriteCard("M-2", "", "", "", -1));
    EXPECT_FALSE(device->ReadCard(true, no, pw, exp, name, score, -1));

    // Data2, the password, is masked in the journal, and the empty one of M-2 looks the same as
    // 8888.
    EXPECT_EQ(ReadFile(dir.File("member-sim.txt")),
              "ReadCard\tReadFlag=1\tChannel=-1\tResult=0\n"
              "WriteCard\tCardNo=M-1\tData2=******\tData3=2027-12-31\tData4=韩梅梅\tChannel="
              "11\tResult=1\n"
              "ReadCard\tReadFlag=0\tChannel=11\tResult=1\n"
              "WriteCard\tCardNo=M-2\tData2=******\tData3=\tData4=\tChannel=-1\tResult=0\n"
              "ReadCard\tReadFlag=1\tChannel=-1\tResult=0\n");
}

TEST(SimJournals, AreCreatedForOwnerAndGroupOnly) {
    TempDir dir;
    // Whatever the umask would take away, the mode asked for is judged.
    mode_t umask = ::umask(0);
    auto member = SimMember(dir);
    auto doorlock = SimDoorlock(dir);
    // One call on each device, so that both journals exist before their modes are read.
    member->WriteCard("M-1", "8888", "2027-12-31", "韩梅梅", 11);
    int64_t cardNo = 0;
    doorlock->ReadCard(cardNo);
    // The mask 0007 keeps the bits for others: 0660 passes, 0644 leaves 4 and fails.
    for (const std::string& journal : {dir.File("member-sim.txt"), dir.File("doorlock-sim.txt")})
        EXPECT_EQ(FileMode(journal) & 0007, 0) << journal << " " << std::oct << FileMode(journal);
    ::umask(umask);
}
