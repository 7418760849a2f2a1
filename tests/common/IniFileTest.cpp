/*
 * Runs TIniFile against files whose exact bytes the tests lay down, GBK escapes and line ends
 * included. An object reads the file when it is built, answers lookups in UTF-8, and keeps writes
 * in memory until UpdateFile puts them on disk; TIniFile::Update does the reading, changing and
 * saving in one call. The first tests cover lookup rules, the later ones compare the saved file
 * byte for byte, and the rest cover refused saves, planted names, file modes, encodings and savers
 * running at once.
 */
#include "common/IniFile.h"

#include "support/PlantedName.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must be declared after dir, since members are initialised in order of declaration and this
    // one asks dir for its path.
    std::string file = dir.File("Option.ini");
};

} // namespace

TEST_F(IniFileTest, ReadsByPrivateProfileRules) {
    WriteFile(file, "; comment\r\n"
                    "[sysoption]\r\n"
                    "  PolicePortNo =  9000  \r\n"
                    "Name=\xD6\xD0\xCE\xC4\r\n" // GBK on disk
                    "Empty=\r\n"
                    "NoEquals\r\n"
                    "[Other]\r\n"
                    "PolicePortNo=1\r\n");
    TIniFile ini(file);
    // Section and key are matched without regard to case, and the blanks around key and value are
    // dropped.
    EXPECT_EQ(ini.ReadString("SysOption", "policeportno", "x"), "9000");
    EXPECT_EQ(ini.ReadInteger("SYSOPTION", "PolicePortNo", 8885), 9000);
    EXPECT_EQ(ini.ReadString("SysOption", "Name", ""), "中文");
    EXPECT_EQ(ini.ReadString("SysOption", "Empty", "x"), "");
    // A key that is present but empty counts as found for ReadString, which returns "", while
    // ReadInteger finds no number in it and falls back to the default.
    EXPECT_EQ(ini.ReadInteger("SysOption", "Empty", 7), 7);
    EXPECT_EQ(ini.ReadString("SysOption", "Missing", "def"), "def");
    // A line without an equals sign is no key, so the default is returned just as for a missing
    // one.
    EXPECT_EQ(ini.ReadString("SysOption", "NoEquals", "def"), "def");
    EXPECT_EQ(ini.ReadString("Missing", "PolicePortNo", "def"), "def");
    EXPECT_TRUE(ini.HasKey("sysOPTION", "empty"));
    EXPECT_FALSE(ini.HasKey("SysOption", "Missing"));
}

TEST_F(IniFileTest, OnePairOfMatchingQuotesIsNoPartOfTheValue) {
    // Blanks outside the quotes go first, then a single pair of equal quotes, and what was inside
    // is kept as it is: the raw text ""v"" reads as "v" with one pair left, and " 9000 " keeps its
    // inner blanks. A lone quote or two different ones are part of the value.
    struct Case {
        const char* raw;
        const char* value;
    } cases[] = {{"\"9000\"", "9000"},
                 {"'9000'", "9000"},
                 {"  \"9000\"  ", "9000"},
                 {"\" 9000 \"", " 9000 "},
                 {"\"\"", ""},
                 {"''", ""},
                 {"\"v", "\"v"},
                 {"v\"", "v\""},
                 {"'v\"", "'v\""},
                 {"\"", "\""},
                 {"\"\"v\"\"", "\"v\""},
                 {"a\"b\"c", "a\"b\"c"},
                 {"\"\xD6\xD0\xCE\xC4\"", "中文"}};
    for (const Case& c : cases) {
        WriteFile(file, std::string("[SysOption]\r\nK=") + c.raw + "\r\n");
        TIniFile ini(file);
        EXPECT_EQ(ini.ReadString("SysOption", "K", "def"), c.value) << c.raw;
    }
    WriteFile(file, "[SysOption]\r\nPolicePortNo=\"9000\"\r\nDoorlockPortNo=' 77 '\r\n");
    TIniFile ports(file);
    EXPECT_EQ(ports.ReadInteger("SysOption", "PolicePortNo", 8885), 9000);
    // The quotes come off first, leaving 77 between blanks, which number parsing accepts.
    EXPECT_EQ(ports.ReadInteger("SysOption", "DoorlockPortNo", 8886), 77);

    // A value that is quoted itself, or has blanks at its ends, reads back
    // as written.
    for (const Case& c : cases) {
        TIniFile ini(file);
        // A bare write would not survive the reading rules: 9000 with blanks at its ends would
        // come back trimmed, and "v" in quotes would come back as v. Writing has to guard such
        // values so that one reading gives them back.
        ini.WriteString("S", "K", c.value);
        ini.UpdateFile();
        EXPECT_EQ(TIniFile(file).ReadString("S", "K", "def"), c.value) << c.value;
    }
}

