#include "server/RequestServerUnit.h"

#include "server/ClientFilterUnit.h"
#include "server/FramingUnit.h"
#include "server/MessageHandlerUnit.h"
#include "settings/LogFileUnit.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <utility>

namespace tavrel {

using asio::ip::tcp;

namespace {

// One buffer for all reads of the I/O thread: a connection that has sent
// nothing holds no buffer of its own.
constexpr size_t ReadChunk = 16384;
// A worker without a request waits this long for the next one before it ends.
constexpr auto IdleWorkerLifetime = std::chrono::seconds(30);
constexpr auto AcceptPause = std::chrono::milliseconds(100);
constexpr auto RefusalLogInterval = std::chrono::minutes(1);
constexpr size_t RefusalMemory = 4096;
// Descriptors kept free for everything else the program opens (the log, the
// database, the window system): running out of them there is far worse than
// a client waiting in the listen queue.
constexpr rlim_t ReservedDescriptors = 64;

std::atomic<int> runningWorkers{0};

class TSocketConnection : public TConnection {
public:
    explicit TSocketConnection(tcp::socket& socket) : socket_(socket) {}
    void Write(std::string_view bytes) override {
        asio::write(socket_, asio::buffer(bytes.data(), bytes.size()));
    }

private:
    tcp::socket& socket_;
};

} // namespace

// Shared by the server object, its I/O thread and its workers, so that a
// worker still busy when the server is gone keeps what it uses alive.
struct TRequestServer::State : std::enable_shared_from_this<State> {
    // Declared first so that it is destroyed last: sockets need it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer pause{io};
    HandlerFactory factory;
    std::shared_ptr<const TClientFilter> filter;
    std::thread ioThread;
    uint16_t port = 0;
    bool active = false;

    // Open connections, counted from acceptance to close by the slot each
    // holds; accepting waits while the limit is reached.
    std::atomic<size_t> connections{0};
    size_t connectionLimit = 0;
    class TSlot {
    public:
        explicit TSlot(std::atomic<size_t>& count) : count_(&count) { ++*count_; }
        TSlot(TSlot&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
        TSlot& operator=(TSlot&& other) noexcept {
            if (this != &other) {
                Release();
                count_ = std::exchange(other.count_, nullptr);
            }
            return *this;
        }
        ~TSlot() { Release(); }
        void Release() {
            if (count_)
                --*std::exchange(count_, nullptr);
        }

    private:
        std::atomic<size_t>* count_;
    };

    // I/O thread only: connections still reading their request.
    struct Session {
        Session(tcp::socket s, std::atomic<size_t>& count) : socket(std::move(s)), slot(count) {}
        tcp::socket socket;
        TSlot slot;
        std::string buffer;
    };
    std::set<std::shared_ptr<Session>> sessions;
    bool stopping = false;
    bool exhaustionLogged = false;
    bool limitLogged = false;
    bool threadFailureLogged = false;
    bool memoryFailureLogged = false;
    // When each refused address was last logged, so that a flood of
    // connections cannot fill the disk.
    std::map<std::string, std::chrono::steady_clock::time_point> refusalsLogged;

    // A complete request on its way to a worker.
    struct TTask {
        std::unique_ptr<tcp::socket> socket;
        TSlot slot;
        std::string request;
    };

    // Workers, guarded by `lock`. Threads are kept for the next request and
    // a new one is started only when every kept one is busy, so requests
    // still run side by side without a thread start and end for each.
    std::mutex lock;
    std::condition_variable idle;
    std::condition_variable work;
    std::deque<TTask> tasks;
    int waiting = 0;
    bool workersStop = false;
    int busy = 0;
    std::set<int> workerSockets;
    std::array<char, ReadChunk> scratch{}; // I/O thread only

