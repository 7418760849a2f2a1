#include "common/HelperContainmentUnit.h"

#include "common/FileDescriptor.h"
#include "common/IoUtils.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavrel {
namespace {

// In the environment of the process that runs the vendor code, as it runs
// the program anew inside the namespace: it is contained already.
constexpr const char* ContainedMark = "TAVREL_HELPER_CONTAINED";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s: 无法隔离辅助进程: %s: %s\n", program_invocation_short_name, what,
                 std::strerror(errno));
    ::_exit(1);
}

int PidDescriptor(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

// A clone that shares nothing, as fork, but without the C library's care:
// the child may only make system calls until it execs or exits.
pid_t BareClone(unsigned long flags) {
    return static_cast<pid_t>(::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr));
}

// The pid of the process that runs the vendor code, for the parent.
bool Announce(pid_t worker) {
    int32_t word = worker;
    return WriteAll(STDOUT_FILENO,
                    std::string_view(reinterpret_cast<const char*>(&word), sizeof word));
}

bool SendDescriptor(int socket, int fd) {
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

// The descriptor sent on `socket`, or -1 when its other end closed first.
int ReceiveDescriptor(int socket) {
    char byte;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    cmsghdr* header = n == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// The kernel's signal set: 64 signals.
constexpr unsigned long KernelSigsetBytes = 8;

// The keeper: watches the process that runs the vendor code (`worker`, a
// pidfd) and ends when it ends, first killing its own process group with
// `killGroup`; with `reap`, as a namespace's first process, it reaps the
// orphans the kernel hands it meanwhile (it has no children of its own, so
// it takes nobody's exit status), and its end kills whatever is left in the
// namespace. It may be a bare clone: it makes system calls only, directly,
// past any wrapper a sanitizer puts around the C library's.
[[noreturn]] void Keep(int worker, bool reap, bool killGroup) {
    // Holds nothing of the helper's, so that the server sees the helper's
    // sockets end with it.
    if (worker > 0)
        ::syscall(SYS_close_range, 0U, static_cast<unsigned>(worker - 1), 0U);
    ::syscall(SYS_close_range, static_cast<unsigned>(worker + 1), ~0U, 0U);
    ::syscall(SYS_prctl, PR_SET_NAME, "tavrel-keeper", 0UL, 0UL, 0UL);
    // Whatever the vendor code sends it, it stays; SIGCHLD comes as a read.
    sigset_t all;
    ::sigfillset(&all);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, KernelSigsetBytes);
    sigset_t ended;
    ::sigemptyset(&ended);
    ::sigaddset(&ended, SIGCHLD);
    int orphans =
        reap
            ? static_cast<int>(::syscall(SYS_signalfd4, -1, &ended, KernelSigsetBytes, SFD_CLOEXEC))
            : -1;
    for (;;) {
        pollfd watched[] = {{worker, POLLIN, 0}, {orphans, POLLIN, 0}};
        long ready = ::syscall(SYS_ppoll, watched, orphans >= 0 ? 2UL : 1UL, nullptr, nullptr,
                               KernelSigsetBytes);
        if (ready < 0 && errno == EINTR)
            continue;
        // Unable to watch, it ends too: the cautious side.
        if (ready < 0 || watched[0].revents != 0)
            break;
        signalfd_siginfo info;
        if (::syscall(SYS_read, orphans, &info, sizeof info) < 0 && errno != EAGAIN)
            break;
        while (::syscall(SYS_wait4, -1, nullptr, WNOHANG | __WALL, nullptr) > 0) {
        }
    }
    if (killGroup)
        ::syscall(SYS_kill, 0, SIGKILL);
    ::syscall(SYS_exit_group, 0);
    __builtin_unreachable();
}

// Makes the children of this process start in a new PID namespace: as root
// directly, as anyone else inside a user namespace of its own that maps the
// account and its group to themselves, so that files and devices are
// reached as before (supplementary groups keep counting).
bool EnterPidNamespace() {
    if (::unshare(CLONE_NEWPID) == 0)
        return true;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
        return false;
    auto write = [](const char* file, const std::string& text) {
        TFileDescriptor fd(::open(file, O_WRONLY | O_CLOEXEC));
        return fd && WriteAll(fd.Get(), text);
    };
    // Without the maps the account would show as nobody inside, though the
    // kernel would still judge access by the real one.
    write("/proc/self/setgroups", "deny");
    write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
    write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
    return true;
}

// Starts the namespace's first process, the keeper, which waits for the
// pidfd of the process it is to watch on the socket returned here.
TFileDescriptor StartKeeper() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        Fail("socketpair");
    TFileDescriptor toKeeper(pair[0]);
    TFileDescriptor keeperEnd(pair[1]);
    pid_t keeper = ::fork();
    if (keeper == 0) {
        // The keeper never execs: from here on it makes system calls only.
        toKeeper.Close();
        int worker = ReceiveDescriptor(keeperEnd.Get());
        if (worker < 0)
            ::_exit(0);
        Keep(worker, true, false);
    }
    if (keeper < 0)
        Fail("fork");
    return toKeeper;
}

