/*
 * Runs the built `tavrel-admin` program through the shell and checks what `set-password` and
 * `create-database` leave in a temporary folder. Each test prepares the folder, runs the command
 * and compares its exit status, its error text and the files' bytes. Results are also read back
 * through the classes the programs use, `TSysOption` and `TSqliteRecordDatabase`. The refusal
 * tests require that whatever already stood under the name stays as it was.
 */
#include "common/IniFile.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/SqliteRecordDatabaseUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/PlantedName.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// In a pipeline the shell reports the status of the last command, so `echo pw | tavrel-admin ...`
// yields the tool's own exit code. A shell that did not exit normally gives -1, which matches
// neither the 0 nor the 1 the tests compare with. Paths go into the command unquoted, so they must
// hold no blanks or shell characters.
int RunCommand(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string Admin = std::string(TAVREL_BIN_DIR) + "/tavrel-admin";

} // namespace

TEST(AdminTool, SetPasswordStoresTheHashAndTouchesNothingElse) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), "; site notes\r\n[SysOption]\r\nPolicePortNo=9001\r\n"
                                      "Password=old\r\n[PoliceOption]\r\nPortName=USB1\r\n");
    // The blanks around the password and the line end are dropped while the inner blank stays:
    // `CheckPassword("s3cret pw")` below relies on both.
    ASSERT_EQ(RunCommand("printf '  s3cret pw \\n' | " + Admin + " set-password " + dir.Path() +
                         " 2>/dev/null"),
              0);

    TIniFile ini(dir.File("Option.ini"));
    std::string content = ReadFile(dir.File("Option.ini"));
    EXPECT_EQ(content.find("s3cret"), std::string::npos) << "never stored in the clear";
    // `rfind(..., 0) == 0` tests for a prefix: the comment, the section, the port and the order of
    // the keys must survive byte for byte. The match ends after `$argon2id$` because the rest
    // depends on the salt.
    EXPECT_EQ(
        content.rfind("; site notes\r\n[SysOption]\r\nPolicePortNo=9001\r\nPassword=$argon2id$", 0),
        0u)
        << content;
    EXPECT_EQ(ini.ReadString("PoliceOption", "PortName", ""), "USB1");
    // The file never had this key, so saving a password must not write out defaults for absent
    // settings.
    EXPECT_FALSE(ini.HasKey("SysOption", "DoorlockPortNo"));

    TSysOption option(dir.File("Option.ini"));
    option.Load();
    EXPECT_TRUE(option.CheckPassword("s3cret pw"));
    EXPECT_FALSE(option.CheckPassword("old"));
}

TEST(AdminTool, SetPasswordNeverReplacesAReadOnlyFile) {
    TempDir dir;
    const std::string before = "[SysOption]\r\nPassword=old\r\n";
    WriteFile(dir.File("Option.ini"), before);
    // Replacing a file by a rename needs write permission on the folder only, so mode 0444 would
    // not by itself prevent it.
    ASSERT_EQ(::chmod(dir.File("Option.ini").c_str(), 0444), 0);
    EXPECT_EQ(
        RunCommand("echo new | " + Admin + " set-password " + dir.Path() + " 2>" + dir.File("err")),
        1);
    EXPECT_NE(ReadFile(dir.File("err")).find(dir.File("Option.ini")), std::string::npos)
        << "the error names the file";
    EXPECT_EQ(ReadFile(dir.File("Option.ini")), before);
}

// An operator replaces the shared Option.ini by a link to /etc/shadow and
// waits for root's set-password: the link is refused, not read, and no new
// Option.ini carries a copy of what it pointed at.
TEST(AdminTool, SetPasswordNeverReadsOrReplacesWhatIsPlantedUnderTheName) {
    TempDir dir;
    TVictim shadow(dir.File("shadow"));
    for (const TPlant& plant : Plants()) {
        SCOPED_TRACE(plant.kind);
        std::string settings = dir.File("Option.ini");
        plant.make(settings, shadow.Path());
        EXPECT_EQ(RunCommand("echo new | " + Admin + " set-password " + dir.Path() + " 2>" +
                             dir.File("err")),
                  1);
        EXPECT_NE(ReadFile(dir.File("err")).find(settings), std::string::npos)
            << ReadFile(dir.File("err"));
        EXPECT_TRUE(shadow.Untouched());
        // Only the kinds described as a "link to" something may be symbolic links afterwards; a
        // difference either way means the name now holds something else.
        EXPECT_EQ(std::filesystem::is_symlink(settings),
                  std::string(plant.kind).find("link to") != std::string::npos)
            << "the plant was replaced";
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            // `is_regular_file` follows links, so `equivalent` is needed to leave out the victim
            // and links to it. A FIFO is no regular file and is skipped, as reading it would
            // block.
            if (entry.is_regular_file() && !std::filesystem::equivalent(entry, shadow.Path())) {
                EXPECT_EQ(ReadFile(entry.path()).find("secret"), std::string::npos)
                    << entry.path() << " holds a copy";
            }
        }
        std::filesystem::remove_all(settings);
    }
}

