// The police program as a PMS sees it: started alone in a folder, spoken to
// only over TCP.
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The answer for the card of 王五 that both the simulated reader (given it in
// termb-sim.ini) and the raw test library hold.
const std::string WangWuAnswer =
    std::string("<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime>"
                "<IdCardTypeID>11</IdCardTypeID><IdCardNo>310101199002020022"
                "</IdCardNo><Name>王五</Name><Nationality>汉</Nationality>"
                "<GenderID>1</GenderID><SalutationID>2</SalutationID>"
                "<CountryCode>cn.chn</CountryCode><ProvinceCode></ProvinceCode>"
                "<Address>上海市</Address><Birthday>19900202</Birthday></Guest>"
                "</PoliceResponse>") +
    std::string(1, '\0');

// SetUp only prepares the folder and leaves starting to the test, so that a test can still change
// the settings or the reader library before it calls Start().
class PoliceProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = FreePort();
        WriteFile(dir.File("Option.ini"),
                  "[SysOption]\r\nPolicePortNo=" + std::to_string(port) + "\r\n");
        std::filesystem::create_symlink(TAVREL_BIN_DIR "/libtermb-sim.so", dir.File("libtermb.so"));
    }
    // Stops the program as a service manager would; its exit status.
    int Stop() {
        // The result is the raw wait status, not the exit code: it is 0 only for a normal exit
        // with code 0, and other values have to be taken apart with WIFEXITED and WEXITSTATUS.
        program->Signal(SIGTERM);
        return program->WaitExit();
    }
    void Start() {
        // The new process is made before the assignment drops the old one, so a test that starts
        // twice must call Stop() in between, or the old program still holds the port.
        program = std::make_unique<ProgramProcess>(TAVREL_BIN_DIR "/tavrel-interface", dir.Path());
        // ASSERT_TRUE leaves only this helper: after a failed start the test itself runs on.
        ASSERT_TRUE(program->WaitListening(port)) << "the program did not start listening";
    }
    std::string TodaysLog() const {
        // The log is converted so that tests can search it with the UTF-8 literals of this source.
        return GbkToUtf8(ReadFile(dir.File(TDateTime::Now().FormatCompactDate() + ".LOG")));
    }

    // Members are destroyed in reverse order: the program goes first, its folder last.
    TempDir dir;
    uint16_t port = 0;
    std::unique_ptr<ProgramProcess> program;
};

} // namespace

TEST_F(PoliceProgramTest, ReadsInItsOwnFolderLogsInGbkAndStopsCleanlyOnSigterm) {
    WriteFile(dir.File("termb-sim.ini"),
              "[Card]\nName=王五\nSex=女\nNation=汉\n"
              "Birthday=19900202\nAddress=上海市\nIDCode=310101199002020022\n");
    Start();
    std::string answer = Exchange(port, "<PoliceRequest/>");
    // WangWuAnswer ends in a NUL, so the comparison covers the terminator of the answer too.
    EXPECT_EQ(answer, WangWuAnswer);
    EXPECT_TRUE(FileExists(dir.File("zp.bmp"))) << "the last photo is kept in the data folder";

    int status = Stop();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Read without TodaysLog(), whose conversion would hide the encoding that is checked here.
    std::string raw = ReadFile(dir.File(TDateTime::Now().FormatCompactDate() + ".LOG"));
    EXPECT_NE(raw.find(Utf8ToGbk("返回结果: \r\n\t<PoliceResponse><Guest>")), std::string::npos)
        << "the day's log is GBK";
    EXPECT_EQ(TodaysLog().find("Client.mdb"), std::string::npos)
        << "the police program never opens the record database, so its absence is no news";
}

TEST_F(PoliceProgramTest, OpensAllTheSameWhenThePortIsTaken) {
    // The first program must be listening before the second starts, or the second could take the
    // port.
    Start();
    // A second copy in another folder, configured for the same port.
    TempDir second;
    WriteFile(second.File("Option.ini"),
              "[SysOption]\r\nPolicePortNo=" + std::to_string(port) + "\r\n");
    // Built directly because Start() demands a listening program, which this one cannot become.
    ProgramProcess other(TAVREL_BIN_DIR "/tavrel-interface", second.Path());
    // The failure of the wait is the success: WaitFor gives false when two seconds pass without
    // the program ending.
    EXPECT_FALSE(WaitFor([&] { return !other.Running(); }, std::chrono::seconds(2)))
        << "the program stays up without its server";
    // The empty answer has 33 characters and a NUL, 34 in all. The length is passed because a
    // string made from the bare literal would stop before the NUL.
    EXPECT_EQ(Exchange(port, "x"), std::string("<PoliceResponse></PoliceResponse>\0", 34))
        << "the first program still answers";
    other.Signal(SIGINT);
    EXPECT_NE(other.WaitExit(), -1);
}

