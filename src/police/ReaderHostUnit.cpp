#include "police/ReaderHostUnit.h"

#include "common/CrashTraceUnit.h"
#include "police/Termb.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tavrel {
namespace {

// A card read: its operation ('X') and the port.
constexpr size_t RequestSize = 1 + sizeof(int32_t);
// Its result: the two results, then each text's length and buffer.
constexpr size_t TextSize = sizeof(int32_t) + ReaderFieldSize;
constexpr size_t ReadReplySize = 2 * sizeof(int32_t) + ReaderFieldCount * TextSize;

void PutInt(char* at, int32_t value) {
    std::memcpy(at, &value, sizeof value);
}

int32_t GetInt(const char* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Moves exactly `size` bytes through `transfer` (send or receive); false
// when the other side is gone.
template <typename Data, typename Transfer>
bool Whole(int fd, Data* data, size_t size, Transfer transfer) {
    while (size > 0) {
        ssize_t n = transfer(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(int fd, const char* data, size_t size) {
    return Whole(fd, data, size,
                 [](int f, const char* d, size_t n) { return ::send(f, d, n, MSG_NOSIGNAL); });
}

bool ReceiveAll(int fd, char* data, size_t size) {
    return Whole(fd, data, size, [](int f, char* d, size_t n) { return ::recv(f, d, n, 0); });
}

// The kernel ties PR_SET_PDEATHSIG to the thread that forked, not to the
// process: a helper forked by a device worker would be killed when that
// worker ends after its idle pause. So every helper is forked by this one
// thread, which lives as long as the program; the helper then dies with the
// program however it ends, kill -9 included.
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

} // namespace

TReaderHost::TReaderHost(std::string program, std::string library)
    : program_(std::move(program)), library_(std::move(library)) {}

TReaderHost::~TReaderHost() {
    Stop();
}

void TReaderHost::Stop() {
    if (socket_ >= 0)
        ::close(std::exchange(socket_, -1));
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

std::string TReaderHost::Ending() {
    int status = 0;
    pid_t ended;
    do
        ended = ::waitpid(pid_, &status, 0);
    while (ended < 0 && errno == EINTR);
    pid_ = -1;
    if (socket_ >= 0)
        ::close(std::exchange(socket_, -1));
    if (ended > 0 && WIFSIGNALED(status)) {
        const char* name = SignalName(WTERMSIG(status));
        return name ? std::string("信号 ") + name : "信号 " + std::to_string(WTERMSIG(status));
    }
    if (ended > 0 && WIFEXITED(status))
        return "退出码 " + std::to_string(WEXITSTATUS(status));
    return "原因不明";
}

void TReaderHost::Start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw EReaderLost(std::string("无法启动读卡进程: ") + std::strerror(errno));
    pid_t parent = ::getpid();
    const char* program = program_.c_str();
    const char* library = library_.c_str();
    pid_t child = -1;
    int error = 0;
    try {
        child = TForkThread::Instance().Fork([&] {
            // Only what is safe between fork and exec: the helper's standard
            // input and output are its end of the pair, nothing else is
            // inherited, and it dies with the server.
            ::dup2(pair[1], STDIN_FILENO);
            ::dup2(pair[1], STDOUT_FILENO);
            ::syscall(SYS_close_range, 3U, ~0U, 0U);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            ::execl(program, program, library, static_cast<char*>(nullptr));
        });
        error = errno;
    } catch (const std::system_error& e) {
        error = e.code().value();
    }
    if (child < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        throw EReaderLost(std::string("无法启动读卡进程: ") + std::strerror(error));
    }
    ::close(pair[1]);
    socket_ = pair[0];
    pid_ = child;
}

std::string TReaderHost::BeginRead(std::chrono::seconds limit) {
    limit_ = limit;
    deadline_ = std::chrono::steady_clock::now() + limit;
    std::string note;
    if (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return note;
        // It died between reads: say so, and start another.
        pid_ = -1;
        ::close(std::exchange(socket_, -1));
        const char* name = WIFSIGNALED(status) ? SignalName(WTERMSIG(status)) : nullptr;
        note = std::string("读卡进程已异常退出") +
               (name ? std::string("（信号 ") + name + "）" : std::string()) + "，已重新启动";
    }
    Start();
    // The helper's first word: the library loaded, or the loader's message.
    char head[2 * sizeof(int32_t)];
    Receive(head, sizeof head);
    if (GetInt(head) == 1)
        return note;
    std::string message(static_cast<size_t>(std::max(0, GetInt(head + sizeof(int32_t)))), '\0');
    Receive(message.data(), message.size());
    Stop();
    throw std::runtime_error(message);
}

void TReaderHost::Receive(char* data, size_t size) {
    while (size > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        pollfd ready{socket_, POLLIN, 0};
        int n = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            Stop();
            throw EReaderLost("读卡超时: 读卡库 " + std::to_string(limit_.count()) +
                              " 秒内未返回，读卡进程已终止，下次读卡时重新启动");
        }
        ssize_t got = ::recv(socket_, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw EReaderLost("读卡进程异常退出（" + Ending() + "），下次读卡时重新启动");
        data += got;
        size -= static_cast<size_t>(got);
    }
}

TCardRead TReaderHost::Read(int port) {
    if (pid_ <= 0)
        throw EReaderLost("读卡进程未运行");
    std::array<char, RequestSize> request{};
    request[0] = 'X';
    PutInt(request.data() + 1, port);
    if (!SendAll(socket_, request.data(), request.size()))
        throw EReaderLost("读卡进程异常退出（" + Ending() + "），下次读卡时重新启动");
    std::array<char, ReadReplySize> reply{};
    Receive(reply.data(), reply.size());
    TCardRead read;
    read.InitComm = GetInt(reply.data());
    read.ReadContent = GetInt(reply.data() + sizeof(int32_t));
    const char* at = reply.data() + 2 * sizeof(int32_t);
    for (TCardRead::TText& text : read.Texts) {
        text.Length = GetInt(at);
        std::memcpy(text.Buffer.data(), at + sizeof(int32_t), ReaderFieldSize);
        at += TextSize;
    }
    return read;
}

int RunReaderHost(const std::string& library, int socket) {
    std::unique_ptr<TTermb> termb;
    try {
        termb = std::make_unique<TTermb>(library);
    } catch (const std::exception& e) {
        std::string message = e.what();
        char head[2 * sizeof(int32_t)];
        PutInt(head, 0);
        PutInt(head + sizeof(int32_t), static_cast<int32_t>(message.size()));
        SendAll(socket, head, sizeof head);
        SendAll(socket, message.data(), message.size());
        return 2;
    }
    char ready[2 * sizeof(int32_t)] = {};
    PutInt(ready, 1);
    if (!SendAll(socket, ready, sizeof ready))
        return 1;
    std::array<char, RequestSize> request{};
    while (ReceiveAll(socket, request.data(), request.size())) {
        if (request[0] != 'X')
            return 1;
        TCardRead read = termb->Read(GetInt(request.data() + 1));
        std::array<char, ReadReplySize> whole{};
        PutInt(whole.data(), read.InitComm);
        PutInt(whole.data() + sizeof(int32_t), read.ReadContent);
        char* at = whole.data() + 2 * sizeof(int32_t);
        for (const TCardRead::TText& text : read.Texts) {
            PutInt(at, text.Length);
            std::memcpy(at + sizeof(int32_t), text.Buffer.data(), ReaderFieldSize);
            at += TextSize;
        }
        if (!SendAll(socket, whole.data(), whole.size()))
            return 1;
    }
    return 0;
}

} // namespace tavrel
