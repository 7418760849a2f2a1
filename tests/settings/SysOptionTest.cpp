#include "settings/SysOptionUnit.h"

#include "common/IniFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

class SysOptionTest : public ::testing::Test {
protected:
    // Replaces the settings file with the content and loads it. The returned object stays bound to
    // that path, so a later save writes over the same file.
    TSysOption Loaded(const std::string& content) {
        WriteFile(file, content);
        TSysOption option(file);
        option.Load();
        return option;
    }
    // Declared before the file name, whose initializer uses it; members are initialized in the
    // order of declaration.
    TempDir dir;
    std::string file = dir.File("Option.ini");
};

} // namespace

TEST_F(SysOptionTest, AMissingFileGivesEveryDefault) {
    TSysOption option(file);
    option.Load();
    EXPECT_EQ(option.DoorlockPortNo, 8886);
    EXPECT_EQ(option.PolicePortNo, 8885);
    EXPECT_EQ(option.MemberPortNo, 8883);
    EXPECT_EQ(option.ScanPortNo, 8881);
    EXPECT_EQ(option.DelayMinutes, 0);
    EXPECT_EQ(option.DelayMinutes2, 0);
    EXPECT_FALSE(option.UseNativeDoorlockDb);
    EXPECT_FALSE(option.SaveDoorlockRecord);
    EXPECT_FALSE(option.HasPassword());
    // With no password set even the empty one is refused, unlike a stored empty password, which
    // admits it.
    EXPECT_FALSE(option.CheckPassword(""));
    EXPECT_FALSE(FileExists(file)) << "loading must not create the file";
}

TEST_F(SysOptionTest, ReadsEachValueByItsRule) {
    // Text that is no number gives the default: abc leaves 8885 and yes leaves false. Blanks
    // around a number are ignored, and any number other than zero switches the flag on, 2 as well
    // as 1. Ports are not checked for range, so -1 and 70000 come through unchanged.
    struct Case {
        const char* policePort;
        int32_t expectedPort;
        const char* useNative;
        bool expectedNative;
    } cases[] = {
        {"abc", 8885, "2", true}, {"0x22B5", 8885, "yes", false}, {" 9000 ", 9000, "0", false},
        {"", 8885, "", false},    {"-1", -1, "$1", true},         {"70000", 70000, "1", true},
    };
    for (const Case& c : cases) {
        TSysOption option = Loaded(std::string("[SysOption]\r\nPolicePortNo=") + c.policePort +
                                   "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=" + c.useNative +
                                   "\r\nDelayMinutes=10\r\nDelayMinutes2=-30\r\n");
        EXPECT_EQ(option.PolicePortNo, c.expectedPort) << c.policePort;
        EXPECT_EQ(option.UseNativeDoorlockDb, c.expectedNative) << c.useNative;
        EXPECT_EQ(option.DelayMinutes, 10);
        // Negative delays are valid and keep their sign.
        EXPECT_EQ(option.DelayMinutes2, -30);
    }
}

TEST_F(SysOptionTest, ChangingThePasswordWritesAllNineKeysAndKeepsTheRest) {
    TSysOption option = Loaded("[PoliceOption]\r\nPortName=USB2\r\n"
                               "[SysOption]\r\nPolicePortNo=9000\r\nCustom=keep me\r\n");
    // Saves by itself; no call of Save follows.
    option.ChangePassword("secret");

    // The reads below give an empty string for an absent key, so a default such as 8886 is found
    // only if it was really written.
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("PoliceOption", "PortName", ""), "USB2");
    EXPECT_EQ(ini.ReadString("SysOption", "Custom", ""), "keep me");
    EXPECT_EQ(ini.ReadString("SysOption", "PolicePortNo", ""), "9000");
    EXPECT_EQ(ini.ReadString("SysOption", "DoorlockPortNo", ""), "8886");
    EXPECT_EQ(ini.ReadString("SysOption", "MemberPortNo", ""), "8883");
    EXPECT_EQ(ini.ReadString("SysOption", "ScanPortNo", ""), "8881");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "DelayMinutes", ""), "0");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "DelayMinutes2", ""), "0");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "UseNativeDoorlockDb", ""), "0");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "SaveDoorlockRecord", ""), "0");
    std::string stored = ini.ReadString("SysOption", "Password", "");
    EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
    // The whole file is searched, so the clear text may not remain under another key either.
    EXPECT_EQ(ReadFile(file).find("secret"), std::string::npos);

    // The next start reads the same port and admits the new password only.
    TSysOption next(file);
    next.Load();
    EXPECT_EQ(next.PolicePortNo, 9000);
    EXPECT_TRUE(next.CheckPassword("secret"));
    EXPECT_FALSE(next.CheckPassword("Secret"));
    // The typed password is compared as it is, with case and leading blanks counting.
    EXPECT_FALSE(next.CheckPassword(" secret"));
}