TEST_F(IniFileTest, ReadsYesNoAsWholeNumbers) {
    WriteFile(file, "[D]\nTwo=2\nZero=0\nWord=yes\nHex=$1\n");
    TIniFile ini(file);
    // Each default here is the opposite of the expected answer, so a result that merely came from
    // the default would fail.
    EXPECT_TRUE(ini.ReadBool("D", "Two", false));
    EXPECT_FALSE(ini.ReadBool("D", "Zero", true));
    // A word is not a number, so the answer is the default; asking with both defaults proves it.
    EXPECT_FALSE(ini.ReadBool("D", "Word", false));
    EXPECT_TRUE(ini.ReadBool("D", "Word", true));
    EXPECT_TRUE(ini.ReadBool("D", "Hex", false));
}

TEST_F(IniFileTest, CutsLongValuesAt2047Characters) {
    // The limit counts characters, not bytes. Each of these takes two bytes in GBK, so a cut at
    // 2047 bytes would leave only 1023 whole characters, or 3069 bytes of UTF-8, instead of the
    // 6141 expected below.
    std::string gbkChars;
    for (int i = 0; i < 3000; ++i)
        gbkChars += "\xD6\xD0";
    WriteFile(file, "[S]\nA=" + std::string(3000, 'x') + "\nB=" + gbkChars + "\n");
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("S", "A", ""), std::string(2047, 'x'));
    std::string b = ini.ReadString("S", "B", "");
    EXPECT_EQ(b.size(), 2047u * 3); // 2047 characters of three UTF-8 bytes
}

TEST_F(IniFileTest, WritingKeepsEverythingItDoesNotKnow) {
    const std::string before = "; kept comment\r\n"
                               "[PoliceOption]\r\n"
                               "PortName=USB1\r\n"
                               "\r\n"
                               "[SysOption]\r\n"
                               "policeportno=1\r\n"
                               "Unknown=\xD6\xD0\xFF\r\n" // not even valid GBK
                               "\r\n"
                               "[Tail]\r\n"
                               "x=y\r\n";
    WriteFile(file, before);
    TIniFile ini(file);
    // The key is found without regard to case and keeps the spelling it has in the file,
    // policeportno; only its value changes.
    ini.WriteInteger("SYSOPTION", "PolicePortNo", 8885);
    // A new key goes right after the last key of its section, before the blank line that separates
    // it from the next one.
    ini.WriteString("SysOption", "Password", "中");
    // A section that does not exist yet is added at the end of the file, and true is written as 1.
    ini.WriteBool("DoorlockOption", "SaveDoorlockRecord", true);
    ini.UpdateFile();
    // The stray 0xFF byte must come out unchanged, which would fail if untouched lines were
    // decoded and encoded again on saving.
    EXPECT_EQ(ReadFile(file), "; kept comment\r\n"
                              "[PoliceOption]\r\n"
                              "PortName=USB1\r\n"
                              "\r\n"
                              "[SysOption]\r\n"
                              "policeportno=8885\r\n"
                              "Unknown=\xD6\xD0\xFF\r\n"
                              "Password=\xD6\xD0\r\n"
                              "\r\n"
                              "[Tail]\r\n"
                              "x=y\r\n"
                              "[DoorlockOption]\r\n"
                              "SaveDoorlockRecord=1\r\n");
}

TEST_F(IniFileTest, CreatesAMissingFileAndKeepsLfFilesLf) {
    TIniFile fresh(file);
    fresh.WriteString("S", "K", "v");
    fresh.UpdateFile();
    // With no file to copy the style from, lines end in CRLF.
    EXPECT_EQ(ReadFile(file), "[S]\r\nK=v\r\n");

    WriteFile(file, "[S]\nK=v\n");
    TIniFile unix(file);
    unix.WriteString("S", "L", "w");
    unix.UpdateFile();
    EXPECT_EQ(ReadFile(file), "[S]\nK=v\nL=w\n");
}

TEST_F(IniFileTest, AFailedUpdateNamesTheFileAndKeepsItsContent) {
    WriteFile(file, "[S]\r\nK=old\r\n");
    TIniFile ini(file);
    ini.WriteString("S", "K", "new");
    // Set only now, because the settings file had to be created in this folder first. An immutable
    // folder accepts no new or renamed entries, so a replacement file cannot be put in place.
    Immutable guard(dir.Path());
    if (!guard.Active())
        GTEST_SKIP() << "chattr +i is not available here";
    try {
        ini.UpdateFile();
        FAIL() << "the update should have failed";
    } catch (const std::runtime_error& e) {
        // The path must appear in the message, so that whoever reads it knows which file could not
        // be saved.
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(file), "[S]\r\nK=old\r\n");
}

