#include "app/InstanceLockUnit.h"

#include "support/PlantedName.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

using namespace tavrel;
using namespace tavrel::test;

using TState = TInstanceLock::TState;

// Two objects stand for two processes: flock sets one open file against
// another, whichever process holds them.
TEST(InstanceLock, OneHolderPerKindAndFolderUntilItGoes) {
    TempDir dir;
    std::string police = TInstanceLock::FileNameFor(dir.Path(), "police");
    EXPECT_EQ(police, dir.File("police.lock"));
    std::optional<TInstanceLock> first(police);
    EXPECT_EQ(first->State(), TState::Taken);
    EXPECT_EQ(TInstanceLock(police).State(), TState::HeldElsewhere);
    EXPECT_EQ(TInstanceLock(TInstanceLock::FileNameFor(dir.Path(), "doorlock")).State(),
              TState::Taken)
        << "another kind runs beside it";
    first.reset();
    EXPECT_EQ(TInstanceLock(police).State(), TState::Taken) << "the lock went with its holder";
    EXPECT_TRUE(FileExists(police));
}

// What another operator plants under the lock file's name in the shared
// folder is never followed, locked or waited on (a FIFO would hold the
// start): the program runs without the lock rather than lock or make a file
// elsewhere, and says why, naming the file.
TEST(InstanceLock, WhatIsPlantedUnderItsNameIsNeitherLockedNorWaitedOn) {
    TempDir dir;
    TVictim victim(dir.File("victim"));
    std::string name = dir.File("police.lock");
    for (const TPlant& plant : Plants()) {
        SCOPED_TRACE(plant.kind);
        plant.make(name, victim.Path());
        TInstanceLock lock(name);
        EXPECT_EQ(lock.State(), TState::Unavailable);
        EXPECT_NE(lock.Problem().find(name), std::string::npos) << lock.Problem();
        EXPECT_TRUE(victim.Untouched());
        EXPECT_FALSE(FileExists(victim.Path() + ".none")) << "made through a link";
        std::filesystem::remove_all(name);
    }
}
