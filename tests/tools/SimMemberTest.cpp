#include "support/DriverModules.h"
#include "support/PlantedName.h"

#include <filesystem>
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

// The simulators keep their journals and read their settings in the desk's
// data folder, like the server's own files: what another operator plants
// under those names is never written through, read or waited on. A linked
// settings file that says Fail=1 is not read, so the devices keep working.
TEST(SimJournals, WhatIsPlantedUnderTheirNamesIsNeitherWrittenNorRead) {
    TempDir dir;
    TVictim victim(dir.File("victim"));
    std::string failing = dir.File("failing.ini");
    WriteFile(failing, "[Device]\nFail=1\n[Encoder]\nFail=1\n");
    auto member = SimMember(dir);
    auto doorlock = SimDoorlock(dir);
    for (const char* name :
         {"member-sim.txt", "doorlock-sim.txt", "member-sim.ini", "doorlock-sim.ini"}) {
        bool settings = std::string(name).ends_with(".ini");
        for (const TPlant& plant : Plants()) {
            SCOPED_TRACE(std::string(name) + ": " + plant.kind);
            std::filesystem::remove_all(dir.File(name)); // a journal made before
            plant.make(dir.File(name), settings ? failing : victim.Path());
            EXPECT_TRUE(member->WriteCard("M-1", "8888", "2027-12-31", "韩梅梅", 11));
            int64_t cardNo = 0;
            EXPECT_TRUE(doorlock->WriteCard("R", "00", "01", "02", "张三", TDateTime::Now(),
                                            TDateTime::Now(), TDateTime::Now(), TDateTime::Now(),
                                            false, cardNo));
            EXPECT_TRUE(victim.Untouched());
            std::filesystem::remove_all(dir.File(name));
        }
    }
}
