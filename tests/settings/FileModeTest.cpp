// The files that hold personal data or the password's hash are made for
// their owner (and, but for the settings, the owner's group) only, whatever
// the umask would allow.
#include "common/IniFile.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const std::string Admin = std::string(TAVREL_BIN_DIR) + "/tavrel-admin";

bool RunOk(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(FileModes, NewFilesAreForTheOwnerAndTheGroupOnly) {
    // A umask may take more away, never give more.
    for (unsigned mask : {0000u, 0022u, 0002u, 0077u}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        TempDir dir;
        Umask umask(mask);

        TLogFile log(dir.File("20240305.LOG"));
        log.WriteLog("张三 11010119800101001X");
        EXPECT_EQ(FileMode(log.FileName), static_cast<int>(0640 & ~mask));

        TSysOption option(dir.File("Option.ini"));
        option.Load();
        option.ChangePassword("pw");
        EXPECT_EQ(FileMode(dir.File("Option.ini")), 0600);

        // The programs set their own umask: nothing for others, the group's
        // read whatever the session's.
        ASSERT_TRUE(RunOk(Admin + " create-database " + dir.Path() + " 2>/dev/null"));
        EXPECT_EQ(FileMode(dir.File("Client.mdb")), 0640);

        TempDir other;
        ASSERT_TRUE(RunOk("echo pw | " + Admin + " set-password " + other.Path() + " 2>/dev/null"));
        EXPECT_EQ(FileMode(other.File("Option.ini")), 0600);
    }
}

// A save replaces the file: the new one has the mode of a new file, never
// that of what stood under the name (which may have been anyone's).
TEST(FileModes, ASavedSettingsFileHasTheModeOfANewOne) {
    TempDir dir;
    std::string file = dir.File("Option.ini");
    WriteFile(file, "[SysOption]\r\nPassword=old\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    TSysOption option(file);
    option.Load();
    option.ChangePassword("new");
    EXPECT_EQ(FileMode(file), 0600);
}

TEST(FileModes, InAFolderTheDesksOperatorsShareNewFilesAreTheGroups) {
    TempDir dir;
    // As the installed data folder: the group's, setgid.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 02770), 0);
    Umask umask(0007);
    TLogFile log(dir.File("20240305.LOG"));
    log.WriteLog("张三");
    TSysOption option(dir.File("Option.ini"));
    option.Load();
    option.ChangePassword("pw");
    ASSERT_TRUE(RunOk(Admin + " create-database " + dir.Path() + " 2>/dev/null"));
    for (const char* file : {"20240305.LOG", "Option.ini", "Client.mdb"})
        EXPECT_EQ(FileMode(dir.File(file)), 0660) << file;

    // An operator whose session's umask takes the group's write away (a
    // desktop's 022) still makes files the others can write.
    Umask desktop(0022);
    TempDir other;
    ASSERT_EQ(::chmod(other.Path().c_str(), 02770), 0);
    ASSERT_TRUE(RunOk(Admin + " create-database " + other.Path() + " 2>/dev/null"));
    EXPECT_EQ(FileMode(other.File("Client.mdb")), 0660);
}