TEST_F(SysOptionTest, PasswordForms) {
    struct Case {
        std::string stored; // the whole Password line, or nothing
        std::string accepted;
        std::string refused;
    } cases[] = {
        {"Password=Admin", "Admin", "admin"}, // clear text from an older file
        {"Password=", "", " "},               // empty clear text
        {"Password=" + TSysOption::HashPassword("pw"), "pw", "PW"},
        {"Password=$argon2id$broken", "", "$argon2id$broken"}, // a damaged hash admits nobody
    };
    for (const Case& c : cases) {
        TSysOption option = Loaded("[SysOption]\r\n" + c.stored + "\r\n");
        // The presence of the key decides, so an empty value and a damaged hash count as a
        // password too.
        EXPECT_TRUE(option.HasPassword());
        // The damaged hash has no password that could be accepted, so only the refusal is checked.
        if (c.stored != "Password=$argon2id$broken") {
            EXPECT_TRUE(option.CheckPassword(c.accepted)) << c.stored;
        }
        // For the damaged hash the refused text is the stored value itself: anything with the hash
        // prefix must not be compared as clear text.
        EXPECT_FALSE(option.CheckPassword(c.refused)) << c.stored;
    }
}

TEST_F(SysOptionTest, AClearTextPasswordIsHashedByTheNextSave) {
    TSysOption option = Loaded("[SysOption]\r\nPassword=Admin\r\n");
    // No password is changed here; an ordinary save is enough to replace the clear text by its
    // hash.
    option.Save();
    std::string content = ReadFile(file);
    EXPECT_EQ(content.find("Admin"), std::string::npos);
    TSysOption next(file);
    next.Load();
    EXPECT_TRUE(next.CheckPassword("Admin"));
}

TEST_F(SysOptionTest, SavingWithoutAPasswordLeavesItUnset) {
    TSysOption option(file);
    option.Load();
    // Must not store a hash of the empty string, or the next start would admit an empty password.
    option.Save();
    TSysOption next(file);
    next.Load();
    EXPECT_FALSE(next.HasPassword());
    EXPECT_FALSE(next.CheckPassword(""));
}

TEST_F(SysOptionTest, AFailedSaveKeepsTheFileAndTheNewPasswordInMemory) {
    const std::string before = "[SysOption]\r\nPassword=old\r\n";
    TSysOption option = Loaded(before);
    // Set after loading, because Loaded has to write the file first.
    Immutable guard(dir.Path());
    if (!guard.Active())
        GTEST_SKIP() << "chattr +i is not available here";
    try {
        option.ChangePassword("new");
        FAIL() << "saving into a read-only folder should fail";
    } catch (const std::runtime_error& e) {
        // The message must name the file, so that the operator can tell what could not be written.
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(file), before);
    // Memory and file differ from here on: the running object admits the new password, while the
    // file still holds the old one.
    EXPECT_TRUE(option.CheckPassword("new"));
    EXPECT_FALSE(option.CheckPassword("old"));
}

TEST_F(SysOptionTest, AReadOnlyFileInAWritableFolderIsNeverReplaced) {
    const std::string before = "[SysOption]\r\nPassword=old\r\n";
    TSysOption option = Loaded(before);
    // Replacing a file by renaming another over it needs write permission on the folder only, so
    // the file's own mode must be respected explicitly for this save to fail.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    try {
        option.ChangePassword("new");
        FAIL() << "saving over a read-only file should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_TRUE(option.CheckPassword("new"));
}

