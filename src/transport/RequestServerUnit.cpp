#include "transport/RequestServerUnit.h"

#include "common/CrashTraceUnit.h"
#include "transport/ClientFilterUnit.h"
#include "transport/ConnectionSetUnit.h"
#include "transport/FramingUnit.h"
#include "transport/MessageHandlerUnit.h"
#include "transport/WorkerPoolUnit.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel {

using asio::ip::tcp;
using std::chrono::steady_clock;

namespace {

// One buffer for all reads of the I/O thread: a connection that has sent
// nothing holds no buffer of its own.
constexpr size_t ReadChunk = 16384;
constexpr auto AcceptPause = std::chrono::milliseconds(100);
// Connections taken in one turn of the I/O thread at most, so that reading
// the requests of those already taken is not put off for long.
constexpr int AcceptBatch = 64;
// How often requests waiting for the device are checked against their limit.
constexpr auto SweepInterval = std::chrono::seconds(1);
// After its response, a connection is drained this long at most, so that
// bytes the client sent after its request do not make the close a reset
// that could destroy the response on its way.
constexpr auto LingerTime = std::chrono::seconds(2);
// How often connections past their response are looked at while there are
// any: each one first a moment after its answer, then again after a pause
// that starts at the tick and doubles up to the longest. Most clients have
// ended by the first look, so a connection costs one look and its close
// rather than a round through the reactor.
constexpr auto ClosingTick = std::chrono::milliseconds(4);
constexpr auto ClosingFirstLook = std::chrono::milliseconds(8);
constexpr auto ClosingLongestPause = std::chrono::milliseconds(256);
// Descriptors kept free for everything else the program opens (the log, the
// database, the window system): running out of them there is far worse than
// a client waiting in the listen queue.
constexpr rlim_t ReservedDescriptors = 64;

std::string Seconds(steady_clock::duration waited) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(waited).count());
    return text;
}

std::string WholeSeconds(steady_clock::duration bound) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count());
}

// The client's address for the log; empty when the socket no longer has one.
std::string PeerAddress(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET)
        return {};
    return asio::ip::address_v4(ntohl(peer.sin_addr.s_addr)).to_string();
}

} // namespace

// A connection its handler keeps for a later answer: it ends (as every
// connection ends after its answer) when the last handle is dropped, and it
// counts as a running request until then.
class TKeptConnection : public TConnection {
public:
    TKeptConnection(std::shared_ptr<void> busy, TRequestTask task,
                    std::weak_ptr<TRequestServer::State> server)
        : busy_(std::move(busy)), task_(std::move(task)), server_(std::move(server)) {}
    ~TKeptConnection() override;
    void Write(std::string_view bytes) override { task_.socket->Write(bytes); }
    void WhenUndelivered(std::function<void()> report) override {
        task_.socket->WhenUndelivered(std::move(report));
    }

private:
    // Declared first, released last: the request runs until its connection
    // has ended.
    std::shared_ptr<void> busy_;
    TRequestTask task_;
    std::weak_ptr<TRequestServer::State> server_;
};

// The connection as a running handler sees it.
class TTaskConnection : public TConnection {
public:
    TTaskConnection(TRequestTask& task, TWorkerPool& pool,
                    std::weak_ptr<TRequestServer::State> server)
        : task_(task), pool_(pool), server_(std::move(server)) {}
    void Write(std::string_view bytes) override {
        if (kept_)
            kept_->Write(bytes);
        else
            task_.socket->Write(bytes);
    }
    void WhenUndelivered(std::function<void()> report) override {
        if (kept_)
            kept_->WhenUndelivered(std::move(report));
        else
            task_.socket->WhenUndelivered(std::move(report));
    }
    std::shared_ptr<TConnection> Keep() override {
        if (!kept_)
            kept_ = std::make_shared<TKeptConnection>(pool_.HoldBusy(), std::move(task_), server_);
        return kept_;
    }

private:
    TRequestTask& task_;
    TWorkerPool& pool_;
    std::weak_ptr<TRequestServer::State> server_;
    std::shared_ptr<TKeptConnection> kept_;
};

