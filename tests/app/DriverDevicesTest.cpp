#include "app/DriverDevicesUnit.h"

#include "common/HelperProcessUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "member/BaseMemberUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// A data folder, and each kind's device as its Option.ini there makes it,
// with the log of the making.
class DriverDevices : public ::testing::Test {
protected:
    // Both devices anew from `settings` as the folder's Option.ini (none for
    // an empty text).
    void Make(const std::string& settings) {
        if (!settings.empty())
            WriteFile(dir.File("Option.ini"), settings);
        TSysOption option(dir.File("Option.ini"));
        option.Load();
        encoder = MakeDoorlockDevice(option, sink, setup);
        member = MakeMemberDevice(option, sink, setup);
    }
    std::string Log() const {
        std::string all;
        for (const std::string& line : log)
            all += line + "\n";
        return all;
    }

    TempDir dir;
    std::vector<std::string> log;
    TLogSink sink = [this](std::string_view line) { log.emplace_back(line); };
    TDriverDeviceSetup setup{.CodeFolder = TAVREL_BIN_DIR "/",
                             .DataFolder = dir.Path(),
                             .OptionDialog = nullptr,
                             .Library = ""};
    std::unique_ptr<TBaseDoorlock> encoder;
    std::unique_ptr<TBaseMember> member;
};

} // namespace

// Without DriverLibrary the slot stays empty and the log says how to fill
// it; with it (relative to the program's folder) the module serves, with the
// kind's timeout and its declared settings' section.
TEST_F(DriverDevices, TheSlotHoldsTheConfiguredModuleOrStaysEmptyWithAnExplanation) {

    Make("");
    EXPECT_EQ(encoder, nullptr);
    EXPECT_EQ(member, nullptr);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("未配置门锁发卡器的驱动模块，设备操作将失败。请在 Option.ini 的 "
                          "[DoorlockOption] 段中以 DriverLibrary= 指定驱动模块"),
              std::string::npos)
        << log[0];
    EXPECT_NE(log[1].find("[MemberOption] 段中以 DriverLibrary="), std::string::npos) << log[1];

    Make("[DoorlockOption]\r\nDriverLibrary=libtavrel-doorlock-sim.so\r\n"
         "[MemberOption]\r\nDriverLibrary=libtavrel-member-sim.so\r\n");
    ASSERT_TRUE(encoder && member);
    int64_t cardNo = 0;
    EXPECT_TRUE(encoder->WriteCard("R", "01", "02", "03", "张三", TDateTime::Now(), TDateTime(),
                                   TDateTime::Now().AddMinutes(60), TDateTime(), false, cardNo));
    EXPECT_EQ(cardNo, 1);
    EXPECT_TRUE(member->WriteCard("M-1", "8888", "2027-12-31", "韩梅梅", 11));
    EXPECT_NE(ReadFile(dir.File("doorlock-sim.txt")).find("RoomNo=03"), std::string::npos);
    EXPECT_NE(ReadFile(dir.File("member-sim.txt")).find("CardNo=M-1"), std::string::npos);
}

// A hung module's operation is given up after the OperationTimeoutSeconds of
// its own kind's section of Option.ini: not before, and not long after. The
// two sections differ, each by more than the other's bound allows.
TEST_F(DriverDevices, AHungOperationIsGivenUpAtTheTimeoutOfItsSection) {
    Make("[DoorlockOption]\r\nDriverLibrary=" TAVREL_TEST_LIB_DIR "/libtavrel-bad-hang.so\r\n"
         "OperationTimeoutSeconds=2\r\n"
         "[MemberOption]\r\nDriverLibrary=" TAVREL_TEST_LIB_DIR
         "/libtavrel-bad-memberhang.so\r\nOperationTimeoutSeconds=4\r\n");
    ASSERT_TRUE(encoder && member);
    int64_t cardNo = 0;
    std::string no, password, expire, name, score;
    struct Case {
        const char* kind;
        std::chrono::seconds limit;
        // An operation that works first, so that the helper's start is not
        // counted, then the one that hangs.
        std::function<bool()> works, hangs;
    } cases[] = {
        {"door lock", std::chrono::seconds(2), [&] { return encoder->ReadCard(cardNo); },
         [&] {
             return encoder->WriteCard("R", "01", "02", "03", "张三", TDateTime::Now(), TDateTime(),
                                       TDateTime::Now().AddMinutes(60), TDateTime(), false, cardNo);
         }},
        {"member card", std::chrono::seconds(4),
         [&] { return member->ReadCard(true, no, password, expire, name, score, -1); },
         [&] { return member->WriteCard("M-1", "8888", "2027-12-31", "韩梅梅", 11); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(c.works()) << (log.empty() ? "" : log.back());
        auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.hangs());
        auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, c.limit);
        EXPECT_LT(took, 2 * c.limit);
    }
}

