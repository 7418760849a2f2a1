// The device path when the device stalls and the program is stopped, as a
// PMS and an operator see it: the door-lock host with its simulated encoder,
// spoken to only over TCP. A key card is a physical key: none may be written
// for a client that has gone, and none written without an answer unless the
// log names it.
#include "DoorlockRequests.h"
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;
using namespace std::chrono_literals;

namespace {

class DeviceFaultTest : public ::testing::Test {
protected:
    // `databaseFolder`: where Client.mdb is made (linked from the program's
    // folder when it is another one).
    void Start(const std::string& sysOption = "", const std::string& databaseFolder = "") {
        port = FreePort();
        std::string folder = databaseFolder.empty() ? dir.Path() : databaseFolder;
        std::string create =
            TAVREL_BIN_DIR "/tavrel-admin create-database " + folder + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(create.c_str()), 0);
        // The database and its journal files stand in the data folder as
        // files of the other file system, as a mount shows them: a link in
        // their place would be refused.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            if (databaseFolder.empty())
                break;
            std::string file = databaseFolder + "/Client.mdb" + suffix;
            if (!FileExists(file))
                WriteFile(file, "");
            mounts.push_back(
                std::make_unique<BindMount>(file, dir.File(std::string("Client.mdb") + suffix)));
            ASSERT_TRUE(mounts.back()->Active()) << mounts.back()->Error();
        }
        WriteFile(dir.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                                              "\r\n" + sysOption +
                                              "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"
                                              "SaveDoorlockRecord=1\r\n");
        program =
            std::make_unique<ProgramProcess>(TAVREL_BIN_DIR "/tavrel-doorlock-sim", dir.Path());
        ASSERT_TRUE(program->WaitListening(port));
    }
    void Stall(bool on) {
        WriteFile(dir.File("doorlock-sim.ini"), on ? "[Encoder]\nStall=1\n" : "[Encoder]\n");
    }
    std::string Journal() const { return ReadFile(dir.File("doorlock-sim.txt")); }
    std::string Log() const {
        return GbkToUtf8(ReadFile(dir.File(TDateTime::Now().FormatCompactDate() + ".LOG")));
    }
    // The RegisterIds the encoder wrote a card for.
    std::set<std::string> Written() const {
        static const std::regex line("WriteCard\tRegisterId=([^\t]*)\t.*\tResult=1\t");
        std::set<std::string> ids;
        std::string journal = Journal();
        for (std::sregex_iterator i(journal.begin(), journal.end(), line), end; i != end; ++i)
            ids.insert((*i)[1]);
        return ids;
    }
    // Holds the encoder inside a card write for "HOLD" until Stall(false).
    std::unique_ptr<TestClient> HoldTheEncoder() {
        Stall(true);
        auto holder = std::make_unique<TestClient>(port);
        holder->Send(Issue("HOLD") + std::string(1, '\0'));
        EXPECT_TRUE(WaitFor([&] { return Journal().find("Stalled") != std::string::npos; }));
        return holder;
    }

    TempDir dir;
    uint16_t port = 0;
    // Ended after the program, before the folder is removed.
    std::vector<std::unique_ptr<BindMount>> mounts;
    std::unique_ptr<ProgramProcess> program;
};

} // namespace

TEST_F(DeviceFaultTest, ClientsThatLeftAStalledEncoderGetNoCard) {
    Start();
    std::unique_ptr<TestClient> holder = HoldTheEncoder();
    struct Case {
        std::string id;
        bool reset;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 3; ++i) {
        cases.push_back({"RESET-" + std::to_string(i), true});
        cases.push_back({"CLOSED-" + std::to_string(i), false});
    }
    std::vector<std::unique_ptr<TestClient>> leaving;
    for (const Case& c : cases) {
        leaving.push_back(std::make_unique<TestClient>(port));
        leaving.back()->Send(Issue(c.id) + std::string(1, '\0'));
    }
    // A client that only ended its side counts as gone once its request has
    // waited more than a second: that much time must pass before they leave.
    auto queued = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() - queued > 1500ms; }));
    for (size_t i = 0; i < cases.size(); ++i)
        leaving[i]->Close(cases[i].reset);

    Stall(false);
    EXPECT_TRUE(Answered200(holder->ReadAll()));
    EXPECT_TRUE(Answered200(Exchange(port, Issue("FRESH"))));
    EXPECT_EQ(Written(), (std::set<std::string>{"HOLD", "FRESH"}));
    std::string log = Log();
    size_t gone = 0;
    for (size_t at = log.find("客户端已断开，未执行: IssueCard"); at != std::string::npos;
         at = log.find("客户端已断开，未执行: IssueCard", at + 1))
        ++gone;
    EXPECT_EQ(gone, cases.size());
}