// This program by its own name, so that it is known by it (/proc/self/exe
// would name it "exe").
std::string OwnProgram() {
    char program[4096];
    ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        Fail("/proc/self/exe");
    return std::string(program, static_cast<size_t>(length));
}

// This process's environment with the mark that the program runs contained.
std::vector<std::string> ContainedEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        environment.emplace_back(*entry);
    environment.push_back(std::string(ContainedMark) + "=1");
    return environment;
}

// What the process that runs the vendor code needs up to its exec, all made
// before the clone.
struct TWorkerStart {
    const char* program;
    char** argv;
    char** envp;
    // The pipe on which it waits to be released; it closes the other end.
    int waiting;
    int release;
    int toKeeper;
    int deathSignal;
    // A pidfd of the parent, or -1.
    int parent;
};

// Runs in a bare clone between clone and exec: direct system calls only
// (async-signal-safe, no allocation), until the exec gives it a C library of
// its own; never returns.
[[noreturn]] void RunWorker(const TWorkerStart& start) {
    ::syscall(SYS_close, start.release);
    ::syscall(SYS_close, start.toKeeper);
    if (start.deathSignal != 0)
        ::syscall(SYS_prctl, PR_SET_PDEATHSIG, static_cast<unsigned long>(start.deathSignal), 0UL,
                  0UL, 0UL);
    char byte;
    long n;
    do
        n = ::syscall(SYS_read, start.waiting, &byte, 1UL);
    while (n < 0 && errno == EINTR);
    // The parent may have ended before the death signal was set.
    pollfd ended{start.parent, POLLIN, 0};
    timespec now{};
    if (n == 1 && (start.deathSignal == 0 || start.parent < 0 ||
                   ::syscall(SYS_ppoll, &ended, 1UL, &now, nullptr, KernelSigsetBytes) == 0))
        ::syscall(SYS_execve, start.program, start.argv, start.envp);
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// Gives the new process `worker` to the keeper and its pid to the parent,
// then releases it and ends.
[[noreturn]] void HandOver(pid_t worker, const TFileDescriptor& toKeeper,
                           const TFileDescriptor& release) {
    // The keeper watches the new process before it runs anything; from its
    // pid on, the parent owns it, whatever happens here.
    TFileDescriptor watched(PidDescriptor(worker));
    bool kept = watched && SendDescriptor(toKeeper.Get(), watched.Get());
    bool announced = Announce(worker);
    // Not released, it ends at once.
    bool released = kept && announced && WriteAll(release.Get(), "1");
    ::_exit(released ? 0 : 1);
}

// After EnterPidNamespace: starts the keeper as the namespace's first process
// and the process that runs the vendor code as the second, a child of this
// process's parent (which gets its pid), and ends. `deathSignal` is this
// process's, which the new one takes over; `parent` is a pidfd of the parent.
[[noreturn]] void StartInNamespace(char** argv, int deathSignal, int parent) {
    TFileDescriptor toKeeper = StartKeeper();
    std::string program = OwnProgram();
    std::vector<std::string> environment = ContainedEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0)
        Fail("pipe");
    TFileDescriptor waiting(go[0]);
    TFileDescriptor release(go[1]);
    const TWorkerStart start{program.c_str(), argv,           envp.data(), waiting.Get(),
                             release.Get(),   toKeeper.Get(), deathSignal, parent};
    pid_t worker = BareClone(CLONE_PARENT);
    if (worker == 0)
        RunWorker(start);
    if (worker < 0)
        Fail("clone");
    waiting.Close();
    HandOver(worker, toKeeper, release);
}

} // namespace

void ContainHelper(char** argv) {
    if (const char* mark = std::getenv(ContainedMark); mark && std::strcmp(mark, "1") == 0) {
        ::unsetenv(ContainedMark);
        return;
    }
    int deathSignal = 0;
    ::prctl(PR_GET_PDEATHSIG, &deathSignal);
    TFileDescriptor parent(PidDescriptor(::getppid()));
    if (EnterPidNamespace())
        StartInNamespace(argv, deathSignal, parent.Get());

    // No namespace here: the process group, killed whole by a keeper that
    // outlives the helper for that moment. Apart from a terminal's foreground
    // group, the helper may still write to it.
    std::signal(SIGTTOU, SIG_IGN);
    if (::setpgid(0, 0) == 0 || ::getpgrp() == ::getpid()) {
        TFileDescriptor self(PidDescriptor(::getpid()));
        // It signals nothing when it ends, so that the vendor code's wait()
        // for its own children never sees it.
        if (self && BareClone(0) == 0)
            Keep(self.Get(), false, true);
    }
    Announce(::getpid());
}

} // namespace tavrel
