#include "app/RunningInterfaceUnit.h"

#include "app/StartUpUnit.h"
#include "common/Codepage.h"
#include "police/HeldReader.h"
#include "settings/LogFileUnit.h"
#include "support/ProgramProcess.h"
#include "support/RecordingLogView.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "transport/RequestServerUnit.h"
#include "transport/request/MessageHandlerUnit.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const std::string StartLine = "公安接口监听服务器已经启动...";
const std::string StopLine = "接口监听服务器已经停止。";

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The police kind on a folder of its own, with no window anywhere.
class RunningInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = FreePort();
        WriteFile(dir.File("Option.ini"),
                  "[SysOption]\r\nPolicePortNo=" + std::to_string(port) + "\r\n");
        startUp = std::make_unique<TStartUp>(dir.Path());
        Police = &reader;
    }
    void TearDown() override {
        reader.Release();
        Police = nullptr;
    }
    std::string Log() const { return GbkToUtf8(ReadFile(LogFile->FileName)); }

    TempDir dir;
    uint16_t port = 0;
    std::unique_ptr<TStartUp> startUp;
    HeldReader reader;
    const TInterfaceKindRow& police = *FindInterfaceKind(PoliceKind);
};

} // namespace

// Every way the end comes (the window's destruction, the display going away,
// both one after the other) stops the server once: one stop line in the view
// and in the log, and the port closed.
TEST_F(RunningInterfaceTest, ListensFromTheStartToTheOneStop) {
    RecordingLogView view;
    {
        TRunningInterface running(police);
        EXPECT_EQ(RunningInterface, &running);
        EXPECT_THROW(TestClient{port}, std::runtime_error) << "made, not yet listening";
        running.Start(view);
        EXPECT_EQ(view.lines, std::vector<std::string>{StartLine});
        EXPECT_EQ(running.Server().Port(), port);
        reader.Release();
        Exchange(port, "x");
        EXPECT_NE(running.StatusLine().find("今日已应答 1 个请求"), std::string::npos)
            << running.StatusLine();

        running.Stop(view);
        EXPECT_TRUE(running.Stopped());
        EXPECT_FALSE(running.StopTimedOut());
        EXPECT_THROW(TestClient{port}, std::runtime_error) << "stopped";
        running.StopLogged(view);
        running.Stop(view);
    }
    EXPECT_EQ(RunningInterface, nullptr);
    EXPECT_EQ(view.lines, (std::vector<std::string>{StartLine, StopLine}));
    std::string log = Log();
    EXPECT_EQ(Count(log, StartLine + " 端口 " + std::to_string(port)), 1u) << log;
    EXPECT_EQ(Count(log, StopLine), 1u) << log;
}

// A request still inside the device when the end comes with nobody to answer
// a box: the stop is logged, not thrown, and the interface says the process
// must end at once.
TEST_F(RunningInterfaceTest, AStopThatRunsOutOfTimeIsLoggedAndRemembered) {
    RecordingLogView view;
    TRunningInterface running(police);
    running.Start(view);
    TestClient client(port);
    client.Send(std::string("x\0", 2));
    ASSERT_TRUE(reader.WaitInside());

    running.StopLogged(view); // waits five seconds for the held request
    EXPECT_TRUE(running.Stopped());
    EXPECT_TRUE(running.StopTimedOut());
    running.Stop(view); // the end that follows does not stop again
    // No stop line: the server did not stop as it should.
    EXPECT_EQ(view.lines, std::vector<std::string>{StartLine});
    EXPECT_EQ(Count(Log(), "接口监听服务器停止失败"), 1u) << Log();
    EXPECT_THROW(TestClient{port}, std::runtime_error) << "stopped all the same";

    reader.Release();
    EXPECT_EQ(client.ReadAll(), "");
    EXPECT_TRUE(WaitFor([&] { return !client.ServerEndOpen(); }));
}
