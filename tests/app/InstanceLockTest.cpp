#include "app/InstanceLockUnit.h"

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

// A link planted in a shared folder is never followed: the program runs
// without the lock rather than create or lock a file elsewhere.
TEST(InstanceLock, ALinkInPlaceOfTheFileIsNotFollowed) {
    TempDir dir;
    std::string target = dir.File("elsewhere");
    std::filesystem::create_symlink(target, dir.File("police.lock"));
    TInstanceLock lock(dir.File("police.lock"));
    EXPECT_EQ(lock.State(), TState::Unavailable);
    EXPECT_NE(lock.Error(), 0);
    EXPECT_FALSE(FileExists(target));
}
