/*
 * Checks the log entry that a fatal signal leaves behind. The signal really ends the process, so
 * each case forks: the child sets up the trace and dies, and the parent collects its status before
 * reading the log. The status shows that the signal still killed the process after the entry was
 * written, and the text shows which operation was named.
 */
#include "common/CrashTraceUnit.h"

#include "common/Codepage.h"
#include "support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// In a child that is about to die: its last entry goes to `log`.
void TraceInto(const std::string& log) {
    // The descriptor is opened ahead and stays open, because the entry is written to it when the
    // signal arrives.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    InstallCrashTrace();
    SetCrashTraceFile(fd);
}

} // namespace

TEST(CrashTrace, AFatalSignalLeavesOneEntryNamingItAndTheOperationThenKills) {
    struct Case {
        int signal;
        const char* operation; // none: the thread does nothing in particular
        std::string expected;
    } cases[] = {
        {SIGSEGV, "读身份证: CVR_Read_Content",
         "程序因致命信号终止: SIGSEGV，当前操作: 读身份证: CVR_Read_Content\r\n"},
        {SIGABRT, nullptr, "2026-01-02 03:04:05 程序因致命信号终止: SIGABRT，当前操作: 无\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string log = dir.File("crash.LOG");
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            TraceInto(log);
            // A fixed stamp makes the entry predictable; the second row expects it in front of the
            // message.
            SetCrashTraceStamp("2026-01-02 03:04:05");
            if (c.operation) {
                TCurrentOperation current("外层");
                // Operations nest, and the entry must name the inner one. The outer object is
                // still alive when the signal is raised, so it would show if the wrong one were
                // picked.
                TCurrentOperation inner(c.operation);
                ::raise(c.signal);
            }
            ::raise(c.signal);
            _exit(0); // not reached: the signal's default action ends the child
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        std::string written = GbkToUtf8(ReadFile(log));
        EXPECT_NE(written.find(c.expected), std::string::npos) << written;
        EXPECT_EQ(written.find('\n'), written.size() - 1) << "one entry";
    }
}

TEST(CrashTrace, ASignalFromOutsideNamesTheOperationOfAnotherThread) {
    TempDir dir;
    std::string log = dir.File("crash.LOG");
    // The worker writes one byte here once its operation is set. Without that the parent could
    // send the signal before there was anything to name.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        TraceInto(log);
        // A worker busy with the device; the main thread, which the kernel
        // hands the signal to, does nothing in particular.
        std::thread([&] {
            TCurrentOperation current("处理请求: IssueCard");
            (void)!::write(ready[1], "x", 1);
            // The thread must not return: its operation ends with the scope of `current`.
            for (;;)
                ::pause();
        }).detach();
        for (;;)
            ::pause();
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGSEGV);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    std::string written = GbkToUtf8(ReadFile(log));
    EXPECT_NE(written.find("程序因致命信号终止: SIGSEGV，当前操作: 处理请求: IssueCard\r\n"),
              std::string::npos)
        << written;
    ::close(ready[0]);
    ::close(ready[1]);
}
