#include "common/ChildProcess.h"
#include "common/FileDescriptor.h"
#include "common/IoUtils.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace tavrel;

namespace {

// A pipe whose write end the child gets as its standard output; the test
// reads the other end.
struct TPipe {
    TFileDescriptor read;
    TFileDescriptor write;
    TPipe() {
        int fds[2];
        // Both ends are close-on-exec, so a started program keeps only the end it is given as its
        // output.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = TFileDescriptor(fds[0]);
        write = TFileDescriptor(fds[1]);
    }
    // Everything the child wrote, up to its end.
    std::string Rest() {
        // While this process holds a write end, the loop below would never see end of file and
        // would block for good.
        write.Close();
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(read.Get(), buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
};

TChildOptions Shell(const std::string& script, int output = -1) {
    TChildOptions options;
    options.Program = "/bin/sh";
    options.Arguments = {"-c", script};
    options.Output = output;
    return options;
}

} // namespace

TEST(ChildProcessTest, ReportsHowTheChildEnded) {
    struct Case {
        const char* name;
        TChildOptions options;
        // Exactly one of the two is set in each row, as a child either exits or is ended by a
        // signal.
        std::optional<int> exitCode;
        std::optional<int> signal;
    };
    // Construction succeeds even though the program cannot run; the failure arrives as exit code
    // 127, which shells also use for a command not found.
    TChildOptions missing;
    missing.Program = "/nonexistent/program";
    const Case cases[] = {
        {"exits with a code", Shell("exit 3"), 3, std::nullopt},
        {"ended by a signal", Shell("kill -SEGV $$"), std::nullopt, SIGSEGV},
        {"a program that cannot run", missing, 127, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TChildProcess child(c.options);
        std::optional<TChildEnd> end = child.Wait();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->ExitCode(), c.exitCode);
        EXPECT_EQ(end->Signal(), c.signal);
        // Reaped once; asked again it says the same.
        EXPECT_EQ(child.Ended()->Status, end->Status);
    }
}

TEST(ChildProcessTest, GetsItsOutputAndEnvironmentButNoOtherDescriptor) {
    TPipe pipe;
    // A descriptor this process would hand down to an ordinary exec.
    TFileDescriptor inheritable(::dup(pipe.read.Get()));
    // The pipe's own ends would not do for this check: they are close-on-exec, a flag that dup
    // does not carry over to the copy.
    ASSERT_TRUE(inheritable);
    std::string fd = std::to_string(inheritable.Get());
    TChildOptions options = Shell("echo \"$TAVREL_CHILD_TEST\" \"$HOME\"; test -e /proc/self/fd/" +
                                      fd + " && echo inherited || echo closed",
                                  pipe.write.Get());
    // HOME is usually set in the parent too, so seeing /elsewhere shows that the given value
    // counts.
    options.Environment = {"TAVREL_CHILD_TEST=given", "HOME=/elsewhere"};
    TChildProcess child(options);
    EXPECT_EQ(pipe.Rest(), "given /elsewhere\nclosed\n");
    EXPECT_EQ(child.Wait()->ExitCode(), 0);
}

TEST(ChildProcessTest, AChildPastItsDeadlineIsKilledAndReaped) {
    TPipe pipe;
    // With exec the shell becomes the sleep, so the pid killed below is the sleeping process
    // itself and no grandchild is left holding the pipe.
    TChildProcess child(Shell("echo started; exec sleep 600", pipe.write.Get()));
    pipe.write.Close();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ASSERT_TRUE(WaitReadable(pipe.read.Get(), deadline));
    char first[8];
    // "started" and its line break are 8 bytes. Taking them all empties the pipe, so the next wait
    // must time out.
    ASSERT_EQ(::read(pipe.read.Get(), first, sizeof first), 8);
    EXPECT_FALSE(child.Ended());
    EXPECT_FALSE(WaitReadable(pipe.read.Get(),
                              std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    pid_t pid = child.Pid();
    std::optional<TChildEnd> end = child.Kill();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Signal(), SIGKILL);
    // Reaped: no zombie is left under its pid.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// The destructor has to kill and also reap: a child that was only killed would remain as a zombie,
// and kill with signal 0 would still succeed on it.
TEST(ChildProcessTest, AChildGoesWithItsOwner) {
    pid_t pid;
    {
        TChildProcess child(Shell("exec sleep 600"));
        pid = child.Pid();
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// What root starts with an account of its choice runs as that account and
// its one group, in the folder given, with no capability it could use or
// regain; the child's own /proc/self/status says so.
TEST(ChildProcessTest, AChildGivenAnAccountKeepsNothingOfRoots) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a child as another account";
    for (bool endsWithParent : {false, true}) {
        SCOPED_TRACE(endsWithParent ? "ends with its parent" : "outlives its parent");
        TPipe out;
        TChildOptions options = Shell("pwd; cat /proc/self/status", out.write.Get());
        options.Account = TChildAccount{65534, 4242};
        options.WorkingFolder = "/usr";
        options.EndsWithParent = endsWithParent;
        TChildProcess child(options);
        std::string status = out.Rest();
        EXPECT_EQ(child.Wait()->ExitCode(), 0);
        for (const char* line :
             {"/usr\n", "\nUid:\t65534\t65534\t65534\t65534\n", "\nGid:\t4242\t4242\t4242\t4242\n",
              "\nGroups:\t4242 \n", "\nCapInh:\t0000000000000000\n",
              "\nCapPrm:\t0000000000000000\n", "\nCapEff:\t0000000000000000\n",
              "\nCapAmb:\t0000000000000000\n", "\nNoNewPrivs:\t1\n"})
            EXPECT_NE(("\n" + status).find(line), std::string::npos) << line << "\n" << status;
    }
    // A folder it cannot enter keeps it from starting at all.
    TChildOptions options = Shell("exit 0");
    options.WorkingFolder = "/nonexistent";
    EXPECT_EQ(TChildProcess(options).Wait()->ExitCode(), 127);
}