TEST_F(PoliceProgramTest, TheReaderLibraryFindsTheLibrariesItShipsInTheProgramFolder) {
    // A reader library that depends on a second library, both installed in
    // the program's folder and carrying no run path of their own.
    std::filesystem::remove(dir.File("libtermb.so"));
    // copy_file throws when its target exists, so the link made by SetUp has to be gone by now.
    std::filesystem::copy_file(TAVREL_TEST_LIB_DIR "/libtermb-raw.so", dir.File("libtermb.so"));
    std::filesystem::copy_file(TAVREL_TEST_LIB_DIR "/libtermb-fields.so",
                               dir.File("libtermb-fields.so"));
    Start();
    // No termb-sim.ini is written in this test: the card comes from the raw library itself.
    EXPECT_EQ(Exchange(port, "<PoliceRequest/>"), WangWuAnswer);
    // Has to be checked before the second library is removed, since the same day's log then
    // receives exactly this message.
    EXPECT_EQ(TodaysLog().find("cannot open shared object file"), std::string::npos);

    // Without the second library the loader says which one is missing.
    std::filesystem::remove(dir.File("libtermb-fields.so"));
    // A process that has loaded a library keeps it after the file is deleted, so only a restart
    // makes the missing one show.
    ASSERT_NE(Stop(), -1);
    Start();
    EXPECT_EQ(Exchange(port, "<PoliceRequest/>"),
              std::string("<PoliceResponse></PoliceResponse>\0", 34));
    EXPECT_NE(TodaysLog().find("libtermb-fields.so: cannot open shared object file"),
              std::string::npos)
        << TodaysLog();
}

TEST_F(PoliceProgramTest, AReaderLibraryThatHangsCrashesOrAbortsCostsOneReadNotTheServer) {
    // Replaces the settings of SetUp, hence the port again. One second keeps the hang case short
    // and is the number expected in its log text.
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=" + std::to_string(port) +
                                          "\r\n[PoliceOption]\r\nReadTimeoutSeconds=1\r\n");
    const std::string card = "[Card]\nName=王五\nIDCode=310101199002020022\n";
    Start();
    struct Case {
        const char* fault;
        std::string logged;
    } cases[] = {
        {"hang", "读卡超时: 读卡库 1 秒内未返回，读卡进程已终止"},
        {"crash", "读卡进程异常退出（信号 SIGSEGV）"},
        {"abort", "读卡进程异常退出（信号 SIGABRT）"},
    };
    for (const Case& c : cases) {
        // The program is not restarted between cases: the fault written here has to take effect at
        // the next read.
        WriteFile(dir.File("termb-sim.ini"),
                  "[Reader]\nFault=" + std::string(c.fault) + "\n" + card);
        EXPECT_EQ(Exchange(port, "<PoliceRequest/>"),
                  std::string("<PoliceResponse></PoliceResponse>\0", 34))
            << c.fault;
        // The log grows over all cases, but each expected text differs, so a match cannot stem
        // from an earlier case.
        EXPECT_NE(TodaysLog().find(c.logged), std::string::npos) << c.fault << "\n" << TodaysLog();
        // The next read starts a new helper and reads the card.
        WriteFile(dir.File("termb-sim.ini"), card);
        EXPECT_NE(Exchange(port, "<PoliceRequest/>").find("<Name>王五</Name>"), std::string::npos)
            << "after " << c.fault;
    }
    EXPECT_TRUE(program->Running());
}

