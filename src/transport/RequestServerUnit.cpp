#include "transport/RequestServerUnit.h"

#include "transport/ClientFilterUnit.h"
#include "transport/ConnectionSetUnit.h"
#include "transport/FramingUnit.h"
#include "transport/MessageHandlerUnit.h"
#include "transport/WorkerPoolUnit.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <utility>

namespace tavrel {

using asio::ip::tcp;

namespace {

// One buffer for all reads of the I/O thread: a connection that has sent
// nothing holds no buffer of its own.
constexpr size_t ReadChunk = 16384;
constexpr auto AcceptPause = std::chrono::milliseconds(100);
// Descriptors kept free for everything else the program opens (the log, the
// database, the window system): running out of them there is far worse than
// a client waiting in the listen queue.
constexpr rlim_t ReservedDescriptors = 64;

} // namespace

// What the server object, its I/O thread and the handlers queued on it share.
// Everything but `pool` and `log` (which guard themselves) belongs to the I/O
// thread while the server is active, and to the caller of Activate and
// Deactivate while it is not.
struct TRequestServer::State : std::enable_shared_from_this<State> {
    // Declared first so that it is destroyed last: sockets need it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer pause{io};
    std::shared_ptr<const TClientFilter> filter;
    std::shared_ptr<TLogLimiter> log;
    std::shared_ptr<TWorkerPool> pool;
    TConnectionSet reading;
    TConnectionCount open = std::make_shared<std::atomic<size_t>>(0);
    size_t openLimit = 0;
    std::array<char, ReadChunk> scratch{};
    std::thread ioThread;
    uint16_t port = 0;
    bool active = false;
    bool stopping = false;

    void StartAccept();
    bool Admit(tcp::socket& socket);
    void StartRead(std::shared_ptr<TReadingConnection> connection);
    void OnRead(const std::shared_ptr<TReadingConnection>& connection, size_t searchFrom);
    void Dispatch(const std::shared_ptr<TReadingConnection>& connection, std::string request);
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
    if (*open >= openLimit) {
        log->Write("connection-limit",
                   "连接数已达上限 " + std::to_string(openLimit) + "，新连接排队等待");
        PauseAccepting();
        return;
    }
    acceptor.async_accept([self = shared_from_this()](std::error_code ec, tcp::socket socket) {
        if (self->stopping)
            return;
        if (!ec) {
            if (self->Admit(socket)) {
                try {
                    self->StartRead(self->reading.Add(std::move(socket), self->open));
                } catch (const std::exception& e) {
                    // Out of memory for this one connection: it is closed
                    // unanswered, the others go on.
                    self->log->Write("memory", std::string("连接处理失败: ") + e.what());
                }
            }
            self->StartAccept();
            return;
        }
        if (ec == asio::error::operation_aborted)
            return;
        // Out of descriptors or memory: wait a moment for connections to
        // end, and go on accepting.
        self->log->Write("accept", "接受连接失败: " + ec.message());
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
    log->Write("refused " + address, "拒绝连接: " + address + " 不在 AllowedClients 允许的地址中");
    return false;
}

void TRequestServer::State::StartRead(std::shared_ptr<TReadingConnection> connection) {
    connection->socket.async_wait(
        tcp::socket::wait_read, [self = shared_from_this(), connection](std::error_code ec) {
            if (self->stopping)
                return;
            if (ec) {
                self->reading.Remove(connection);
                return;
            }
            try {
                size_t n = connection->socket.read_some(asio::buffer(self->scratch), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    self->StartRead(connection);
                    return;
                }
                if (ec) {
                    // The client closed before its NUL: drop what it sent.
                    self->reading.Remove(connection);
                    return;
                }
                size_t old = connection->buffer.size();
                connection->buffer.append(self->scratch.data(), n);
                self->OnRead(connection, old);
            } catch (const std::exception& e) {
                self->reading.Remove(connection);
                self->log->Write("memory", std::string("连接处理失败: ") + e.what());
            }
        });
}

void TRequestServer::State::OnRead(const std::shared_ptr<TReadingConnection>& connection,
                                   size_t searchFrom) {
    std::string& buffer = connection->buffer;
    size_t nul = buffer.find('\0', searchFrom);
    if (nul != std::string::npos && nul <= MaxRequestLength) {
        buffer.resize(nul);
        Dispatch(connection, std::move(buffer));
        return;
    }
    if (nul != std::string::npos || buffer.size() > MaxRequestLength) {
        // Too long: closed without a response, the handler never called.
        reading.Remove(connection);
        return;
    }
    StartRead(connection);
}

void TRequestServer::State::Dispatch(const std::shared_ptr<TReadingConnection>& connection,
                                     std::string request) {
    reading.Remove(connection);
    std::error_code ec;
    int fd = connection->socket.release(ec);
    if (ec)
        return;
    TRequestTask task{std::make_unique<TSocket>(fd), std::move(connection->slot),
                      std::move(request)};
    if (!pool->Submit(std::move(task)))
        log->Write("thread", "无法启动请求线程");
}

void TRequestServer::State::CloseAll() {
    stopping = true;
    std::error_code ignored;
    acceptor.close(ignored);
    pause.cancel();
    reading.CloseAll();
}

TRequestServer::TRequestServer(HandlerFactory factory, TLogSink log)
    : state_(std::make_shared<State>()) {
    state_->log = std::make_shared<TLogLimiter>(std::move(log));
    state_->pool = std::make_shared<TWorkerPool>(
        [factory = std::move(factory)](TSocket& socket, const std::string& request) {
            std::unique_ptr<TMessageHandler> handler = factory();
            handler->HandleMessage(socket, DecodeRequest(request));
        });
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
        s.port = s.acceptor.local_endpoint().port();
    } catch (const std::system_error& e) {
        std::error_code ignored;
        s.acceptor.close(ignored);
        throw std::runtime_error("无法在端口 " + std::to_string(port) +
                                 " 上监听: " + e.code().message());
    }
    s.stopping = false;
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

    // Workers blocked on their peer give up at once; one inside a device call
    // is waited for.
    s.pool->ShutdownBusy();
    bool done = s.pool->WaitIdle(wait);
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

uint16_t TRequestServer::Port() const {
    return state_->port;
}

} // namespace tavrel
