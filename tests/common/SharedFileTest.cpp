#include "common/SharedFile.h"

#include "support/TempDir.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

std::string Content(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// What another operator may leave under a name of the data folder: each is
// refused before a byte of it is read or written, and the file it points at
// is left as it was.
TEST(SharedFileTest, RefusesWhatANameMayStandForInAFolderOthersWrite) {
    TempDir dir;
    std::string victim = dir.File("victim");
    std::ofstream(victim) << "secret";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
    };
    const Case cases[] = {
        {"a link to a file",
         [&](const std::string& p) { ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0); }},
        {"a dangling link",
         [&](const std::string& p) {
             ASSERT_EQ(::symlink(dir.File("none").c_str(), p.c_str()), 0);
         }},
        {"a hard link",
         [&](const std::string& p) { ASSERT_EQ(::link(victim.c_str(), p.c_str()), 0); }},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0660), 0); }},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0770), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File(std::string("planted-") + std::to_string(&c - cases));
        c.plant(path);
        for (int flags : {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, O_RDWR | O_TRUNC}) {
            // A FIFO or folder opened for writing may fail in open itself
            // (ENXIO, EISDIR), which refuses it as well.
            EXPECT_THROW(OpenSharedFile(path, flags, 0660), std::runtime_error) << flags;
            if (std::string(c.name).find("link") != std::string::npos) {
                EXPECT_THROW(OpenSharedFile(path, flags, 0660), EUnsafeFile) << flags;
            }
        }
        EXPECT_EQ(Content(victim), "secret");
    }
}

TEST(SharedFileTest, OpensAndMakesAFileOfItsOwnAndSaysWhatIsMissing) {
    TempDir dir;
    std::string file = dir.File("day.LOG");
    {
        TFileDescriptor fd = OpenSharedFile(file, O_WRONLY | O_APPEND | O_CREAT, 0640);
        ASSERT_EQ(::write(fd.Get(), "one", 3), 3);
        // Blocking again for what follows: the open's O_NONBLOCK is gone.
        EXPECT_FALSE(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK);
    }
    TFileDescriptor again = OpenSharedFile(file, O_RDONLY);
    char text[4] = {};
    EXPECT_EQ(::read(again.Get(), text, sizeof text), 3);
    EXPECT_STREQ(text, "one");
    try {
        OpenSharedFile(dir.File("missing"), O_RDONLY);
        FAIL() << "a missing file opened";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
}

// An account outside the folder's group cannot have made a file there on a
// desk; a file of one is refused. Needs root to give a file away.
TEST(SharedFileTest, RefusesAFileOfAnAccountOutsideTheFoldersGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another account needs root";
    TempDir dir;
    std::string file = dir.File("Option.ini");
    std::ofstream(file) << "[SysOption]\n";
    ASSERT_EQ(::chown(dir.Path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); // nobody, in no group of root's
    try {
        OpenSharedFile(file, O_RDONLY);
        FAIL() << "nobody's file opened";
    } catch (const EUnsafeFile& e) {
        EXPECT_NE(std::string(e.what()).find("uid 65534"), std::string::npos) << e.what();
    }
}