    void StartAccept();
    bool Admit(tcp::socket& socket);
    void DropSession(const std::shared_ptr<Session>& session, const std::exception& e);
    void StartRead(std::shared_ptr<Session> session);
    void OnRead(const std::shared_ptr<Session>& session, size_t received);
    void StartWorker(std::shared_ptr<Session> session, std::string request);
    static void WorkerLoop(std::shared_ptr<State> self);
    void RunTask(TTask& task);
    void PauseAccepting();
    void CloseAll();
};

void TRequestServer::State::PauseAccepting() {
    pause.expires_after(AcceptPause);
    pause.async_wait([self = shared_from_this()](std::error_code waitError) {
        if (!waitError && !self->stopping)
            self->StartAccept();
    });
}

void TRequestServer::State::StartAccept() {
    if (connections >= connectionLimit) {
        if (!limitLogged) {
            limitLogged = true;
            WriteLog("连接数已达上限 " + std::to_string(connectionLimit) + "，新连接排队等待");
        }
        PauseAccepting();
        return;
    }
    acceptor.async_accept([self = shared_from_this()](std::error_code ec, tcp::socket socket) {
        if (self->stopping)
            return;
        if (!ec) {
            if (self->Admit(socket)) {
                try {
                    auto session = std::make_shared<Session>(std::move(socket), self->connections);
                    self->sessions.insert(session);
                    self->StartRead(session);
                } catch (const std::exception& e) {
                    // Out of memory for this one connection: it is closed
                    // unanswered, the others go on.
                    if (!self->memoryFailureLogged) {
                        self->memoryFailureLogged = true;
                        WriteLog(std::string("连接处理失败: ") + e.what());
                    }
                }
            }
            self->StartAccept();
            return;
        }
        if (ec == asio::error::operation_aborted)
            return;
        // Out of descriptors or memory: say so once, wait a moment for
        // connections to end, and go on accepting.
        if (!self->exhaustionLogged) {
            self->exhaustionLogged = true;
            WriteLog("接受连接失败: " + ec.message());
        }
        self->PauseAccepting();
    });
}

bool TRequestServer::State::Admit(tcp::socket& socket) {
    if (!filter)
        return true;
    std::error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (!ec && filter->Allows(peer.address()))
        return true;
    std::string address = ec ? std::string("?") : peer.address().to_string();
    socket.close(ec);
    auto now = std::chrono::steady_clock::now();
    auto known = refusalsLogged.find(address);
    if (known != refusalsLogged.end()) {
        if (now - known->second < RefusalLogInterval)
            return false;
        known->second = now;
    } else {
        if (refusalsLogged.size() >= RefusalMemory) {
            for (auto i = refusalsLogged.begin(); i != refusalsLogged.end();)
                i = now - i->second >= RefusalLogInterval ? refusalsLogged.erase(i) : std::next(i);
        }
        // Too many different addresses within a minute: the rest go unlogged.
        if (refusalsLogged.size() >= RefusalMemory)
            return false;
        refusalsLogged.emplace(address, now);
    }
    WriteLog("拒绝连接: " + address + " 不在 AllowedClients 允许的地址中");
    return false;
}

void TRequestServer::State::DropSession(const std::shared_ptr<Session>& session,
                                        const std::exception& e) {
    sessions.erase(session);
    if (!memoryFailureLogged) {
        memoryFailureLogged = true;
        WriteLog(std::string("连接处理失败: ") + e.what());
    }
}

void TRequestServer::State::StartRead(std::shared_ptr<Session> session) {
    session->socket.async_wait(
        tcp::socket::wait_read, [self = shared_from_this(), session](std::error_code ec) {
            if (self->stopping)
                return;
            if (ec) {
                self->sessions.erase(session);
                return;
            }
            try {
                size_t n = session->socket.read_some(asio::buffer(self->scratch), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    self->StartRead(session);
                    return;
                }
                if (ec) {
                    // The client closed before its NUL: drop what it sent.
                    self->sessions.erase(session);
                    return;
                }
                size_t old = session->buffer.size();
                session->buffer.append(self->scratch.data(), n);
                self->OnRead(session, old);
            } catch (const std::exception& e) {
                self->DropSession(session, e);
            }
        });
}

void TRequestServer::State::OnRead(const std::shared_ptr<Session>& session, size_t searchFrom) {
    std::string& buffer = session->buffer;
    size_t nul = buffer.find('\0', searchFrom);
    if (nul != std::string::npos && nul <= MaxRequestLength) {
        buffer.resize(nul);
        std::string request = std::move(buffer);
        sessions.erase(session);
        StartWorker(session, std::move(request));
        return;
    }
    if (nul != std::string::npos || buffer.size() > MaxRequestLength) {
        // Too long: closed without a response, the handler never called.
        sessions.erase(session);
        return;
    }
    StartRead(session);
}

void TRequestServer::State::StartWorker(std::shared_ptr<Session> session, std::string request) {
    TTask task{std::make_unique<tcp::socket>(std::move(session->socket)), std::move(session->slot),
               std::move(request)};
    // The worker writes its answer with a blocking write.
    std::error_code ignored;
    task.socket->non_blocking(false, ignored);
    int fd = task.socket->native_handle();
    bool start;
    {
        std::lock_guard<std::mutex> guard(lock);
        ++busy;
        ++runningWorkers;
        workerSockets.insert(fd);
        tasks.push_back(std::move(task));
        start = tasks.size() > static_cast<size_t>(waiting);
        if (!start)
            work.notify_one();
    }
    if (!start)
        return;
    try {
        std::thread(WorkerLoop, shared_from_this()).detach();
    } catch (const std::exception& e) {
        // No thread for it: unless a worker took it meanwhile, the
        // connection is closed unanswered; the server goes on.
        std::lock_guard<std::mutex> guard(lock);
        for (auto i = tasks.begin(); i != tasks.end(); ++i) {
            if (i->socket->native_handle() == fd) {
                i->socket->close(ignored);
                tasks.erase(i);
                workerSockets.erase(fd);
                --busy;
                --runningWorkers;
                idle.notify_all();
                break;
            }
        }
        if (!threadFailureLogged) {
            threadFailureLogged = true;
            WriteLog(std::string("无法启动请求线程: ") + e.what());
        }
    }
}

void TRequestServer::State::RunTask(TTask& task) {
    try {
        std::unique_ptr<TMessageHandler> handler = factory();
        TSocketConnection connection(*task.socket);
        handler->HandleMessage(connection, DecodeRequest(task.request));
    } catch (...) {
        // A failed request ends its connection without a response or a log
        // line; other connections go on.
    }
}

void TRequestServer::State::WorkerLoop(std::shared_ptr<State> self) {
    std::unique_lock<std::mutex> guard(self->lock);
    for (;;) {
        if (self->tasks.empty()) {
            if (self->workersStop)
                return;
            ++self->waiting;
            self->work.wait_for(guard, IdleWorkerLifetime,
                                [&] { return !self->tasks.empty() || self->workersStop; });
            --self->waiting;
            if (self->tasks.empty())
                return; // idle long enough, or the server stopped
        }
        TTask task = std::move(self->tasks.front());
        self->tasks.pop_front();
        guard.unlock();
        self->RunTask(task);
        guard.lock();
        self->workerSockets.erase(task.socket->native_handle());
        std::error_code ignored;
        task.socket->close(ignored);
        task.socket.reset();
        task.slot.Release();
        --self->busy;
        --runningWorkers;
        self->idle.notify_all();
    }
}

void TRequestServer::State::CloseAll() {
    stopping = true;
    std::error_code ignored;
    acceptor.close(ignored);
    pause.cancel();
    for (const auto& session : sessions)
        session->socket.close(ignored);
    sessions.clear();
}

TRequestServer::TRequestServer(HandlerFactory factory) : state_(std::make_shared<State>()) {
    state_->factory = std::move(factory);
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
    s.connectionLimit =
        limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur - reserve);
    try {
        tcp::endpoint endpoint(tcp::v4(), port);
        s.acceptor.open(endpoint.protocol());
        s.acceptor.set_option(tcp::acceptor::reuse_address(true));
        s.acceptor.bind(endpoint);
        s.acceptor.listen(asio::socket_base::max_listen_connections);
        s.port = s.acceptor.local_endpoint().port();
    } catch (const std::system_error& e) {
        std::error_code ignored;
        s.acceptor.close(ignored);
        throw std::runtime_error("无法在端口 " + std::to_string(port) +
                                 " 上监听: " + e.code().message());
    }
    s.stopping = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.workersStop = false;
    }
    s.io.restart();
    s.StartAccept();
    s.ioThread = std::thread([state = state_] { state->io.run(); });
    s.active = true;
}

void TRequestServer::Deactivate(std::chrono::milliseconds wait) {
    State& s = *state_;
    if (!s.active)
        return;
    s.active = false;
    asio::post(s.io, [state = state_] { state->CloseAll(); });
    s.ioThread.join();

    std::unique_lock<std::mutex> guard(s.lock);
    // Workers blocked on their peer give up at once; one inside a device call
    // is waited for.
    for (int fd : s.workerSockets)
        ::shutdown(fd, SHUT_RDWR);
    bool done = s.idle.wait_for(guard, wait, [&] { return s.busy == 0; });
    // Idle workers end now; a busy one ends when its request is done.
    s.workersStop = true;
    s.work.notify_all();
    if (!done)
        throw std::runtime_error("接口监听服务器停止失败: 仍有请求在处理中，等待超时");
}

bool TRequestServer::Active() const {
    return state_->active;
}

int TRequestServer::RunningWorkers() {
    return runningWorkers;
}

uint16_t TRequestServer::Port() const {
    return state_->port;
}

} // namespace tavrel
