// An answered key card keeps its rows in Client.mdb whatever happens to the
// program afterwards, as an operator and an outside reader of the file see
// it: the door-lock host with its simulated encoder, spoken to over TCP, the
// file read by the sqlite3 tool.
#include "DoorlockRequests.h"
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "support/ProgramProcess.h"
#include "support/SmallDeskFolder.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::test;
using namespace std::chrono_literals;

namespace {

// What a command prints on its standard output.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

class RecordDurabilityTest : public ::testing::Test {
protected:
    void CreateDatabase() {
        std::string create =
            TAVREL_BIN_DIR "/tavrel-admin create-database " + folder + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(create.c_str()), 0);
    }
    void Start() {
        if (!port)
            port = FreePort();
        WriteFile(folder + "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                                             "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"
                                             "SaveDoorlockRecord=1\r\n");
        program.reset();
        program = std::make_unique<ProgramProcess>(TAVREL_BIN_DIR "/tavrel-doorlock-sim", folder);
        ASSERT_TRUE(program->WaitListening(port));
    }
    // What another program reading the file finds, one row a line.
    std::string Select(const std::string& sql) const {
        return Output("sqlite3 '" + folder + "Client.mdb" + "' \"" + sql + "\" 2>&1");
    }
    std::string Log() const {
        return GbkToUtf8(ReadFile(folder + TDateTime::Now().FormatCompactDate() + ".LOG"));
    }
    // The stamp the encoder wrote on the card of `registerId`.
    std::string StartTimeOf(const std::string& registerId) const {
        std::regex line("RegisterId=" + registerId + "\t.*\tStartTime=([^\t]*)\t");
        std::smatch match;
        std::string journal = ReadFile(folder + "doorlock-sim.txt");
        return std::regex_search(journal, match, line) ? match[1].str() : "";
    }
    // Whether the program holds a POSIX lock on the file, as /proc/locks
    // shows it.
    bool HoldsLockOn(const std::string& file) const {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0)
            return false;
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream fields(line);
            std::string id, type, mode, access, pid, device;
            fields >> id >> type;
            if (type == "->")
                fields >> type;
            fields >> mode >> access >> pid >> device;
            if (type == "POSIX" && pid == std::to_string(program->Pid()) &&
                device.substr(device.rfind(':') + 1) == std::to_string(info.st_ino))
                return true;
        }
        return false;
    }

    TempDir dir;
    // The program's data folder.
    std::string folder = dir.Path();
    uint16_t port = 0;
    std::unique_ptr<ProgramProcess> program;
};

} // namespace

TEST_F(RecordDurabilityTest, AnOutsideReaderNeverTakesTheLogAwayFromTheProgram) {
    CreateDatabase();
    Start();
    std::string file = folder + "Client.mdb";
    ASSERT_TRUE(Answered200(Exchange(port, IssueFor("NEW", "08", false))));
    EXPECT_TRUE(HoldsLockOn(file));
    ASSERT_TRUE(Answered200(Exchange(port, IssueFor("COPY", "08", true))));
    EXPECT_TRUE(HoldsLockOn(file)) << "reading the copy's stamp must not drop the lock";
    // An outside reader that finds nobody else checkpoints the write-ahead
    // log and deletes it; the program's rows must not go with it.
    EXPECT_EQ(Select("select count(*) from T_IssueCardRecord"), "2\n");
    for (const char* room : {"09", "10", "11"})
        ASSERT_TRUE(Answered200(Exchange(port, IssueFor(std::string("R") + room, room, false))));
    EXPECT_EQ(Select("select count(*) from T_IssueCardRecord"), "5\n");
    program->Signal(SIGKILL);
    ASSERT_NE(program->WaitExit(), -1);
    EXPECT_EQ(Select("select RegisterId from T_IssueCardRecord order by RegisterId"),
              "COPY\nNEW\nR09\nR10\nR11\n");
    EXPECT_EQ(Select("select RoomNo from T_Room order by RoomNo"),
              "010208\n010209\n010210\n010211\n");
}

// The program stopped, or killed, while the database is away: the rows of
// the cards it answered are written at its next start, and a copy then gets
// the newest stamp.
class StopWithRowsWaiting : public RecordDurabilityTest,
                            public ::testing::WithParamInterface<int> {};

TEST_P(StopWithRowsWaiting, KeepsThemForTheNextStart) {
    Start(); // no Client.mdb yet
    ASSERT_TRUE(Answered200(Exchange(port, IssueFor("W1", "08", false))));
    ASSERT_TRUE(Answered200(Exchange(port, IssueFor("W2", "08", true))));
    EXPECT_EQ(StartTimeOf("W2"), StartTimeOf("W1")) << "the copy carries the waiting stamp";
    program->Signal(GetParam());
    ASSERT_NE(program->WaitExit(), -1);

    CreateDatabase();
    Start();
    EXPECT_TRUE(WaitFor([&] { return Log().find("条记录已写入记录数据库") != std::string::npos; }))
        << Log();
    ASSERT_TRUE(Answered200(Exchange(port, IssueFor("C1", "08", true))));
    EXPECT_FALSE(StartTimeOf("W1").empty());
    EXPECT_EQ(StartTimeOf("C1"), StartTimeOf("W1"));
    EXPECT_EQ(Select("select RegisterId from T_IssueCardRecord order by RegisterId"),
              "C1\nW1\nW2\n");
    EXPECT_EQ(Select("select substr(LastCheckInTime, 1, 19) from T_Room where RoomNo='010208'"),
              StartTimeOf("W1") + "\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopWithRowsWaiting, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("Sigterm")
                                                          : std::string("Sigkill");
                         });