// What the server object, its I/O thread, its workers and the handlers
// queued on the I/O thread share. `pool`, `device` and `log` guard
// themselves and `stopping` is atomic; everything else belongs to the I/O
// thread while the server is active, and to the caller of Activate and
// Deactivate while it is not.
struct TRequestServer::State : std::enable_shared_from_this<State> {
    // Declared first so that it is destroyed last: sockets need it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer pause{io};
    asio::steady_timer sweep{io};
    HandlerFactory factory;
    TServerOptions options;
    std::shared_ptr<const TClientFilter> filter;
    std::shared_ptr<TLogLimiter> log;
    std::shared_ptr<TWorkerPool> pool;
    std::shared_ptr<TWorkerPool> device;
    TConnectionSet watched{io};
    // Connections past their response, drained until the client ends. The
    // workers hand them over under `closingLock`; the I/O thread takes them
    // into `closing` on its timer, which runs while there are any.
    struct TClosing {
        std::unique_ptr<TSocket> socket;
        TConnectionSlot slot;
        steady_clock::time_point until;
        steady_clock::time_point next;
        steady_clock::duration pause;
    };
    // Answers the client has not taken yet, sent by the I/O thread as it
    // reads until the send bound. Each counts in `sendingCount` from the
    // moment a worker hands it over, so that a stop can wait for them.
    struct TSending {
        TSending(std::unique_ptr<TSocket> s, TConnectionSlot c, std::shared_ptr<void> n,
                 steady_clock::time_point d)
            : socket(std::move(s)), slot(std::move(c)), deadline(d), counted(std::move(n)) {}
        std::unique_ptr<TSocket> socket;
        TConnectionSlot slot;
        steady_clock::time_point deadline;
        std::optional<asio::posix::stream_descriptor> waiter;
        std::shared_ptr<void> counted;
        // Closes now: the client's end shows at once, an answer not taken is
        // reported, and the wait for room ends with operation_aborted.
        void Drop() {
            if (waiter)
                waiter->release();
            waiter.reset();
            socket.reset();
            slot.Release();
            counted.reset();
        }
        ~TSending() { Drop(); }
    };
    std::vector<std::shared_ptr<TSending>> sending; // the I/O thread's
    std::mutex sendingLock;
    std::condition_variable sendingDone;
    size_t sendingCount = 0; // guarded by sendingLock
    std::mutex closingLock;
    std::vector<TClosing> handedOver; // guarded by closingLock
    bool closingTimerRuns = false;    // guarded by closingLock
    std::vector<TClosing> closing;    // the I/O thread's
    asio::steady_timer closingTimer{io};
    TConnectionCount open = std::make_shared<std::atomic<size_t>>(0);
    size_t openLimit = 0;
    std::array<char, ReadChunk> scratch{};
    std::thread ioThread;
    uint16_t port = 0;
    std::atomic<bool> active{false}; // Active() may be asked from any thread
    std::atomic<bool> stopping{false};
    // Set once the I/O thread has closed everything at a stop: nothing may
    // be handed to it any more.
    std::atomic<bool> closed{false};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;

    enum class TRead { Data, Nothing, Ended };
    enum class TFrame { Complete, Partial, TooLong };

    void StartAccept();
    void AcceptWaiting();
    bool Admit(const asio::ip::address& peer);
    // Reads what has arrived, without waiting, onto the buffer.
    TRead ReadWaiting(int fd, std::string& buffer);
    // Complete: the buffer is cut to the request, without its NUL.
    static TFrame Frame(std::string& buffer, size_t searchFrom);
    void StartWatching();
    // Reads what has arrived; hands a complete request on, watches for the
    // rest of one still on its way.
    void OnReadable(TReadingConnection connection);
    void Dispatch(std::unique_ptr<TSocket> socket, TConnectionSlot slot, std::string request);
    void RunHandler(TRequestTask& task, TWorkerPool& pool);
    void RunDeviceTask(TRequestTask& task);
    void Finish(TRequestTask&& task);
    std::shared_ptr<void> CountSending();
    void StartSending(std::unique_ptr<TSocket> socket, TConnectionSlot slot,
                      std::shared_ptr<void> counted);
    void SendRest(const std::shared_ptr<TSending>& answer);
    void Linger(std::unique_ptr<TSocket> socket, TConnectionSlot slot);
    void CloseOverdue();
    bool WaitSent(steady_clock::time_point deadline);
    void StartClosingTimer();
    void CheckClosing();
    void StartSweep();
    void PauseAccepting();
    void CloseAll();
    void CloseRest();
};