TEST_F(IniFileTest, AFileThatMayNotBeWrittenIsNeverReplaced) {
    // Both ways to take write access away from a file in a writable folder:
    // its mode (read-only for root too) and the immutable attribute.
    struct Case {
        const char* name;
        bool immutable;
        mode_t mode;
    } cases[] = {{"mode 0444", false, 0444},
                 {"mode 0400", false, 0400},
                 {"mode 0555", false, 0555},
                 {"immutable", true, 0644}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, "[S]\r\nK=old\r\n");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        TIniFile ini(file);
        ini.WriteString("S", "K", "new");
        // Optional, so that the attribute is set only in the case that asks for it. It has to
        // follow WriteFile and chmod above, as an immutable file refuses both.
        std::optional<Immutable> guard;
        if (c.immutable)
            guard.emplace(file);
        if (guard && !guard->Active()) {
            std::cout << "[  SKIPPED ] " << c.name << ": chattr +i is not available here\n";
            // GTEST_SKIP would mark the whole test as skipped, although the cases about the mode
            // did run.
            continue;
        }
        try {
            ini.UpdateFile();
            ADD_FAILURE() << "a read-only file was replaced";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        EXPECT_EQ(ReadFile(file), "[S]\r\nK=old\r\n");
        // The refused save must not have loosened the mode in order to try the write.
        EXPECT_EQ(FileMode(file), static_cast<int>(c.mode));
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().filename(), "Option.ini") << "no temporary file is left";
    }
}

TEST_F(IniFileTest, AnUnreadableFileReadsAsEmpty) {
    TIniFile missing(dir.File("none.ini"));
    EXPECT_EQ(missing.ReadInteger("S", "K", 5), 5);
    // An empty ReadProblem tells a file that simply is not there, as before the first save, from
    // one that exists but was refused.
    EXPECT_EQ(missing.ReadProblem(), "") << "a missing file is no problem";
    // The length is given because the text begins with a NUL byte, at which a plain C string would
    // end.
    WriteFile(file, std::string("\0\xFF\xFE garbage [ = ]\n=\n[", 20));
    TIniFile garbage(file);
    EXPECT_EQ(garbage.ReadInteger("SysOption", "PolicePortNo", 8885), 8885);
}

// Any operator of a shared data folder may put anything under the settings
// file's name, a link to /etc/shadow say, before root or another operator
// saves: none of it is read (Content would carry it into the new file), the
// reason names the file, and no save replaces it.
TEST_F(IniFileTest, WhatIsPlantedUnderItsNameIsNeitherReadNorReplaced) {
    TVictim victim(dir.File("shadow"));
    for (const TPlant& plant : Plants()) {
        SCOPED_TRACE(plant.kind);
        plant.make(file, victim.Path());
        // symlink_status looks at the name itself and not at what a link points to, so a link
        // swapped for a regular file would be noticed below.
        auto kind = std::filesystem::symlink_status(file).type();

        TIniFile ini(file);
        // The content is checked as well as the lookups, since a save builds the new file from it.
        EXPECT_EQ(ini.Content().find("secret"), std::string::npos) << "read through the name";
        EXPECT_NE(ini.ReadProblem().find(file), std::string::npos) << ini.ReadProblem();
        ini.WriteString("SysOption", "Password", "hash");
        // Both ways of saving are tried: through an object that already met the problem, and
        // through Update, which opens the file anew.
        EXPECT_THROW(ini.UpdateFile(), std::runtime_error);
        EXPECT_THROW(
            TIniFile::Update(
                file, [](TIniFile& again) { again.WriteString("SysOption", "Password", "hash"); }),
            std::runtime_error);

        EXPECT_TRUE(victim.Untouched());
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), kind) << "replaced";
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().filename().string().find(".Option.ini."), std::string::npos)
                << "a temporary file is left";
        // Works for a folder as for a file, and removes a link without touching its target,
        // leaving the name free for the next plant.
        std::filesystem::remove_all(file);
    }
}

// The settings file is replaced by a new one at every save: it gets the mode
// a new one gets, never the mode of what stood under its name before.
TEST_F(IniFileTest, ASavedFileHasTheModeOfANewOne) {
    // Starts from modes wider than 0600 as well as 0600 itself; each must end as 0600, so the old
    // bits are neither kept nor merged in.
    for (mode_t before : {0644, 0664, 0600, 0606}) {
        SCOPED_TRACE(testing::Message() << "0" << std::oct << before);
        WriteFile(file, "[S]\r\nK=old\r\n");
        ASSERT_EQ(::chmod(file.c_str(), before), 0);
        TIniFile::Update(file, [](TIniFile& ini) { ini.WriteString("S", "K", "new"); });
        EXPECT_EQ(TIniFile(file).ReadString("S", "K", ""), "new");
        EXPECT_EQ(FileMode(file), 0600);
        EXPECT_EQ(TIniFile(file).ReadProblem(), "");
    }
}