// The whole data folder on a small file system that is filled again before
// every card, the record database on the same disk: a card is either refused
// before the encoder writes it, or answered only once its rows are on disk,
// and those rows survive kill -9.
TEST_F(RecordDurabilityTest, AFullDataFolderRefusesCardsBeforeTheEncoder) {
    SmallDeskFolder desk(
        dir, {"tavrel-doorlock-sim", "tavrel-driver-host", "libtavrel-doorlock-sim.so"}, 8 << 20);
    if (!desk.Active())
        GTEST_SKIP() << "cannot mount a small file system here: " << desk.Error();
    folder = desk.Path();
    CreateDatabase();
    Start();
    ASSERT_TRUE(Answered200(Exchange(port, IssueFor("BEFORE", "08", false))));
    std::vector<std::string> answered{"BEFORE"}, refused;
    for (int i = 10; i < 50; ++i) {
        desk.Fill();
        std::string id = "F" + std::to_string(i);
        bool ok = Answered200(Exchange(port, IssueFor(id, std::to_string(i), i % 3 == 0)));
        (ok ? answered : refused).push_back(id);
    }
    ASSERT_FALSE(refused.empty()) << "a full data folder must refuse cards";
    std::string journalText = desk.Journal();
    for (const std::string& id : refused)
        EXPECT_EQ(journalText.find("RegisterId=" + id + "\t"), std::string::npos)
            << id << " was refused, yet the encoder wrote it";
    std::string log = Log();
    EXPECT_NE(log.find("数据目录 " + folder + " 已满（可用 "), std::string::npos) << log;

    program->Signal(SIGKILL);
    ASSERT_NE(program->WaitExit(), -1);
    desk.Free();
    Start();
    // Written after whatever the spool holds, in the same transaction.
    ASSERT_TRUE(Answered200(Exchange(port, IssueFor("AFTER", "09", false))));
    std::string rows = Select("select RegisterId from T_IssueCardRecord");
    for (const std::string& id : answered)
        EXPECT_NE(rows.find(id + "\n"), std::string::npos) << id << " answered, no row:\n" << rows;
    for (const std::string& id : refused)
        EXPECT_EQ(rows.find(id + "\n"), std::string::npos) << id << " refused, yet a row";
    program.reset();
}

// The encoder wrote a card and hangs before returning; the program is killed
// before it could answer. The next start names the card, counts it in the
// status and in `check`, and keeps it until a person acknowledges it.
TEST_F(RecordDurabilityTest, ACardWrittenButUnansweredAtAKillIsKeptUntilAcknowledged) {
    CreateDatabase();
    Start();
    WriteFile(folder + "doorlock-sim.ini", "[Encoder]\nStallAfterWrite=1\n");
    TestClient held(port);
    held.Send(IssueFor("HELD", "08", false) + std::string(1, '\0'));
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(folder + "doorlock-sim.txt").find("StalledAfterWrite") != std::string::npos;
    }));
    program->Signal(SIGKILL);
    ASSERT_NE(program->WaitExit(), -1);
    WriteFile(folder + "doorlock-sim.ini", "[Encoder]\n");

    const std::string line = "卡可能已写入，但程序在应答前终止: 房间 010208，登记号 HELD";
    auto status = [&] { return Exchange(port, "<TavrelStatus/>"); };
    auto check = [&] {
        return Output(TAVREL_BIN_DIR "/tavrel-admin check --kinds doorlock " + folder + " 2>&1");
    };
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start ? "the start after" : "the first start");
        Start();
        std::string log = Log();
        size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "named at one start only\n" << log;
        EXPECT_NE(status().find("<CardsUnanswered>1</CardsUnanswered>"), std::string::npos)
            << status();
        EXPECT_NE(check().find("1 card(s) may have been written without an answer"),
                  std::string::npos)
            << check();
        program->Signal(SIGTERM);
        ASSERT_NE(program->WaitExit(), -1);
    }
    EXPECT_EQ(Select("select count(*) from T_IssueCardRecord"), "0\n");

    std::string printed = Output(TAVREL_BIN_DIR "/tavrel-admin acknowledge-cards " + folder);
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    Start();
    EXPECT_NE(status().find("<CardsUnanswered>0</CardsUnanswered>"), std::string::npos) << status();
    EXPECT_EQ(check().find("card(s) may have been written"), std::string::npos) << check();
    ASSERT_TRUE(Answered200(Exchange(port, IssueFor("NEXT", "08", false))));
    // A kill right after an answer may name its card once too often (the
    // outcome follows the answer); a stop must not.
    program->Signal(SIGTERM);
    ASSERT_NE(program->WaitExit(), -1);
    Start();
    EXPECT_NE(status().find("<CardsUnanswered>0</CardsUnanswered>"), std::string::npos)
        << "an answered card leaves no intent open: " << status();
}