TEST(AdminTool, RefusesMissingInputAndBadArguments) {
    TempDir dir;
    // `/dev/null` ends before any line arrives, whereas the `echo` cases below deliver a line that
    // is empty or only blanks.
    EXPECT_NE(RunCommand(Admin + " set-password " + dir.Path() + " </dev/null 2>/dev/null"), 0);
    EXPECT_FALSE(FileExists(dir.File("Option.ini")));
    EXPECT_NE(RunCommand(Admin + " set-password 2>/dev/null"), 0);
    for (const char* empty : {"echo", "echo '   '"}) {
        EXPECT_EQ(RunCommand(std::string(empty) + " | " + Admin + " set-password " + dir.Path() +
                             " 2>" + dir.File("err")),
                  1)
            << empty;
        EXPECT_NE(ReadFile(dir.File("err")).find("the password is empty"), std::string::npos);
        EXPECT_FALSE(FileExists(dir.File("Option.ini")));
    }
    EXPECT_NE(RunCommand("echo pw | " + Admin + " set-password /nonexistent/folder 2>/dev/null"),
              0);
}

// Whatever an operator planted under Client.mdb's name (a link to another's
// file, a FIFO root's tool would wait on for ever) is neither read, nor moved
// aside, nor replaced by create-database.
TEST(AdminTool, CreateDatabaseLeavesWhatIsPlantedUnderTheNameAlone) {
    TempDir dir;
    TVictim victim(dir.File("victim"));
    std::string file = dir.File("Client.mdb");
    for (const TPlant& plant : Plants()) {
        for (const char* option : {"", "--replace-access "}) {
            SCOPED_TRACE(std::string(plant.kind) + " " + option);
            plant.make(file, victim.Path());
            EXPECT_EQ(RunCommand(Admin + " create-database " + option + dir.Path() + " 2>" +
                                 dir.File("err")),
                      1);
            EXPECT_NE(ReadFile(dir.File("err")).find(file), std::string::npos)
                << ReadFile(dir.File("err"));
            EXPECT_TRUE(victim.Untouched());
            // The trailing dot matters: the plant itself is named `Client.mdb` and does not match,
            // but a name such as `Client.mdb.access-...` would.
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
                EXPECT_EQ(entry.path().filename().string().find("Client.mdb."), std::string::npos)
                    << "moved aside: " << entry.path();
            std::filesystem::remove_all(file);
        }
    }
}

// An Access Client.mdb from an older installation: the tool says what to do,
// and moves it aside only when told to.
TEST(AdminTool, ReplacesAnAccessDatabaseOnlyWhenAsked) {
    TempDir dir;
    // The length 20 is explicit because the text starts with a NUL and would otherwise be taken as
    // empty: 4 bytes, 15 of name and a closing NUL. With 4076 filler bytes the file is 4096 long.
    const std::string access =
        std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(4076, '\x5A');
    WriteFile(dir.File("Client.mdb"), access);
    EXPECT_EQ(RunCommand(Admin + " create-database " + dir.Path() + " 2>" + dir.File("err")), 1);
    EXPECT_NE(ReadFile(dir.File("err")).find("create-database --replace-access " + dir.Path()),
              std::string::npos)
        << ReadFile(dir.File("err"));
    EXPECT_EQ(ReadFile(dir.File("Client.mdb")), access) << "untouched";

    ASSERT_EQ(
        RunCommand(Admin + " create-database --replace-access " + dir.Path() + " 2>/dev/null"), 0);
    // The ending after `access-` is not known here, so the folder is searched by prefix, and
    // exactly one match is required before `aside[0]` is read.
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().filename().string().rfind("Client.mdb.access-", 0) == 0)
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), access) << "the old file kept whole";
    EXPECT_NO_THROW(TSqliteRecordDatabase(dir.File("Client.mdb")).Open());

    // The new database is no Access file: it is never moved aside.
    const std::string sqlite = ReadFile(dir.File("Client.mdb"));
    EXPECT_EQ(
        RunCommand(Admin + " create-database --replace-access " + dir.Path() + " 2>/dev/null"), 1);
    EXPECT_EQ(ReadFile(dir.File("Client.mdb")), sqlite);
}