TEST_F(PoliceProgramTest, TheStatusRequestNeverReadsTheCardAndShowsAHangingReader) {
    // Two seconds of hanging leave time to catch the busy state below.
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=" + std::to_string(port) +
                                          "\r\n[PoliceOption]\r\nReadTimeoutSeconds=2\r\n");
    WriteFile(dir.File("termb-sim.ini"), "[Reader]\nFault=hang\n[Card]\nName=王五\n");
    Start();
    auto status = [&] { return Exchange(port, "<TavrelStatus/>"); };
    EXPECT_NE(status().find("<Kind>police</Kind><Device><Configured>1</Configured>"
                            "<State>idle</State>"),
              std::string::npos);
    // Must stand before the first card request, which would put this text into the log.
    EXPECT_EQ(TodaysLog().find("收到消息"), std::string::npos) << "no request reached the reader";

    // Exchange would wait for the answer, and the status has to be asked while the read still
    // hangs. The length 17 is the 16 characters of the request and its NUL.
    TestClient reading(port);
    reading.Send(std::string("<PoliceRequest/>\0", 17));
    std::string busy;
    // The read starts some time after the sending, so the status is polled. The last answer stays
    // in `busy` for the check of the operation that follows.
    ASSERT_TRUE(WaitFor([&] {
        busy = status();
        return busy.find("<State>busy</State>") != std::string::npos;
    })) << busy;
    EXPECT_NE(busy.find("<Operation>读身份证</Operation>"), std::string::npos) << busy;
    // Returns once the timeout has ended the read, so the status asked next shows the finished
    // operation.
    EXPECT_EQ(reading.ReadAll(), std::string("<PoliceResponse></PoliceResponse>\0", 34));
    std::string after = status();
    EXPECT_NE(after.find("<State>failed</State><Operation>读身份证</Operation>"
                         "<Result>未读到卡</Result>"),
              std::string::npos)
        << after;
    // One, although several status requests were answered by now: only the card request counts.
    EXPECT_NE(after.find("<AnsweredToday>1</AnsweredToday>"), std::string::npos) << after;

    // The request client sends the same check.
    std::string command =
        TAVREL_BIN_DIR "/tavrel-request --status --port " + std::to_string(port) + " 2>&1";
    // The pointer closes the pipe with pclose on every way out of the test, a failed assertion
    // included.
    std::unique_ptr<FILE, int (*)(FILE*)> client(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(client);
    std::string printed;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, client.get())) > 0;)
        printed.append(buffer, n);
    EXPECT_EQ(printed.rfind("<TavrelStatus><Version>", 0), 0u) << printed;
    EXPECT_NE(printed.find("<AnsweredToday>1</AnsweredToday>"), std::string::npos) << printed;
}

