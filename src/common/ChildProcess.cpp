#include "common/ChildProcess.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tavrel {
namespace {

// The kernel ties PR_SET_PDEATHSIG to the thread that forked, not to the
// process: a child forked by a device worker would be killed when that
// worker ends after its idle pause. So every child that ends with its parent
// is forked by this one thread, which lives as long as the program.
class TForkThread {
public:
    static TForkThread& Instance() {
        // Never destroyed: its thread is still waiting when the program
        // exits.
        static TForkThread* forker = new TForkThread;
        return *forker;
    }

    // Forks on the long-lived thread; the child runs `inChild`, which must
    // only make calls that are safe between fork and exec, and never
    // returns. The child's pid, or -1 with errno set.
    pid_t Fork(const std::function<void()>& inChild) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return job_ == nullptr; });
        TJob job{&inChild};
        job_ = &job;
        changed_.notify_all();
        changed_.wait(guard, [&] { return job.done; });
        errno = job.error;
        return job.pid;
    }

private:
    struct TJob {
        const std::function<void()>* inChild;
        pid_t pid = -1;
        int error = 0;
        bool done = false;
    };

    // Throws std::system_error when the thread cannot be started.
    TForkThread() {
        std::thread([this] { Run(); }).detach();
    }

    void Run() {
        // Started by whichever worker needed it first, it would carry that
        // worker's name for good.
        pthread_setname_np(pthread_self(), "tavrel-fork");
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [&] { return job_ != nullptr && !job_->done; });
            TJob& job = *job_;
            job.pid = ::fork();
            if (job.pid == 0) {
                (*job.inChild)();
                ::_exit(127);
            }
            job.error = errno;
            job.done = true;
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    TJob* job_ = nullptr;
};

// This process's environment with `changes` set over it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const std::string& change : changes)
            replaced = replaced || text.substr(0, text.find('=') + 1) ==
                                       std::string_view(change).substr(0, change.find('=') + 1);
        if (!replaced)
            result.emplace_back(text);
    }
    result.insert(result.end(), changes.begin(), changes.end());
    return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Everything the child needs, made before the fork: between fork and exec
// only async-signal-safe calls are allowed, so the child only reads this.
// Neither copied nor moved: `argv` and `envp` point into it.
struct TChildStart {
    explicit TChildStart(const TChildOptions& options)
        : program(options.Program.c_str()), into{options.Input, options.Output, options.Errors},
          endsWithParent(options.EndsWithParent), addressSpace{options.AddressSpaceLimit,
                                                               options.AddressSpaceLimit},
          account(options.Account),
          folder(options.WorkingFolder.empty() ? nullptr : options.WorkingFolder.c_str()),
          parent(::getpid()) {
        arguments.push_back(options.Program);
        arguments.insert(arguments.end(), options.Arguments.begin(), options.Arguments.end());
        argv = Pointers(arguments);
        if (!options.Environment.empty()) {
            environment = EnvironmentWith(options.Environment);
            envp = Pointers(environment);
        }
    }
    TChildStart(const TChildStart&) = delete;
    TChildStart& operator=(const TChildStart&) = delete;

    std::vector<std::string> arguments;
    std::vector<char*> argv;
    std::vector<std::string> environment;
    // Empty: the child keeps this process's environment.
    std::vector<char*> envp;
    const char* program;
    int into[3];
    bool endsWithParent;
    rlimit addressSpace;
    std::optional<TChildAccount> account;
    // Null: the child stays in this process's current folder.
    const char* folder;
    pid_t parent;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
// False when the account could not be taken on whole.
bool TakeAccount(const TChildAccount& account) {
    // Raw system calls: the C library's own go round every thread it
    // believes the process has, bookkeeping not to be relied on between
    // fork and exec.
    return ::syscall(SYS_setgroups, 1, &account.Group) == 0 &&
           ::syscall(SYS_setresgid, account.Group, account.Group, account.Group) == 0 &&
           ::syscall(SYS_setresuid, account.User, account.User, account.User) == 0 &&
           ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
// Ends the child when its parent ended before the death signal was set.
void EndWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
}

// Runs in the child between fork and exec: async-signal-safe calls only, no
// allocation; never returns.
[[noreturn]] void RunChild(const TChildStart& start) {
    for (int fd = 0; fd < 3; ++fd)
        if (start.into[fd] >= 0)
            ::dup2(start.into[fd], fd);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    // Before the death signal, which a change of account clears.
    if (start.account && !TakeAccount(*start.account))
        ::_exit(127);
    if (start.folder && ::chdir(start.folder) != 0)
        ::_exit(127);
    if (start.endsWithParent)
        EndWithParent(start.parent);
    if (start.addressSpace.rlim_max != 0)
        ::setrlimit(RLIMIT_AS, &start.addressSpace);
    if (start.envp.empty())
        ::execv(start.program, start.argv.data());
    else
        ::execve(start.program, start.argv.data(), start.envp.data());
    ::_exit(127);
}

} // namespace

std::optional<int> TChildEnd::Signal() const {
    return WIFSIGNALED(Status) ? std::optional<int>(WTERMSIG(Status)) : std::nullopt;
}

std::optional<int> TChildEnd::ExitCode() const {
    return WIFEXITED(Status) ? std::optional<int>(WEXITSTATUS(Status)) : std::nullopt;
}

TChildProcess::TChildProcess(const TChildOptions& options) {
    const TChildStart start(options);
    auto inChild = [&start] { RunChild(start); };
    pid_t child;
    if (options.EndsWithParent) {
        child = TForkThread::Instance().Fork(inChild);
    } else {
        child = ::fork();
        if (child == 0)
            inChild();
    }
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    pid_ = child;
}

TChildProcess::~TChildProcess() {
    Kill();
}

std::optional<TChildEnd> TChildProcess::Ended() {
    if (pid_ > 0) {
        TChildEnd end;
        if (::waitpid(pid_, &end.Status, WNOHANG) != pid_)
            return std::nullopt;
        pid_ = -1;
        end_ = end;
    }
    return end_;
}

std::optional<TChildEnd> TChildProcess::Wait() {
    if (pid_ > 0) {
        TChildEnd end;
        pid_t ended;
        do
            ended = ::waitpid(pid_, &end.Status, 0);
        while (ended < 0 && errno == EINTR);
        pid_ = -1;
        if (ended > 0)
            end_ = end;
    }
    return end_;
}

std::optional<TChildEnd> TChildProcess::Kill() {
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
    return Wait();
}

} // namespace tavrel
