#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tavrel {

// An account a child runs as: its user and its one group.
struct TChildAccount {
    uid_t User = 0;
    gid_t Group = 0;
};

// How to start a child program.
struct TChildOptions {
    // The program's path and its arguments.
    std::string Program;
    std::vector<std::string> Arguments;
    // Descriptors that become the child's standard input, output and error;
    // -1 leaves it this process's. The child inherits no other descriptor.
    int Input = -1;
    int Output = -1;
    int Errors = -1;
    // "NAME=value" entries set in the child's environment over this process's.
    std::vector<std::string> Environment;
    // The child is killed when this process ends, however it ends (kill -9
    // included), and does not start at all when this process is gone.
    bool EndsWithParent = false;
    // The child's address space in bytes (RLIMIT_AS, soft and hard), bounded
    // before it runs; 0 leaves it this process's.
    unsigned long long AddressSpaceLimit = 0;
    // The account the child runs as, for a process of root's that starts
    // code it will not give root's rights: the child takes this user and
    // this group as its only one, keeps no capability, and can gain none
    // (no_new_privs: no set-user-ID program or file capability works for
    // it). Empty: this process's account.
    std::optional<TChildAccount> Account;
    // The child's current folder; empty: this process's.
    std::string WorkingFolder;
};

// How a child ended: waitpid's status.
struct TChildEnd {
    int Status = 0;
    // Its signal when a signal ended it.
    std::optional<int> Signal() const;
    // Its exit code when it exited.
    std::optional<int> ExitCode() const;
};

// One running child program, owned: it is killed and reaped when the object
// goes, so that no child outlives its owner or stays a zombie.
class TChildProcess {
public:
    // Starts the program. A program that cannot be executed, or whose
    // account or current folder cannot be taken, exits with 127.
    // Throws std::system_error ("fork") when no process can be made.
    explicit TChildProcess(const TChildOptions& options);
    // Takes over `pid`, a child of this process that another process
    // started (a helper's sibling in a PID namespace of its own), owned from
    // now on as one started here.
    static TChildProcess Adopt(pid_t pid) { return TChildProcess(pid); }
    ~TChildProcess();
    TChildProcess(TChildProcess&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), end_(other.end_) {}
    TChildProcess& operator=(TChildProcess&&) = delete;
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // How it ended, reaping it, when it has; nothing while it runs.
    std::optional<TChildEnd> Ended();
    // Waits for it to end and reaps it. Nothing when it cannot be waited for.
    std::optional<TChildEnd> Wait();
    // Kills it and reaps it.
    std::optional<TChildEnd> Kill();

private:
    explicit TChildProcess(pid_t pid) : pid_(pid) {}

    pid_t pid_ = -1;
    std::optional<TChildEnd> end_;
};

} // namespace tavrel