// As installed: the programs and the reader library in a folder the
// operators may not change, everything the program keeps in a data folder
// that a file beside the program names.
TEST_F(PoliceProgramTest, KeepsItsDataInTheFolderItsInstallationNames) {
    TempDir data;
    // The settings are moved, not doubled, so the port can be found only through the folder named
    // in tavrel-data-folder.
    WriteFile(data.File("Option.ini"), ReadFile(dir.File("Option.ini")));
    std::filesystem::remove(dir.File("Option.ini"));
    WriteFile(dir.File("tavrel-data-folder"), data.Path() + "\n");
    // Stays in the program's folder, beside the reader library, unlike the photo and the log that
    // the run produces.
    WriteFile(dir.File("termb-sim.ini"),
              "[Card]\nName=王五\nSex=女\nNation=汉\n"
              "Birthday=19900202\nAddress=上海市\nIDCode=310101199002020022\n");
    Start();
    EXPECT_EQ(Exchange(port, "<PoliceRequest/>"), WangWuAnswer)
        << "the settings (the port) and the library were found";
    EXPECT_TRUE(FileExists(data.File("zp.bmp"))) << "the library ran in the data folder";
    EXPECT_FALSE(FileExists(dir.File("zp.bmp")));
    std::string log = TDateTime::Now().FormatCompactDate() + ".LOG";
    EXPECT_TRUE(FileExists(data.File(log)));
    EXPECT_FALSE(FileExists(dir.File(log)));
    EXPECT_EQ(Stop(), 0);

    // The admin tool beside the program works on the same data folder.
    std::filesystem::copy_file(TAVREL_BIN_DIR "/tavrel-admin", dir.File("tavrel-admin"));
    // Copied so that the tool, too, stands beside tavrel-data-folder. It is given no folder
    // argument and has to find the data through that file.
    std::string admin = dir.File("tavrel-admin");
    // The shell reports the status of the last command in a pipe, so the 0 speaks for the admin
    // tool and not for echo.
    ASSERT_EQ(std::system(("echo secret | " + admin + " set-password 2>/dev/null").c_str()), 0);
    EXPECT_NE(ReadFile(data.File("Option.ini")).find("Password=$argon2id$"), std::string::npos);
    ASSERT_EQ(std::system((admin + " create-database >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(FileExists(data.File("Client.mdb")));
    EXPECT_FALSE(FileExists(dir.File("Client.mdb")));
}

// The operator logs out: the display server goes away under the window. That
// is a stop like any other, and no failure for the user unit to restart.
TEST_F(PoliceProgramTest, ASessionThatEndsIsAStopLikeAnyOther) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "Xvfb is not installed: no display server to take away";
    // Takes the first display number without a socket: with X90 and X91 present it becomes 92.
    int display = 90;
    while (display < 200 && FileExists("/tmp/.X11-unix/X" + std::to_string(display)))
        ++display;
    std::string name = ":" + std::to_string(display);
    pid_t server = ::fork();
    ASSERT_GE(server, 0);
    // If exec fails, _exit ends the child without running the exit handlers or flushing the
    // buffers it inherited from the test process.
    if (server == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-nolisten", "tcp", nullptr);
        ::_exit(127);
    }
    // The socket shows that the display server is up, and the program started next needs it to
    // open its window.
    ASSERT_TRUE(WaitFor([&] { return FileExists("/tmp/.X11-unix/X" + std::to_string(display)); }));
    ::setenv("DISPLAY", name.c_str(), 1);
    // Start() passes no arguments, and this test needs Qt's X11 platform to have a connection that
    // can break.
    program = std::make_unique<ProgramProcess>(TAVREL_BIN_DIR "/tavrel-interface", dir.Path(), 0,
                                               std::vector<std::string>{"-platform", "xcb"});
    ASSERT_TRUE(program->WaitListening(port));

    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    // No signal was sent to the program: it ends through the loss of its display alone.
    int status = program->WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string log = TodaysLog();
    EXPECT_NE(log.find("图形会话已结束（与显示服务器的连接已断开），接口程序停止"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("接口监听服务器已经停止。"), std::string::npos) << log;
}

TEST_F(PoliceProgramTest, RemovesLogsAndPhotosPastTheirKeepingPeriodAtStart) {
    // The text of SetUp ends inside [SysOption], so LogKeepDays, appended first, still falls into
    // that section.
    WriteFile(dir.File("Option.ini"),
              ReadFile(dir.File("Option.ini")) +
                  "LogKeepDays=30\r\n[PoliceOption]\r\nPhotoKeepDays=30\r\n");
    // This file has just been written, so only the date in its name makes it old. The photo has no
    // date in its name and gets its file times set back instead.
    WriteFile(dir.File("20200101.LOG"), "old");
    WriteFile(dir.File("zp.bmp"), "old face");
    timespec old[2] = {{1577836800, 0}, {1577836800, 0}}; // 2020-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("zp.bmp").c_str(), old, 0), 0);
    Start();
    // Checked without waiting: the old files have to be gone by the time the program listens.
    EXPECT_FALSE(FileExists(dir.File("20200101.LOG")));
    EXPECT_FALSE(FileExists(dir.File("zp.bmp")));
    std::string log = TodaysLog();
    EXPECT_NE(log.find("20200101.LOG（LogKeepDays=30）"), std::string::npos) << log;
    EXPECT_NE(log.find("zp.bmp（PhotoKeepDays=30）"), std::string::npos) << log;
}

namespace {

// Processes running the program `path` (a zombie has no command line and
// does not count).
int Running(const std::string& path) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Processes are the entries with all-digit names: 1234 is looked into, self is passed
        // over.
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string command = ReadFile(entry.path() / "cmdline");
        // Arguments in cmdline each end in a NUL. Including it in the search compares the whole
        // first argument, so a program whose path merely begins with `path` is not counted.
        if (command.rfind(path + std::string(1, '\0'), 0) == 0)
            ++n;
    }
    return n;
}

} // namespace

TEST_F(PoliceProgramTest, TheReaderHelperEndsWithTheProgramEvenOnKill9) {
    WriteFile(dir.File("termb-sim.ini"), "[Card]\nName=王五\nIDCode=310101199002020022\n");
    Start();
    // A finished read makes sure that the helper has been started before it is counted.
    EXPECT_NE(Exchange(port, "<PoliceRequest/>").find("<Name>王五</Name>"), std::string::npos);
    // The path lies in this test's own folder, which keeps helpers of other folders out of the
    // count. At least one must be found, or the zero at the end would prove nothing.
    const std::string helper = dir.File("tavrel-reader-host");
    // The helper, and the keeper of what its library forks (a fork of it).
    ASSERT_GE(Running(helper), 1);
    // SIGKILL cannot be caught, so the program gets no chance to end its helpers.
    program->Signal(SIGKILL);
    EXPECT_NE(program->WaitExit(), -1);
    // Polled, because the helpers may outlive the program for a moment.
    EXPECT_TRUE(WaitFor([&] { return Running(helper) == 0; }));
}
