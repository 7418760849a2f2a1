#include "common/HelperProcessUnit.h"

#include "common/CrashTraceUnit.h"
#include "common/HelperContainmentUnit.h"
#include "common/Version.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tavrel {
namespace {

// How a helper ends when an allocation failed and nothing caught it: its
// address space is spent (the bound reached), and its memory can no longer
// be trusted.
constexpr int OutOfMemoryExit = 71;

// How long a helper may take to name the process that runs its vendor code:
// no vendor code has run yet.
constexpr auto NamingBound = std::chrono::seconds(10);

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool HelperMemoryCanBeBounded = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
const bool HelperMemoryCanBeBounded = false;
#else
const bool HelperMemoryCanBeBounded = true;
#endif
#else
const bool HelperMemoryCanBeBounded = true;
#endif

THelperProcess::THelperProcess(std::string program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

THelperProcess::~THelperProcess() {
    Stop();
}

void THelperProcess::Start() {
    Stop();
    auto makePair = [](TFileDescriptor& ours, TFileDescriptor& theirs) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::system_error(errno, std::generic_category(), "socketpair");
        ours = TFileDescriptor(pair[0]);
        theirs = TFileDescriptor(pair[1]);
    };
    TFileDescriptor asking, asked, answered, answering;
    makePair(asking, asked);
    makePair(answered, answering);
    TChildOptions options;
    options.Program = program_;
    options.Arguments = arguments_;
    options.Input = asked.Get();
    options.Output = answering.Get();
    options.EndsWithParent = true;
    if (HelperMemoryCanBeBounded && memoryLimitMB_ > 0)
        options.AddressSpaceLimit = static_cast<unsigned long long>(memoryLimitMB_) << 20;
    options.Account = account_;
    options.WorkingFolder = workingFolder_;
    child_.emplace(options);
    toHelper_ = std::move(asking);
    fromHelper_ = std::move(answered);
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(receiveTimeout_.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(receiveTimeout_.count() % 1000 * 1000);
    receiveBounded_ =
        receiveTimeout_.count() > 0 &&
        ::setsockopt(fromHelper_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
    helperCpu_ = -1;
    followCaller_ = true;
    // Only the helper holds its ends now: its end shows as theirs.
    asked.Close();
    answering.Close();
    AdoptWorker();
}

void THelperProcess::AdoptWorker() {
    std::string word;
    switch (ReadBy(fromHelper_.Get(), word, sizeof(int32_t),
                   std::chrono::steady_clock::now() + NamingBound)) {
    case TReadEnd::Complete:
        break;
    case TReadEnd::Ended:
        return; // the next read finds it gone, and Ending says how it ended
    case TReadEnd::TimedOut:
        Stop(); // silent, it is given up: nothing it sends later is taken for an answer
        return;
    }
    int32_t worker;
    std::memcpy(&worker, word.data(), sizeof worker);
    siginfo_t state{};
    // Only a child of this process is taken: no other pid is ever killed.
    if (worker == child_->Pid() || worker <= 0 ||
        ::waitid(P_PID, static_cast<id_t>(worker), &state, WEXITED | WNOHANG | WNOWAIT) != 0)
        return;
    // The program started ends once it has handed over.
    child_->Wait();
    child_.reset();
    child_.emplace(TChildProcess::Adopt(worker));
}

std::optional<TChildEnd> THelperProcess::EndedMeanwhile() {
    if (!child_)
        return std::nullopt;
    std::optional<TChildEnd> end = child_->Ended();
    if (end) {
        child_.reset();
        toHelper_.Close();
        fromHelper_.Close();
    }
    return end;
}

void THelperProcess::Stop() {
    toHelper_.Close();
    fromHelper_.Close();
    child_.reset();
}

namespace {

// How a child ended, in words for the log: its signal or its exit code, or
// the memory it ran out of, bounded by `limitMB` (0: none).
std::string EndingText(const std::optional<TChildEnd>& end, int32_t limitMB) {
    if (end && end->ExitCode() == OutOfMemoryExit)
        return limitMB > 0 && HelperMemoryCanBeBounded
                   ? "超出内存上限 " + std::to_string(limitMB) + " MB"
                   : std::string("内存不足");
    if (end && end->Signal()) {
        const char* name = SignalName(*end->Signal());
        return name ? std::string("信号 ") + name : "信号 " + std::to_string(*end->Signal());
    }
    if (end && end->ExitCode())
        return "退出码 " + std::to_string(*end->ExitCode());
    return "原因不明";
}

} // namespace

std::string THelperProcess::Ending() {
    std::optional<TChildEnd> end = child_ ? child_->Wait() : std::nullopt;
    Stop();
    return EndingText(end, memoryLimitMB_);
}

bool THelperProcess::Send(std::string_view bytes) {
    if (!child_)
        return false;
    RunBesideCaller();
    return SendAll(toHelper_.Get(), bytes);
}

void THelperProcess::RunBesideCaller() {
    // The caller waits while the helper works, and the helper waits while
    // the caller does: they never need two processors at once. On the
    // caller's, each hand-over is a switch there; on another, it is a
    // wake-up of that processor by an interrupt, each way, which under load
    // cost more than the rest of the exchange (most of all on a virtual
    // machine). The processor is asked for without a system call, and the
    // helper moved only when the caller has moved.
    int cpu = ::sched_getcpu();
    if (!followCaller_ || cpu < 0 || cpu >= CPU_SETSIZE || cpu == helperCpu_)
        return;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    // The helper's main thread, which takes the requests; threads a library
    // started before keep their processors.
    if (::sched_setaffinity(child_->Pid(), sizeof only, &only) == 0)
        helperCpu_ = cpu;
    else
        followCaller_ = false; // not allowed here: the scheduler places it
}

TReadEnd THelperProcess::Receive(std::string& into, size_t size,
                                 std::chrono::steady_clock::time_point deadline) {
    if (!child_)
        return TReadEnd::Ended;
    return ReadBy(fromHelper_.Get(), into, size, deadline);
}

TReadEnd THelperProcess::ReceiveAtLeast(std::string& into, size_t size,
                                        std::chrono::steady_clock::time_point deadline) {
    if (!child_)
        return TReadEnd::Ended;
    char buffer[16384];
    while (into.size() < size) {
        // Bounded by the socket, the read itself waits: one system call for
        // an answer, where a poll first would make two.
        if (receiveBounded_ ? std::chrono::steady_clock::now() >= deadline
                            : !WaitReadable(fromHelper_.Get(), deadline))
            return TReadEnd::TimedOut;
        ssize_t n = ::read(fromHelper_.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TReadEnd::TimedOut;
        if (n <= 0)
            return TReadEnd::Ended;
        into.append(buffer, static_cast<size_t>(n));
    }
    return TReadEnd::Complete;
}

int RunHelperMain(int argc, char** argv, const char* name, const char* usage,
                  int (*run)(const std::string& library, int input, int output)) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, ProgramVersion);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 64;
    }
    std::signal(SIGPIPE, SIG_IGN);
    ContainHelper(argv);
    static std::terminate_handler usual = std::set_terminate([] {
        if (std::exception_ptr failed = std::current_exception()) {
            try {
                std::rethrow_exception(failed);
            } catch (const std::bad_alloc&) {
                ::_exit(OutOfMemoryExit);
            } catch (...) {
            }
        }
        usual();
    });
    int input = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (input < 0 || output < 0)
        return 1;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (none >= 0) {
        ::dup2(none, STDIN_FILENO);
        ::close(none);
    }
    return run(argv[1], input, output);
}

} // namespace tavrel