// Each kind's helper gets the address-space bound of its own section: the
// encoder's module that passes it is logged as having done so, and the
// member-card device's helper, given too little to start, serves nothing.
TEST_F(DriverDevices, EachKindsHelperHasTheMemoryLimitOfItsSection) {
    if (!HelperMemoryCanBeBounded)
        GTEST_SKIP() << "a sanitizer's shadow memory takes terabytes of address space: no bound "
                        "on a helper's can hold in this build";
    Make("[DoorlockOption]\r\nDriverLibrary=" TAVREL_TEST_LIB_DIR "/libtavrel-bad-hungry.so\r\n"
         "DriverMemoryLimitMB=256\r\n"
         "[MemberOption]\r\nDriverLibrary=libtavrel-member-sim.so\r\nDriverMemoryLimitMB=1\r\n");
    ASSERT_TRUE(encoder && member);
    int64_t cardNo = 0;
    EXPECT_FALSE(encoder->ReadCard(cardNo));
    EXPECT_FALSE(member->WriteCard("M-1", "8888", "2027-12-31", "韩梅梅", 11));
    std::string all = Log();
    EXPECT_NE(all.find("encoder_read_card 中异常退出（超出内存上限 256 MB）"), std::string::npos)
        << all;
    EXPECT_NE(all.find("libtavrel-member-sim.so 无法使用"), std::string::npos) << all;
}

// Operator A copies a library into the data folder, which every operator of
// the group may write, and names it in the shared Option.ini; operator B's
// door-lock interface refuses it before it is loaded: the device is as if
// unplugged, and B's log says which file, whose, with which mode, and where
// modules belong.
TEST_F(DriverDevices, AModuleAnotherOperatorCouldHaveChangedIsNeverLoaded) {
    TempDir data, marks;
    ASSERT_EQ(::chmod(data.Path().c_str(), 02770), 0);
    std::string module = data.File("x.so");
    std::filesystem::copy_file(TAVREL_TEST_LIB_DIR "/libtavrel-bad-marker.so", module);
    ::setenv("TAVREL_TEST_MARKER", marks.File("loaded").c_str(), 1);
    WriteFile(data.File("Option.ini"), "[DoorlockOption]\r\nDriverLibrary=" + module + "\r\n");
    TSysOption option(data.File("Option.ini"));
    option.Load();
    encoder = MakeDoorlockDevice(option, sink,
                                 {.CodeFolder = TAVREL_BIN_DIR "/",
                                  .DataFolder = data.Path(),
                                  .OptionDialog = nullptr,
                                  .Library = ""});
    ASSERT_NE(encoder, nullptr);
    int64_t cardNo = 0;
    EXPECT_FALSE(encoder->WriteCard("R", "01", "02", "03", "张三", TDateTime::Now(), TDateTime(),
                                    TDateTime::Now().AddMinutes(60), TDateTime(), false, cardNo));
    ::unsetenv("TAVREL_TEST_MARKER");
    EXPECT_FALSE(FileExists(marks.File("loaded"))) << "the module's code ran";
    std::string folder = data.Path().substr(0, data.Path().size() - 1);
    std::string refusal =
        "驱动模块 " + module + " 无法使用: 拒绝加载: " + module + ": " + folder + " 属于 ";
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind(refusal, 0), 0u) << log[0];
    EXPECT_NE(log[0].find("，权限 2770，"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("drivers/"), std::string::npos)
        << "says where modules belong: " << log[0];
}