void TRequestServer::State::PauseAccepting() {
    pause.expires_after(AcceptPause);
    pause.async_wait([self = shared_from_this()](std::error_code waitError) {
        if (!waitError && !self->stopping)
            self->StartAccept();
    });
}

void TRequestServer::State::StartAccept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](std::error_code ec) {
        if (self->stopping || ec == asio::error::operation_aborted)
            return;
        if (ec) {
            self->log->Write("accept", "接受连接失败: " + ec.message());
            self->PauseAccepting();
            return;
        }
        self->AcceptWaiting();
    });
}

void TRequestServer::State::AcceptWaiting() {
    // Every connection waiting is taken at once, by hand, and read at once:
    // by the time the I/O thread takes it, a client has mostly sent its
    // request already, and one read spares registering the connection with
    // the set and waiting for it. The rest are watched through the set's
    // own list until their request arrives.
    for (int taken = 0; taken < AcceptBatch; ++taken) {
        if (*open >= openLimit) {
            log->Write("connection-limit",
                       "连接数已达上限 " + std::to_string(openLimit) + "，新连接排队等待");
            PauseAccepting();
            return;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            // Out of descriptors or memory: wait a moment for connections to
            // end, and go on accepting.
            log->Write("accept", "接受连接失败: " + std::system_category().message(error));
            PauseAccepting();
            return;
        }
        auto socket = std::make_unique<TSocket>(fd);
        if (!Admit(asio::ip::address_v4(ntohl(peer.sin_addr.s_addr))))
            continue;
        OnReadable(TReadingConnection{
            std::move(socket), TConnectionSlot(open), {}, false, steady_clock::now()});
    }
    StartAccept();
}

bool TRequestServer::State::Admit(const asio::ip::address& peer) {
    if (!filter || filter->Allows(peer))
        return true;
    std::string address = peer.to_string();
    log->Write("refused " + address, "拒绝连接: " + address + " 不在 AllowedClients 允许的地址中");
    return false;
}

TRequestServer::State::TRead TRequestServer::State::ReadWaiting(int fd, std::string& buffer) {
    for (;;) {
        ssize_t n = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n > 0) {
            buffer.append(scratch.data(), static_cast<size_t>(n));
            return TRead::Data;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TRead::Nothing;
        // The client closed before its NUL (or reset): what it sent is
        // dropped.
        return TRead::Ended;
    }
}

TRequestServer::State::TFrame TRequestServer::State::Frame(std::string& buffer, size_t searchFrom) {
    size_t nul = buffer.find('\0', searchFrom);
    if (nul != std::string::npos && nul <= MaxRequestLength) {
        buffer.resize(nul);
        return TFrame::Complete;
    }
    if (nul != std::string::npos || buffer.size() > MaxRequestLength)
        return TFrame::TooLong; // closed without a response, the handler never called
    return TFrame::Partial;
}

void TRequestServer::State::StartWatching() {
    watched.AsyncWait([self = shared_from_this()](std::error_code ec) {
        if (ec || self->stopping)
            return;
        for (TReadingConnection& connection : self->watched.TakeReady())
            self->OnReadable(std::move(connection));
        self->StartWatching();
    });
}

void TRequestServer::State::OnReadable(TReadingConnection connection) {
    try {
        size_t old = connection.buffer.size();
        switch (ReadWaiting(connection.socket->Fd(), connection.buffer)) {
        case TRead::Ended:
            return;
        case TRead::Nothing:
            watched.Watch(std::move(connection));
            return;
        case TRead::Data:
            break;
        }
        switch (Frame(connection.buffer, old)) {
        case TFrame::Partial:
            watched.Watch(std::move(connection));
            return;
        case TFrame::TooLong:
            return;
        case TFrame::Complete:
            break;
        }
        Dispatch(std::move(connection.socket), std::move(connection.slot),
                 std::move(connection.buffer));
    } catch (const std::exception& e) {
        // Out of memory (or the readiness list full) for this one
        // connection: it is closed unanswered, the others go on.
        log->Write("memory", std::string("连接处理失败: ") + e.what());
    }
}

