/*
 * Tests TOption, which keeps the police program's reader settings from the [PoliceOption] section
 * of Option.ini, on real files in temporary folders. Load fills the values in memory, Snapshot
 * hands them out, Assign changes them in memory and Save brings the changes to the file. The later
 * tests cover a save that fails and several objects that write to one file in turn.
 */
#include "police/OptionUnit.h"

#include "common/IniFile.h"
#include "settings/SysOptionUnit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace tavrel;
using namespace tavrel::test;

TEST(Option, DefaultsWithoutAFile) {
    TempDir dir;
    TOption option(dir.File("Option.ini"));
    option.Load();
    TOption::TValues values = option.Snapshot();
    EXPECT_EQ(values.PortName, "COM1");
    EXPECT_EQ(TOption::GetPortNo(option.Snapshot().PortName), 0);
    EXPECT_FALSE(values.IsSavePhoto);
    EXPECT_EQ(values.PhotoSavePath, "/");
    // Loading alone must not create the file.
    EXPECT_FALSE(FileExists(dir.File("Option.ini")));
}

TEST(Option, PortNumbers) {
    // COMn gives n - 1 and USBn gives 1000 + n, for n from 1 to 6. "Auto" gives -1 and the other
    // names here -2. Case and blanks count, so "com1" and " COM1" are unknown.
    struct Case {
        const char* name;
        int32_t number;
    } cases[] = {{"COM1", 0},    {"COM2", 1},    {"COM3", 2},    {"COM4", 3},    {"COM5", 4},
                 {"COM6", 5},    {"USB1", 1001}, {"USB2", 1002}, {"USB3", 1003}, {"USB4", 1004},
                 {"USB5", 1005}, {"USB6", 1006}, {"Auto", -1},   {"com1", -2},   {"AUTO", -2},
                 {"COM7", -2},   {"", -2},       {" COM1", -2}};
    for (const Case& c : cases)
        EXPECT_EQ(TOption::GetPortNo(c.name), c.number) << c.name;
}

TEST(Option, SaveWritesTheThreeKeysAndKeepsTheRest) {
    TempDir dir;
    std::string file = dir.File("Option.ini");
    WriteFile(file, "[SysOption]\r\nPolicePortNo=9000\r\n[PoliceOption]\r\nIsSavePhoto=yes\r\n"
                    "PortName=com1\r\n");
    TOption option(file);
    option.Load();
    // The name is kept as the file has it, although GetPortNo would give -2 for it.
    EXPECT_EQ(option.Snapshot().PortName, "com1");
    EXPECT_FALSE(option.Snapshot().IsSavePhoto) << "a word is not a number: the default";
    option.Assign({"USB2", true, "/srv/photos"});
    option.Save();
    // The two existing keys change in place, the missing PhotoSavePath is added at the end of its
    // section, and the other section stays byte for byte.
    EXPECT_EQ(ReadFile(file), "[SysOption]\r\nPolicePortNo=9000\r\n[PoliceOption]\r\n"
                              "IsSavePhoto=1\r\nPortName=USB2\r\nPhotoSavePath=/srv/photos\r\n");
    TOption next(file);
    next.Load();
    EXPECT_EQ(TOption::GetPortNo(next.Snapshot().PortName), 1002);
    EXPECT_TRUE(next.Snapshot().IsSavePhoto);
}

TEST(Option, AFailedSaveKeepsTheFileAndTheValuesInMemory) {
    TempDir dir;
    std::string file = dir.File("Option.ini");
    WriteFile(file, "[PoliceOption]\r\nPortName=COM2\r\n");
    TOption option(file);
    option.Load();
    option.Assign({"USB1", false, "/"});
    // With chattr +i on a folder, no entry can be added, renamed or removed in it, even by root.
    // Declared after dir, the guard is destroyed before it.
    Immutable guard(dir.Path());
    if (!guard.Active())
        GTEST_SKIP() << "chattr +i is not available here";
    EXPECT_THROW(option.Save(), std::runtime_error);
    EXPECT_EQ(ReadFile(file), "[PoliceOption]\r\nPortName=COM2\r\n");
    EXPECT_EQ(option.Snapshot().PortName, "USB1");
}

// The police and the door-lock interface of one desk share Option.ini, and
// an administrator may edit it while both run: each save writes only what
// its program changed, on the file as it is then.
TEST(Option, SavesOfTwoProgramsSharingTheFileKeepEachOthersKeys) {
    TempDir dir;
    std::string file = dir.File("Option.ini");
    WriteFile(file, "[SysOption]\r\nPassword=start\r\nPolicePortNo=9000\r\n"
                    "[PoliceOption]\r\nPortName=COM2\r\n");
    // All three load before anything is saved, so each later save works from memory that is older
    // than the file.
    TOption policeReader(file);
    TSysOption police(file), doorlock(file);
    policeReader.Load();
    police.Load();
    doorlock.Load();

    policeReader.Assign({"USB1", false, "/"});
    policeReader.Save();
    // Plays the administrator: the door-lock object still holds port 9000 from its load, so a save
    // of all its values would undo the 9100 written here.
    TIniFile edited(file);
    edited.WriteString("DoorlockOption", "DelayMinutes", "15");
    edited.WriteString("SysOption", "PolicePortNo", "9100");
    edited.UpdateFile();
    doorlock.ChangePassword("from door-lock");
    TOption::TValues values = policeReader.Snapshot();
    values.IsSavePhoto = true;
    policeReader.Assign(values);
    policeReader.Save();

    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("PoliceOption", "PortName", ""), "USB1");
    EXPECT_EQ(ini.ReadString("PoliceOption", "IsSavePhoto", ""), "1");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "DelayMinutes", ""), "15")
        << "the password's save left the edit alone";
    EXPECT_EQ(ini.ReadString("SysOption", "PolicePortNo", ""), "9100");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "DelayMinutes2", ""), "0")
        << "a key the file lacked is written with its value in force";
    TSysOption next(file);
    next.Load();
    EXPECT_TRUE(next.CheckPassword("from door-lock"))
        << "the police program's saves kept the other's password";

    // This object loaded before the edit, so its save too must leave alone the keys it did not
    // change.
    police.ChangePassword("from police");
    next.Load();
    EXPECT_TRUE(next.CheckPassword("from police"));
    EXPECT_EQ(next.DelayMinutes, 15) << "the police program never loaded it, nor wrote it";
    EXPECT_EQ(next.PolicePortNo, 9100);
}
