#include "app/StartUpUnit.h"

#include "app/InterfaceUnit.h"
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "common/FileDescriptor.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "police/OptionUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/PlantedName.h"
#include "support/RecordingLogView.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "transport/RequestServerUnit.h"
#include "transport/request/MessageHandlerUnit.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Activating on port 0 lets the kernel pick an unused port. The number is read while the probe
// still listens, and the probe is stopped before returning because the server under test has to
// bind the same port.
uint16_t FreePort() {
    TRequestServer probe([] { return std::unique_ptr<TMessageHandler>(); });
    probe.Activate(0);
    uint16_t port = probe.Port();
    probe.Deactivate();
    return port;
}

} // namespace

// The settings give one port and leave the other out, so both sources show: MemberPortNo is 9100
// from the file, PolicePortNo is its default 8885. The inner scope ends the TStartUp object, so
// that the last checks can see the globals back at null.
TEST(StartUp, MakesTheSharedObjectsFromTheProgramFolder) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), "[PoliceOption]\r\nPortName=USB1\r\n"
                                      "[SysOption]\r\nMemberPortNo=9100\r\n");
    {
        TStartUp startUp(dir.Path());
        ASSERT_NE(PoliceOption, nullptr);
        ASSERT_NE(SysOption, nullptr);
        ASSERT_NE(LogFile, nullptr);
        EXPECT_EQ(PoliceOption->Snapshot().PortName, "USB1");
        EXPECT_EQ(SysOption->MemberPortNo, 9100);
        EXPECT_EQ(SysOption->PolicePortNo, 8885);
        EXPECT_EQ(LogFile->FileName, TLogFile::FileNameFor(dir.Path(), TDateTime::Now()));
        EXPECT_EQ(InterfaceKind, 0);
        ASSERT_NE(DoorlockRecordManager, nullptr);
        EXPECT_EQ(DoorlockRecordManager->DatabaseFile, dir.File("Client.mdb"));
        // Only the door-lock kind opens the record database: start-up alone
        // leaves the log untouched although Client.mdb is missing.
        EXPECT_EQ(ReadFile(LogFile->FileName), "");
        // Its start step does open it; the absence is the day's first log
        // entry, and the start goes on.
        OpenDoorlockDatabase();
        std::string log = GbkToUtf8(ReadFile(LogFile->FileName));
        EXPECT_NE(log.find(dir.File("Client.mdb")), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
        EXPECT_FALSE(FileExists(dir.File("Client.mdb"))) << "the program never creates it";
    }
    EXPECT_EQ(LogFile, nullptr);
    EXPECT_EQ(DoorlockRecordManager, nullptr);
    EXPECT_EQ(SysOption, nullptr);
}

TEST(StartUp, TheServerListensOnTheKindsPortAndShowsItsLines) {
    TempDir dir;
    uint16_t port = FreePort();
    WriteFile(dir.File("Option.ini"),
              "[SysOption]\r\nMemberPortNo=" + std::to_string(port) + "\r\n");
    TStartUp startUp(dir.Path());
    const TInterfaceKindRow& member = *FindInterfaceKind(MemberKind);
    RecordingLogView view;
    std::unique_ptr<TRequestServer> server = CreateRequestServer(member);
    StartServer(member, *server, view);
    EXPECT_EQ(server->Port(), port);
    {
        TestClient client(port); // listening
    }
    // A second server on the same kind's port: the start line shows, the
    // error says why it cannot listen.
    RecordingLogView otherView;
    std::unique_ptr<TRequestServer> other = CreateRequestServer(member);
    EXPECT_THROW(StartServer(member, *other, otherView), std::runtime_error);
    EXPECT_EQ(otherView.lines, std::vector<std::string>{"会员卡接口监听服务器已经启动..."});

    StopServer(*server, view);
    // The day's log tells the server's life, the failed start included.
    std::string log = GbkToUtf8(ReadFile(LogFile->FileName));
    EXPECT_NE(log.find("会员卡接口监听服务器已经启动... 端口 " + std::to_string(port)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("无法在端口 " + std::to_string(port) + " 上监听"), std::string::npos);
    EXPECT_NE(log.find("接口监听服务器已经停止。"), std::string::npos);
    EXPECT_EQ(view.lines, (std::vector<std::string>{"会员卡接口监听服务器已经启动...",
                                                    "接口监听服务器已经停止。"}));
}

// Whatever an operator leaves under Option.ini's name in the shared folder (a
// link to another account's settings, a folder, a FIFO) is not read: the
// program runs on its defaults, and its log says why, naming the file.
TEST(StartUp, ASettingsFileThatIsNotTheDesksOwnIsNotReadAndLogged) {
    TempDir dir;
    std::string settings = dir.File("Option.ini");
    std::string others = dir.File("others.ini");
    WriteFile(others, "[SysOption]\r\nPolicePortNo=9001\r\n[PoliceOption]\r\nPortName=USB2\r\n");
    for (const TPlant& plant : Plants()) {
        SCOPED_TRACE(plant.kind);
        plant.make(settings, others);
        {
            TStartUp startUp(dir.Path());
            EXPECT_EQ(SysOption->PolicePortNo, 8885) << "the defaults";
            EXPECT_EQ(PoliceOption->Snapshot().PortName, "COM1");
            std::string log = GbkToUtf8(ReadFile(LogFile->FileName));
            EXPECT_NE(log.find(settings), std::string::npos) << log;
            EXPECT_NE(log.find("使用默认设置"), std::string::npos) << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            std::filesystem::remove(LogFile->FileName);
        }
        std::filesystem::remove_all(settings);
    }
}

// A day log that is refused cannot say so itself: standard error does,
// which a service manager or the desktop session keeps, once.
TEST(StartUp, ARefusedDayLogIsToldOnStandardError) {
    TempDir dir;
    TVictim bashrc(dir.File("bashrc"));
    std::string log = TLogFile::FileNameFor(dir.Path(), TDateTime::Now());
    ASSERT_EQ(::symlink(bashrc.Path().c_str(), log.c_str()), 0);
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    {
        TFileDescriptor err(::open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT, 0600));
        ::dup2(err.Get(), STDERR_FILENO);
    }
    {
        TStartUp startUp(dir.Path());
        WriteLog("收到消息: \r\n$(id > /tmp/x)");
        WriteLog("again");
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string told = ReadFile(dir.File("stderr"));
    EXPECT_NE(told.find(log), std::string::npos) << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_TRUE(bashrc.Untouched());
}

// Zero is a number but outside the allowed range, so the setting falls back to 64, and the log
// line quotes the refused value together with the default used instead.
TEST(StartUp, ABoundThatWouldMeanNoBoundIsLoggedAndTheDefaultUsed) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nDeviceQueueLimit=0\r\n");
    TStartUp startUp(dir.Path());
    EXPECT_EQ(SysOption->DeviceQueueLimit, 64);
    std::string log = GbkToUtf8(ReadFile(LogFile->FileName));
    EXPECT_NE(
        log.find("设置 [SysOption] DeviceQueueLimit=0 无效（须为大于 0 的整数），使用默认值 64"),
        std::string::npos)
        << log;
}