void TRequestServer::State::Dispatch(std::unique_ptr<TSocket> socket, TConnectionSlot slot,
                                     std::string request) {
    TRequestTask task{std::move(socket),
                      std::move(slot),
                      TRequest(DecodeRequest(request)),
                      {},
                      steady_clock::now()};
    std::optional<std::string> operation;
    if (options.deviceOperation) {
        try {
            operation = options.deviceOperation(task.request);
        } catch (const std::exception&) {
            // Judged by the handler, off this thread.
        }
    }
    if (!operation) {
        if (pool->Submit(std::move(task)) == TWorkerPool::TSubmitted::NoThread)
            log->Write("thread", "无法启动请求线程");
        return;
    }
    task.operation = *operation;
    switch (device->Submit(std::move(task))) {
    case TWorkerPool::TSubmitted::Queued:
        break;
    case TWorkerPool::TSubmitted::Full:
        log->Write("device-queue", "设备队列已满（" + std::to_string(options.deviceQueueLimit) +
                                       " 个请求在等待），新请求未执行即关闭: " + *operation);
        break;
    case TWorkerPool::TSubmitted::NoThread:
        log->Write("thread", "无法启动设备线程");
        break;
    }
}

void TRequestServer::State::RunHandler(TRequestTask& task, TWorkerPool& pool) {
    TCurrentOperation current(task.operation.empty() ? "处理请求" : "处理请求: " + task.operation);
    std::unique_ptr<TMessageHandler> handler = factory();
    TTaskConnection connection(task, pool, weak_from_this());
    handler->HandleRequest(connection, task.request);
}

void TRequestServer::State::RunDeviceTask(TRequestTask& task) {
    steady_clock::duration waited = steady_clock::now() - task.queued;
    if (waited > options.deviceWait) {
        log->Write("请求等待设备超时，未执行即关闭: " + task.operation + "，已等待 " +
                   Seconds(waited) + " 秒");
        return;
    }
    TSocket::TPeer peer = task.socket->PeerState();
    if (peer == TSocket::TPeer::Reset ||
        (peer == TSocket::TPeer::Ended && waited > options.halfCloseGrace)) {
        log->Write("客户端已断开，未执行: " + task.operation + "，已等待 " + Seconds(waited) +
                   " 秒");
        return;
    }
    RunHandler(task, *device);
}

void TRequestServer::State::Finish(TRequestTask&& task) {
    if (task.socket->HasPending()) {
        // The client has not taken the whole answer: the I/O thread sends
        // the rest as it reads, and this worker goes on.
        if (closed)
            return; // closed with the task, the answer reported undelivered
        asio::post(io, [weak = weak_from_this(), socket = std::move(task.socket),
                        slot = std::move(task.slot), counted = CountSending()]() mutable {
            if (auto self = weak.lock())
                self->StartSending(std::move(socket), std::move(slot), std::move(counted));
        });
        return;
    }
    task.socket->EndSending();
    // The client has just been sent its answer and has hardly ended yet:
    // the I/O thread looks at it later rather than this thread now.
    if (stopping)
        return; // closed with the task
    auto now = steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(closingLock);
        if (stopping)
            return;
        handedOver.push_back({std::move(task.socket), std::move(task.slot), now + LingerTime,
                              now + ClosingFirstLook, ClosingTick});
        if (std::exchange(closingTimerRuns, true))
            return;
    }
    asio::post(io, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->StartClosingTimer();
    });
}

std::shared_ptr<void> TRequestServer::State::CountSending() {
    {
        std::lock_guard<std::mutex> guard(sendingLock);
        ++sendingCount;
    }
    return std::shared_ptr<void>(nullptr, [weak = weak_from_this()](void*) {
        if (auto self = weak.lock()) {
            std::lock_guard<std::mutex> guard(self->sendingLock);
            if (--self->sendingCount == 0)
                self->sendingDone.notify_all();
        }
    });
}

bool TRequestServer::State::WaitSent(steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(sendingLock);
    return sendingDone.wait_until(guard, deadline, [&] { return sendingCount == 0; });
}

void TRequestServer::State::StartSending(std::unique_ptr<TSocket> socket, TConnectionSlot slot,
                                         std::shared_ptr<void> counted) {
    if (closed)
        return;
    auto answer = std::make_shared<TSending>(std::move(socket), std::move(slot), std::move(counted),
                                             steady_clock::now() + options.sendTimeout);
    try {
        answer->waiter.emplace(io, answer->socket->Fd());
        sending.push_back(answer);
    } catch (const std::exception& e) {
        log->Write("memory", std::string("连接处理失败: ") + e.what());
        return;
    }
    SendRest(answer);
}

