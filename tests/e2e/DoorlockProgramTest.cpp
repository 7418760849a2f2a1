// The door-lock host with the simulated encoder, spoken to only over TCP; the
// record database is looked at afterwards with the sqlite3 shell.
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Runs the command through popen and returns everything it wrote to standard output, read in
// 4096-byte pieces until end of file. If the pipe can't be opened the result is an empty string.
// The exit status is dropped, so a failing sqlite3 call shows up as output that differs from the
// expected rows.
std::string Shell(const std::string& command) {
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        output.append(buffer, n);
    return output;
}

// RequestID is expected empty although the issue request sends 1. The closing NUL is part of the
// answer and is appended as a one-character std::string, because appending a "\0" literal would
// add nothing.
std::string Response(const char* code, const char* message, const char* cardNo) {
    return std::string("<DoorResponse><RequestID></RequestID><ResultCode>") + code +
           "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
           "</CardNo></DoorResponse>" + std::string(1, '\0');
}

} // namespace

TEST(DoorlockProgram, IssuesReadsAndErasesCardsAndKeepsTheRecords) {
    TempDir dir;
    uint16_t port = FreePort();
    ASSERT_EQ(
        std::system((TAVREL_BIN_DIR "/tavrel-admin create-database " + dir.Path() + " 2>/dev/null")
                        .c_str()),
        0);
    // DelayMinutes2=30 is what moves the requested check-out of 12:00:00 to the 12:30:00 expected
    // below in both the record and the encoder's journal.
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                                          "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"
                                          "SaveDoorlockRecord=1\r\nDelayMinutes2=30\r\n");
    ProgramProcess program(TAVREL_BIN_DIR "/tavrel-doorlock-sim", dir.Path());
    ASSERT_TRUE(program.WaitListening(port));

    const std::string issue =
        "<DoorRequest type=\"IssueCard\"><RequestID>1</RequestID><RegisterId>R-7</RegisterId>"
        "<Building>01</Building><Floor>02</Floor><Room>03</Room><Guest>李雷</Guest>"
        "<InDate>2008-05-01</InDate><InTime>14:00:00</InTime><OutDate>2008-05-02</OutDate>"
        "<OutTime>12:00:00</OutTime><IsCopy>0</IsCopy></DoorRequest>";
    EXPECT_EQ(Exchange(port, issue), Response("200", "发卡成功", "1"));
    EXPECT_EQ(Exchange(port, "<DoorRequest type=\"ReadCard\"/>"), Response("200", "读卡成功", "1"));
    // The success message ends in a space, which belongs to the exact text compared.
    EXPECT_EQ(Exchange(port, "<DoorRequest type=\"EraseCard\"/>"),
              Response("200", "注销卡成功 ", "0"));
    EXPECT_EQ(Exchange(port, "<DoorRequest type=\"ReadCard\"/>"), Response("500", "读卡失败", "0"));
    // Written while the program runs: the next issue must fail without a restart.
    WriteFile(dir.File("doorlock-sim.ini"), "[Encoder]\nFail=1\n");
    EXPECT_EQ(Exchange(port, issue), Response("500", "发卡失败", "0"));

    program.Signal(SIGTERM);
    int status = program.WaitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string db = "sqlite3 -separator '|' '" + dir.File("Client.mdb") + "' ";
    // Both issue requests leave a row: the successful one with card number 1, the refused one with
    // 0. Building 01, floor 02 and room 03 are joined to 010203.
    EXPECT_EQ(Shell(db + "'select RegisterId, CardNo, RoomNo, CardType, CheckOutTime, IsCopy,"
                         " GuestName from T_IssueCardRecord'"),
              "R-7|1|010203|1|2008-05-02 12:30:00.000|0|李雷\n"
              "R-7|0|010203|1|2008-05-02 12:30:00.000|0|李雷\n");
    // Two requests named the same room, yet it is recorded once.
    EXPECT_EQ(Shell(db + "'select RoomNo from T_Room'"), "010203\n");
    std::string journal = ReadFile(dir.File("doorlock-sim.txt"));
    EXPECT_NE(journal.find("EndTime=2008-05-02 12:30:00\t"), std::string::npos) << journal;
    std::string log = GbkToUtf8(ReadFile(dir.File(TDateTime::Now().FormatCompactDate() + ".LOG")));
    EXPECT_NE(log.find("房间(03)发卡成功"), std::string::npos);
    EXPECT_NE(log.find("新建房间010203"), std::string::npos);
}