// A file saved by a Linux editor is UTF-8: it must be read so and written back
// so, while the GBK files of Windows installations stay GBK.
TEST_F(IniFileTest, KeepsTheEncodingTheFileWasFoundIn) {
    const std::string gbkPhoto = "\xD5\xD5\xC6\xAC"; // 照片
    const std::string utf8Photo = "照片";
    struct Case {
        const char* what;
        std::optional<std::string> content; // none: no file
        std::string name;                   // Name as read
        TIniFile::Encoding encoding;
        std::string written; // the whole file after writing Photo=照片
    };
    // One encoding is chosen for the whole file. Text that is valid UTF-8 with non-ASCII
    // characters is UTF-8; pure ASCII and a missing file count as GBK. In the mixed case the bytes
    // D6 D0 decide: D6 opens a two-byte UTF-8 sequence, but D0 cannot continue one, so the file is
    // GBK. Its Other line still keeps its bytes on saving. A byte order mark does not hide the
    // first section and is written back.
    const Case cases[] = {
        {"GBK text", "[S]\r\nName=\xD6\xD0\xCE\xC4\r\n", "中文", TIniFile::Encoding::Gbk,
         "[S]\r\nName=\xD6\xD0\xCE\xC4\r\nPhoto=" + gbkPhoto + "\r\n"},
        {"UTF-8 text", "[S]\nName=中文\n", "中文", TIniFile::Encoding::Utf8,
         "[S]\nName=中文\nPhoto=" + utf8Photo + "\n"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF[S]\nName=中文\n", "中文",
         TIniFile::Encoding::Utf8, "\xEF\xBB\xBF[S]\nName=中文\nPhoto=" + utf8Photo + "\n"},
        {"ASCII only", "[S]\r\nName=abc\r\n", "abc", TIniFile::Encoding::Gbk,
         "[S]\r\nName=abc\r\nPhoto=" + gbkPhoto + "\r\n"},
        {"UTF-8 beside GBK", "[S]\r\nOther=中\r\nName=\xD6\xD0\xCE\xC4\r\n", "中文",
         TIniFile::Encoding::Gbk,
         "[S]\r\nOther=中\r\nName=\xD6\xD0\xCE\xC4\r\nPhoto=" + gbkPhoto + "\r\n"},
        {"no file", std::nullopt, "", TIniFile::Encoding::Gbk, "[S]\r\nPhoto=" + gbkPhoto + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        if (c.content)
            WriteFile(file, *c.content);
        TIniFile ini(file);
        EXPECT_EQ(ini.FileEncoding(), c.encoding);
        EXPECT_EQ(ini.ReadString("S", "Name", ""), c.name);
        ini.WriteString("S", "Photo", utf8Photo);
        ini.UpdateFile();
        EXPECT_EQ(ReadFile(file), c.written);
        // A new object has only the disk to go by, so this shows that the saved file is recognised
        // as the same encoding again.
        EXPECT_EQ(TIniFile(file).ReadString("S", "Photo", ""), utf8Photo) << "read back alike";
    }
}

// Savers that run at once, in one program or two, each re-read the file
// under the folder's lock: a key one of them adds is never lost to the
// other's write of the file it had read before.
TEST_F(IniFileTest, UpdatesAtTheSameTimeKeepEveryKey) {
    WriteFile(file, "; the desk's settings\r\n[SysOption]\r\nPolicePortNo=9000\r\n");
    constexpr int Savers = 2, Saves = 25;
    std::vector<std::thread> savers;
    for (int s = 0; s < Savers; ++s) {
        // s is captured by value because the loop goes on changing it while the thread runs.
        savers.emplace_back([this, s] {
            for (int i = 0; i < Saves; ++i)
                TIniFile::Update(file, [&](TIniFile& ini) {
                    // Each saver writes to a section of its own, 50 keys in all, so a save built
                    // on an outdated copy would show as a missing key, read as -1 below.
                    ini.WriteInteger("Saver" + std::to_string(s), "Key" + std::to_string(i), i);
                });
        });
    }
    // Joined before the file is read, so that the last saves are in it and no thread outlives the
    // fixture it uses.
    for (std::thread& saver : savers)
        saver.join();

    TIniFile ini(file);
    EXPECT_EQ(ini.ReadInteger("SysOption", "PolicePortNo", 0), 9000);
    for (int s = 0; s < Savers; ++s)
        for (int i = 0; i < Saves; ++i)
            EXPECT_EQ(ini.ReadInteger("Saver" + std::to_string(s), "Key" + std::to_string(i), -1),
                      i)
                << s << " " << i;
    // The comment must still open the file after 50 rewrites.
    EXPECT_EQ(ReadFile(file).rfind("; the desk's settings\r\n", 0), 0u);
}