TEST_F(SysOptionTest, BoundsThatAreNoWholeNumberAboveZeroAreRefusedWithALine) {
    // An absent key takes its default without a line, while a key that is present but empty, zero,
    // negative or no number takes the default and adds one. Hexadecimal is accepted: 0x10 gives a
    // queue of 16.
    struct Case {
        const char* line;
        int32_t wait, queue, read, send;
        std::vector<std::string> refused;
    } cases[] = {
        {"", 30, 64, 30, 30, {}},
        {"DeviceWaitSeconds=5\r\nDeviceQueueLimit=0x10\r\nRequestReadSeconds=7\r\n"
         "SendTimeoutSeconds=9\r\n",
         5,
         16,
         7,
         9,
         {}},
        {"DeviceWaitSeconds=0\r\nDeviceQueueLimit=-5\r\n",
         30,
         64,
         30,
         30,
         {"设置 [SysOption] DeviceWaitSeconds=0 无效（须为大于 0 的整数），使用默认值 30",
          "设置 [SysOption] DeviceQueueLimit=-5 无效（须为大于 0 的整数），使用默认值 64"}},
        {"DeviceWaitSeconds=-1\r\nRequestReadSeconds=\r\nSendTimeoutSeconds=soon\r\n",
         30,
         64,
         30,
         30,
         {"设置 [SysOption] DeviceWaitSeconds=-1 无效（须为大于 0 的整数），使用默认值 30",
          "设置 [SysOption] RequestReadSeconds= 无效（须为大于 0 的整数），使用默认值 30",
          "设置 [SysOption] SendTimeoutSeconds=soon 无效（须为大于 0 的整数），使用默认值 30"}},
    };
    for (const Case& c : cases) {
        TSysOption option = Loaded(std::string("[SysOption]\r\n") + c.line);
        EXPECT_EQ(option.DeviceWaitSeconds, c.wait) << c.line;
        EXPECT_EQ(option.DeviceQueueLimit, c.queue) << c.line;
        EXPECT_EQ(option.RequestReadSeconds, c.read) << c.line;
        EXPECT_EQ(option.SendTimeoutSeconds, c.send) << c.line;
        // Compares the whole list, so the lines must also come in this order and without extras.
        EXPECT_EQ(option.Refused, c.refused) << c.line;
    }
}

// Each kind's driver helper has a memory bound of its own, refused like
// the other bounds when it would mean none.
TEST_F(SysOptionTest, EachDriverHelpersMemoryLimitIsABoundOfItsKind) {
    TSysOption option = Loaded("[DoorlockOption]\r\nDriverMemoryLimitMB=512\r\n"
                               "[MemberOption]\r\nDriverMemoryLimitMB=0\r\n");
    EXPECT_EQ(option.DoorlockDriverMemoryLimitMB, 512);
    EXPECT_EQ(option.MemberDriverMemoryLimitMB, 2048);
    EXPECT_EQ(option.Refused,
              std::vector<std::string>{"设置 [MemberOption] DriverMemoryLimitMB=0 "
                                       "无效（须为大于 0 的整数），使用默认值 2048"});
}

TEST_F(SysOptionTest, TheWebDoorsAreOffUntilAPortIsGivenAndKeptAsWrittenBySaving) {
    TSysOption none = Loaded("[SysOption]\r\nPolicePortNo=9000\r\n");
    EXPECT_EQ(none.PoliceWebPortNo, 0);
    EXPECT_EQ(none.DoorlockWebPortNo, 0);
    EXPECT_EQ(none.MemberWebPortNo, 0);
    EXPECT_EQ(none.AllowedOrigins, "");

    TSysOption option = Loaded("[SysOption]\r\nPoliceWebPortNo=8895\r\nDoorlockWebPortNo=8896\r\n"
                               "MemberWebPortNo=8893\r\n"
                               "AllowedOrigins= http://127.0.0.1:8080, https://pms.example \r\n");
    EXPECT_EQ(option.PoliceWebPortNo, 8895);
    EXPECT_EQ(option.DoorlockWebPortNo, 8896);
    EXPECT_EQ(option.MemberWebPortNo, 8893);
    // Blanks at both ends are dropped, but the one after the comma stays, as the list is kept as a
    // single string.
    EXPECT_EQ(option.AllowedOrigins, "http://127.0.0.1:8080, https://pms.example");
    // Used here for the save it makes; the web keys are not among those it writes and must survive
    // it.
    option.ChangePassword("secret");
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("SysOption", "PoliceWebPortNo", ""), "8895");
    EXPECT_EQ(ini.ReadString("SysOption", "AllowedOrigins", ""),
              "http://127.0.0.1:8080, https://pms.example")
        << "the operator's keys stay as they were";
}