TEST_F(DeviceFaultTest, SigtermDuringABurstAnswersEveryCardItWrote) {
    Start();
    std::mutex lock;
    std::set<std::string> answered;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int c = 0; c < 12; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; !stop && std::chrono::steady_clock::now() < deadline; ++i) {
                std::string id = "s" + std::to_string(c) + "-" + std::to_string(i);
                try {
                    if (Answered200(Exchange(port, Issue(id)))) {
                        std::lock_guard<std::mutex> guard(lock);
                        answered.insert(id);
                    }
                } catch (const std::exception&) {
                    return; // no longer listening
                }
            }
        });
    }
    EXPECT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return answered.size() >= 50;
        },
        60s));
    program->Signal(SIGTERM);
    int status = program->WaitExit();
    stop = true;
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string log = Log();
    for (const std::string& id : Written()) {
        bool named =
            log.find("卡已写入但未能应答客户端: RegisterId=" + id + ",") != std::string::npos;
        EXPECT_TRUE(answered.count(id) || named) << id << " was written, never answered, unnamed";
    }
}

TEST_F(DeviceFaultTest, SigtermWhileTheEncoderStallsEndsTheProgramAfterTheStopWait) {
    Start();
    std::unique_ptr<TestClient> holder = HoldTheEncoder();
    program->Signal(SIGTERM);
    // The stop waits five seconds for the operation; nobody is asked.
    int status = program->WaitExit(9s);
    ASSERT_NE(status, -1) << "still running after the stop wait";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(Log().find("接口监听服务器停止失败"), std::string::npos);
    Stall(false);
}

TEST_F(DeviceFaultTest, AFullDiskLosesNoRowOfAnAnsweredCard) {
    // The record database on a file system of its own, filled up between
    // cards; the log stays on the program's.
    std::string small = dir.File("small");
    std::filesystem::create_directory(small);
    TmpfsMount mount(small, "size=512k");
    if (!mount.Active())
        GTEST_SKIP() << "cannot mount a small file system here: " << mount.Error();
    Start("", small);
    auto issue = [&](const std::string& id, const std::string& copy) {
        std::string request = Issue(id);
        request.replace(request.find("<C>0</C>"), 8, "<C>" + copy + "</C>");
        return Answered200(Exchange(port, request));
    };
    ASSERT_TRUE(issue("BEFORE", "0"));
    FillFileSystem(small + "/filler");
    EXPECT_TRUE(issue("NEW", "0")) << "the card was written: the answer says so";
    EXPECT_TRUE(issue("COPY", "1"));
    std::string log = Log();
    EXPECT_NE(log.find("暂存待写: T_Room(RoomNo=\"010203\""), std::string::npos) << log;
    EXPECT_NE(log.find("T_IssueCardRecord(RegisterId=\"NEW\", CardNo="), std::string::npos);
    // The copy carries the stamp of the newest card, not the one on disk.
    std::regex start("RegisterId=(NEW|COPY)\t.*\tStartTime=([^\t]*)\t");
    std::map<std::string, std::string> starts;
    std::string journal = Journal();
    for (std::sregex_iterator i(journal.begin(), journal.end(), start), end; i != end; ++i)
        starts[(*i)[1]] = (*i)[2];
    ASSERT_EQ(starts.size(), 2u) << journal;
    EXPECT_EQ(starts["COPY"], starts["NEW"]);

    std::filesystem::remove(small + "/filler");
    ASSERT_TRUE(issue("AFTER", "0"));
    EXPECT_TRUE(WaitFor([&] { return Log().find("条记录已写入记录数据库") != std::string::npos; }));
    program->Signal(SIGTERM);
    program->WaitExit();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("Client.mdb").c_str(), &db), SQLITE_OK);
    std::vector<std::string> ids;
    sqlite3_exec(
        db, "select RegisterId from T_IssueCardRecord order by RegisterId",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
            return 0;
        },
        &ids, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(ids, (std::vector<std::string>{"AFTER", "BEFORE", "COPY", "NEW"}));

    // Every entry of the log whole: stamped, or the continuation, marked by
    // its TAB, of a received request.
    std::istringstream lines(Log());
    const std::regex stamped(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} .*\r?)");
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, stamped) || line.rfind("\t<DoorRequest", 0) == 0)
            << line;
}

TEST_F(DeviceFaultTest, AFatalSignalLeavesItsLastLogLine) {
    Start();
    EXPECT_TRUE(Answered200(Exchange(port, Issue("ONE"))));
    program->Signal(SIGSEGV);
    int status = program->WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV) << "the signal still takes its default course";
    std::string log = Log();
    EXPECT_NE(log.find("程序因致命信号终止: SIGSEGV，当前操作: "), std::string::npos) << log;
}