void TRequestServer::State::SendRest(const std::shared_ptr<TSending>& answer) {
    bool done = false;
    try {
        done = answer->socket->Flush();
    } catch (const std::exception&) {
        // The client left: its connection ends here, the answer reported
        // undelivered.
        answer->Drop();
    }
    if (!answer->socket || done) {
        auto socket = std::move(answer->socket);
        TConnectionSlot slot = std::move(answer->slot);
        answer->Drop();
        sending.erase(std::remove(sending.begin(), sending.end(), answer), sending.end());
        if (socket) {
            socket->EndSending();
            if (!stopping)
                Linger(std::move(socket), std::move(slot));
        }
        return;
    }
    answer->waiter->async_wait(asio::posix::descriptor_base::wait_write,
                               [self = shared_from_this(), answer](std::error_code ec) {
                                   if (!ec && answer->socket)
                                       self->SendRest(answer);
                               });
}

void TRequestServer::State::Linger(std::unique_ptr<TSocket> socket, TConnectionSlot slot) {
    auto now = steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(closingLock);
        handedOver.push_back({std::move(socket), std::move(slot), now + LingerTime,
                              now + ClosingFirstLook, ClosingTick});
        if (std::exchange(closingTimerRuns, true))
            return;
    }
    StartClosingTimer();
}

void TRequestServer::State::CloseOverdue() {
    auto now = steady_clock::now();
    watched.CloseTakenBefore(now - options.requestRead, [&](const TReadingConnection& connection) {
        std::string address = PeerAddress(connection.socket->Fd());
        log->Write("read-timeout " + address, "请求未在 " + WholeSeconds(options.requestRead) +
                                                  " 秒内收完，连接已关闭: " + address);
    });
    for (size_t i = 0; i < sending.size();) {
        std::shared_ptr<TSending> answer = sending[i];
        if (answer->deadline > now) {
            ++i;
            continue;
        }
        std::string address = PeerAddress(answer->socket->Fd());
        log->Write("send-timeout " + address, "客户端未在 " + WholeSeconds(options.sendTimeout) +
                                                  " 秒内取走应答，连接已关闭: " + address);
        answer->Drop();
        sending[i] = std::move(sending.back());
        sending.pop_back();
    }
}

void TRequestServer::State::StartClosingTimer() {
    if (stopping)
        return;
    closingTimer.expires_after(ClosingTick);
    closingTimer.async_wait([self = shared_from_this()](std::error_code ec) {
        if (!ec && !self->stopping)
            self->CheckClosing();
    });
}

void TRequestServer::State::CheckClosing() {
    {
        std::lock_guard<std::mutex> guard(closingLock);
        std::move(handedOver.begin(), handedOver.end(), std::back_inserter(closing));
        handedOver.clear();
        if (closing.empty()) {
            closingTimerRuns = false;
            return;
        }
    }
    auto now = steady_clock::now();
    for (size_t i = 0; i < closing.size();) {
        TClosing& c = closing[i];
        if (c.next > now) {
            ++i;
            continue;
        }
        if (now >= c.until || c.socket->PeerState() != TSocket::TPeer::Open) {
            // The client's end (or a reset, or time up): closed here.
            std::swap(c, closing.back());
            closing.pop_back();
            continue;
        }
        c.next = std::min(now + c.pause, c.until);
        c.pause = std::min<steady_clock::duration>(c.pause * 2, ClosingLongestPause);
        ++i;
    }
    StartClosingTimer();
}

void TRequestServer::State::StartSweep() {
    sweep.expires_after(SweepInterval);
    sweep.async_wait([self = shared_from_this()](std::error_code ec) {
        if (ec || self->stopping)
            return;
        self->device->DropExpired(self->options.deviceWait, [&](const TRequestTask& task) {
            self->log->Write("请求等待设备超时，未执行即关闭: " + task.operation + "，已等待 " +
                             Seconds(steady_clock::now() - task.queued) + " 秒");
        });
        self->CloseOverdue();
        self->StartSweep();
    });
}

void TRequestServer::State::CloseAll() {
    stopping = true;
    std::error_code ignored;
    acceptor.close(ignored);
    pause.cancel();
    sweep.cancel();
    closingTimer.cancel();
    watched.CloseAll();
    closing.clear();
    std::lock_guard<std::mutex> guard(closingLock);
    handedOver.clear();
    closingTimerRuns = false;
}

void TRequestServer::State::CloseRest() {
    closed = true;
    for (const std::shared_ptr<TSending>& answer : sending)
        answer->Drop();
    sending.clear();
}

