// An answered key card keeps its rows in Client.mdb whatever happens to the
// program afterwards, as an operator and an outside reader of the file see
// it: the door-lock host with its simulated encoder, spoken to over TCP, the
// file read by the sqlite3 tool.
#include "DoorlockRequests.h"
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

#include <chrono>
#include <csignal>
#include <cstdio>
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
            TAVREL_BIN_DIR "/tavrel-admin create-database " + dir.Path() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(create.c_str()), 0);
    }
    void Start() {
        if (!port)
            port = FreePort();
        WriteFile(dir.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                                              "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"
                                              "SaveDoorlockRecord=1\r\n");
        program.reset();
        program =
            std::make_unique<ProgramProcess>(TAVREL_BIN_DIR "/tavrel-doorlock-sim", dir.Path());
        ASSERT_TRUE(program->WaitListening(port));
    }
    // What another program reading the file finds, one row a line.
    std::string Select(const std::string& sql) const {
        return Output("sqlite3 '" + dir.File("Client.mdb") + "' \"" + sql + "\" 2>&1");
    }
    std::string Log() const {
        return GbkToUtf8(ReadFile(dir.File(TDateTime::Now().FormatCompactDate() + ".LOG")));
    }
    // The stamp the encoder wrote on the card of `registerId`.
    std::string StartTimeOf(const std::string& registerId) const {
        std::regex line("RegisterId=" + registerId + "\t.*\tStartTime=([^\t]*)\t");
        std::smatch match;
        std::string journal = ReadFile(dir.File("doorlock-sim.txt"));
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
    uint16_t port = 0;
    std::unique_ptr<ProgramProcess> program;
};

} // namespace

TEST_F(RecordDurabilityTest, AnOutsideReaderNeverTakesTheLogAwayFromTheProgram) {
    CreateDatabase();
    Start();
    std::string file = dir.File("Client.mdb");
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
