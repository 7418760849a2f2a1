// Several interfaces of one desk run from one folder: the police and the
// door-lock interface side by side as two instances of the one program,
// sharing Option.ini and the day's log, and never a kind twice.
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const std::string Interface = TAVREL_BIN_DIR "/tavrel-interface";
// The exit code of a second start of a kind.
constexpr int AlreadyRunning = 75;

class InstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ports = {{"police", FreePort()}, {"doorlock", FreePort()}};
        WriteFile(dir.File("Option.ini"),
                  "[SysOption]\r\nPolicePortNo=" + std::to_string(ports["police"]) +
                      "\r\nDoorlockPortNo=" + std::to_string(ports["doorlock"]) + "\r\n");
        std::filesystem::create_symlink(TAVREL_BIN_DIR "/libtermb-sim.so", dir.File("libtermb.so"));
        WriteFile(dir.File("termb-sim.ini"),
                  "[Card]\nName=王五\nSex=女\nNation=汉\n"
                  "Birthday=19900202\nAddress=上海市\nIDCode=310101199002020022\n");
    }
    // The kind started in the folder, listening.
    std::unique_ptr<ProgramProcess> Start(const std::string& kind) {
        auto process = std::make_unique<ProgramProcess>(Interface, dir.Path(), 0,
                                                        std::vector<std::string>{"--kind", kind});
        EXPECT_TRUE(process->WaitListening(ports[kind])) << kind << " did not start listening";
        return process;
    }
    std::string TodaysLog() const {
        return GbkToUtf8(ReadFile(dir.File(TDateTime::Now().FormatCompactDate() + ".LOG")));
    }

    TempDir dir;
    std::map<std::string, uint16_t> ports;
};

std::string PoliceRequest(const std::string& id) {
    return "<PoliceRequest><RequestID>" + id + "</RequestID></PoliceRequest>";
}

std::string DoorRequest(const std::string& id) {
    return "<DoorRequest type=\"ReadCard\"><RequestID>" + id + "</RequestID></DoorRequest>";
}

} // namespace

// A second start of a running kind goes away at once, says why in the log,
// and leaves the first serving; a kind that ended, even killed, leaves no
// lock behind.
TEST_F(InstancesTest, ASecondInstanceOfAKindIsRefusedAndTheFirstServesOn) {
    std::map<std::string, std::unique_ptr<ProgramProcess>> first;
    for (const char* kind : {"police", "doorlock"})
        first[kind] = Start(kind);
    ASSERT_FALSE(HasFailure());
    const std::map<std::string, std::string> titles = {{"police", "Tavrel公安接口"},
                                                       {"doorlock", "Tavrel门锁接口"}};
    for (const char* kind : {"police", "doorlock"}) {
        SCOPED_TRACE(kind);
        ProgramProcess second(Interface, dir.Path(), 0, {"--kind", kind});
        int status = second.WaitExit();
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), AlreadyRunning);
        EXPECT_NE(TodaysLog().find(titles.at(kind) + "已在运行（数据文件夹 " + dir.Path()),
                  std::string::npos)
            << TodaysLog();
        EXPECT_TRUE(first[kind]->Running());
    }
    EXPECT_NE(Exchange(ports["police"], "<PoliceRequest/>").find("<Name>王五</Name>"),
              std::string::npos);
    EXPECT_NE(Exchange(ports["doorlock"], DoorRequest("1")).find("<ResultCode>500</ResultCode>"),
              std::string::npos)
        << "no encoder configured: the door-lock interface answers a failure";

    first["police"]->Signal(SIGKILL);
    first["police"]->WaitExit();
    auto again = Start("police");
    EXPECT_TRUE(again->Running()) << "a killed instance leaves no lock";
}

// Both kinds answer while the other is busy, and the day's log they share
// holds every entry of each whole: many requests to both at once, then every
// line of the log is a stamped line or the continuation of one (the text of
// a request or answer), and each request stands in it once, whole.
TEST_F(InstancesTest, PoliceAndDoorlockFromOneFolderAreBothServedAndTheirLogStaysWhole) {
    auto police = Start("police");
    auto doorlock = Start("doorlock");
    ASSERT_FALSE(HasFailure());

    constexpr int Clients = 4, Requests = 50;
    std::vector<std::string> answers[2][Clients];
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < Requests; ++i)
                answers[0][c].push_back(
                    Exchange(ports["police"], PoliceRequest("P" + std::to_string(c * 100 + i))));
        });
        clients.emplace_back([&, c] {
            for (int i = 0; i < Requests; ++i)
                answers[1][c].push_back(
                    Exchange(ports["doorlock"], DoorRequest("D" + std::to_string(c * 100 + i))));
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (int c = 0; c < Clients; ++c) {
        ASSERT_EQ(answers[0][c].size(), size_t{Requests});
        ASSERT_EQ(answers[1][c].size(), size_t{Requests});
        for (int i = 0; i < Requests; ++i) {
            EXPECT_NE(answers[0][c][i].find("<Name>王五</Name>"), std::string::npos)
                << answers[0][c][i];
            EXPECT_NE(answers[1][c][i].find("<ResultCode>500</ResultCode>"), std::string::npos)
                << "no encoder configured: a failure; " << answers[1][c][i];
        }
    }
    police->Signal(SIGTERM);
    doorlock->Signal(SIGTERM);
    EXPECT_EQ(police->WaitExit(), 0);
    EXPECT_EQ(doorlock->WaitExit(), 0);

    std::string log = TodaysLog();
    ASSERT_GE(log.size(), 2u);
    ASSERT_EQ(log.substr(log.size() - 2), "\r\n");
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    size_t lines = 0;
    for (size_t start = 0; start < log.size(); ++lines) {
        size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        std::string line = log.substr(start, end - start);
        start = end + 2;
        ASSERT_EQ(line.find('\n'), std::string::npos) << "a line end of its own: " << line;
        std::smatch found;
        bool stamped = std::regex_search(line, found, stamp);
        if (stamped)
            ASSERT_EQ(found.position(), 0) << "an entry glued to another: " << line;
        else
            ASSERT_EQ(line.rfind("\t<", 0), 0u) << "neither an entry nor its text: " << line;
    }
    for (int c = 0; c < Clients; ++c) {
        for (int i = 0; i < Requests; ++i) {
            std::string id = std::to_string(c * 100 + i);
            for (const std::string& request : {PoliceRequest("P" + id), DoorRequest("D" + id)}) {
                std::string entry = "收到消息: \r\n\t" + request + "\r\n";
                size_t at = log.find(entry);
                ASSERT_NE(at, std::string::npos) << request;
                EXPECT_EQ(log.find(entry, at + 1), std::string::npos) << request;
            }
        }
    }
    EXPECT_GT(lines, size_t{4 * Clients * Requests});
}