TRequestServer::TRequestServer(HandlerFactory factory, TLogSink log, TServerOptions options)
    : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.factory = std::move(factory);
    s.options = std::move(options);
    s.log = std::make_shared<TLogLimiter>(std::move(log));
    size_t workers = s.options.workers;
    if (workers == 0)
        workers = std::max(2u, std::thread::hardware_concurrency());
    // The workers refer to the state weakly: a worker still busy when the
    // server is gone finds no state and just closes its connection.
    std::weak_ptr<State> weak = state_;
    auto finish = [weak](TRequestTask&& task) {
        if (auto self = weak.lock())
            self->Finish(std::move(task));
    };
    s.pool = std::make_shared<TWorkerPool>(
        [weak](TRequestTask& task) {
            if (auto self = weak.lock())
                self->RunHandler(task, *self->pool);
        },
        finish, workers, SIZE_MAX, s.options.idleWorker);
    s.device = std::make_shared<TWorkerPool>(
        [weak](TRequestTask& task) {
            if (auto self = weak.lock())
                self->RunDeviceTask(task);
        },
        finish, 1, s.options.deviceQueueLimit, s.options.idleWorker);
}

TRequestServer::~TRequestServer() {
    try {
        Deactivate(std::chrono::milliseconds(0));
    } catch (...) {
    }
}

void TRequestServer::Activate(uint16_t port, std::shared_ptr<const TClientFilter> filter) {
    if (state_->active)
        return;
    State& s = *state_;
    s.filter = std::move(filter);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t reserve = std::min(ReservedDescriptors, limit.rlim_cur / 2);
    s.openLimit =
        limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur - reserve);
    try {
        tcp::endpoint endpoint(tcp::v4(), port);
        s.acceptor.open(endpoint.protocol());
        s.acceptor.set_option(tcp::acceptor::reuse_address(true));
        s.acceptor.bind(endpoint);
        s.acceptor.listen(asio::socket_base::max_listen_connections);
        // Connections are taken by hand until none waits.
        s.acceptor.non_blocking(true);
        s.port = s.acceptor.local_endpoint().port();
    } catch (const std::system_error& e) {
        std::error_code ignored;
        s.acceptor.close(ignored);
        throw std::runtime_error("无法在端口 " + std::to_string(port) +
                                 " 上监听: " + e.code().message());
    }
    s.stopping = false;
    s.closed = false;
    s.io.restart();
    s.keepRunning.emplace(s.io.get_executor());
    s.StartAccept();
    s.StartWatching();
    s.StartSweep();
    s.ioThread = std::thread([state = state_] { state->io.run(); });
    s.active = true;
}

void TRequestServer::Deactivate(std::chrono::milliseconds wait) {
    State& s = *state_;
    if (!s.active)
        return;
    s.active = false;
    auto deadline = steady_clock::now() + wait;
    asio::post(s.io, [state = state_] { state->CloseAll(); });

    size_t dropped = s.device->DropQueued() + s.pool->DropQueued();
    if (dropped > 0)
        s.log->Write("接口监听服务器停止: " + std::to_string(dropped) +
                     " 个尚未开始的请求未应答即关闭");
    // Requests already running finish and answer; only those still running
    // at the deadline lose their connection.
    bool done = s.device->WaitIdle(deadline) && s.pool->WaitIdle(deadline);
    if (!done) {
        s.device->ShutdownBusy();
        s.pool->ShutdownBusy();
    }
    // Answers given in time have until the deadline to be taken.
    s.WaitSent(deadline);
    asio::post(s.io, [state = state_] { state->CloseRest(); });
    s.keepRunning.reset();
    s.ioThread.join();
    s.device->Stop();
    s.pool->Stop();
    if (!done)
        throw std::runtime_error("接口监听服务器停止失败: 仍有请求在处理中，等待超时");
}

bool TRequestServer::Active() const {
    return state_->active;
}

int TRequestServer::RunningWorkers() {
    return TWorkerPool::Running();
}

int TRequestServer::WorkerThreads() {
    return TWorkerPool::Threads();
}

TKeptConnection::~TKeptConnection() {
    if (auto server = server_.lock()) {
        try {
            server->Finish(std::move(task_));
        } catch (...) {
        }
    }
}

uint16_t TRequestServer::Port() const {
    return state_->port;
}

} // namespace tavrel
