#include "transport/RequestServerUnit.h"

#include "transport/ClientFilterUnit.h"
#include "transport/device/RouterUnit.h"
#include "transport/raw/AcceptorUnit.h"
#include "transport/raw/ClosingSetUnit.h"
#include "transport/raw/ConnectionSetUnit.h"
#include "transport/raw/IoRunnerUnit.h"
#include "transport/raw/SendingSetUnit.h"

#include <asio.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavrel {

using std::chrono::steady_clock;

namespace {

// How often requests waiting for the device, connections still reading and
// answers not taken are checked against their bounds.
constexpr auto SweepInterval = std::chrono::seconds(1);

} // namespace

// The server's parts, as the Asio server example splits them: the acceptor
// hands each connection to the connection set, which reads its request and
// hands it to the router; the router's workers answer it, and the answer's
// connection goes on to the sending set while the client has not taken it
// all, then to the closing set. The parts' timers and waits run on the I/O
// thread only, which holds this state while it runs, so they refer to one
// another plainly; the workers refer to it weakly.
struct TRequestServer::State {
    State(TLogSink sink, const TServerOptions& options)
        : log(std::make_shared<TLogLimiter>(std::move(sink))),
          sending(io, *log, options.sendTimeout, closing),
          reading(io, *log, options.requestRead,
                  [this, onIoThread = options.deviceOnIoThread](TOpenConnection connection,
                                                                std::string request) {
                      router->Dispatch(std::move(connection), std::move(request),
                                       onIoThread ? runner.get() : nullptr);
                  }) {}

    // The end of a request: the connection's last handle was dropped.
    void Finish(TOpenConnection&& connection);
    void StartSweep();
    // The I/O thread's part of a stop.
    void CloseAll();

    // Declared first so that it is destroyed last: sockets need it.
    asio::io_context io;
    std::shared_ptr<TLogLimiter> log;
    std::shared_ptr<TRouter> router;
    TClosingSet closing{io};
    TSendingSet sending;
    TConnectionSet reading;
    TAcceptor acceptor{io, *log, reading};
    asio::steady_timer sweep{io};
    bool stopping = false; // the I/O thread's
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    // The web door's requests, counted apart from the raw port's: the door
    // bounds its own connections.
    TConnectionCount webOpen = std::make_shared<std::atomic<std::size_t>>(0);
    std::unique_ptr<TWebDoor> web;
    // The I/O thread of the current activation.
    std::shared_ptr<TIoRunner> runner;
};

void TRequestServer::State::Finish(TOpenConnection&& connection) {
    if (connection.socket->HasPending()) {
        sending.HandOver(std::move(connection));
        return;
    }
    connection.socket->EndSending();
    closing.HandOver(std::move(connection));
}

void TRequestServer::State::StartSweep() {
    sweep.expires_after(SweepInterval);
    sweep.async_wait([this](std::error_code ec) {
        if (ec || stopping)
            return;
        router->DropExpired();
        reading.CloseOverdue();
        sending.CloseOverdue();
        StartSweep();
    });
}

void TRequestServer::State::CloseAll() {
    stopping = true;
    acceptor.Close();
    sweep.cancel();
    reading.CloseAll();
    closing.CloseAll();
}

TRequestServer::TRequestServer(HandlerFactory factory, TLogSink log, TServerOptions options)
    : state_(std::make_shared<State>(std::move(log), options)), ioHandOver_(options.ioHandOver) {
    std::weak_ptr<State> weak = state_;
    state_->router =
        TRouter::Create(std::move(factory), options, state_->log, [weak](TOpenConnection&& c) {
            if (auto self = weak.lock())
                self->Finish(std::move(c));
        });
}

TRequestServer::~TRequestServer() {
    try {
        Deactivate(std::chrono::milliseconds(0));
    } catch (...) {
    }
}

void TRequestServer::Activate(uint16_t port, std::shared_ptr<const TClientFilter> filter) {
    if (active_)
        return;
    State& s = *state_;
    s.acceptor.Open(port, std::move(filter));
    s.stopping = false;
    s.closing.Start();
    s.sending.Start();
    s.io.restart();
    s.keepRunning.emplace(s.io.get_executor());
    s.acceptor.Start();
    s.reading.Start();
    s.StartSweep();
    s.runner = TIoRunner::Start(s.io, ioHandOver_, state_);
    active_ = true;
}

void TRequestServer::Deactivate(std::chrono::milliseconds wait) {
    State& s = *state_;
    if (!active_)
        return;
    active_ = false;
    auto deadline = steady_clock::now() + wait;
    if (s.web)
        s.web->StopTaking();
    asio::post(s.io, [state = state_] { state->CloseAll(); });

    size_t dropped = s.router->DropQueued();
    if (dropped > 0)
        s.log->Write("接口监听服务器停止: " + std::to_string(dropped) +
                     " 个尚未开始的请求未应答即关闭");
    // Requests already running finish and answer; only those still running
    // at the deadline lose their connection.
    bool done = s.router->WaitIdle(deadline);
    if (!done)
        s.router->ShutdownBusy();
    // Answers given in time have until the deadline to be taken.
    s.sending.WaitSent(deadline);
    if (s.web) {
        s.web->Deactivate(deadline);
        s.web.reset();
    }
    asio::post(s.io, [state = state_] { state->sending.CloseAll(); });
    s.keepRunning.reset();
    s.runner->Join();
    s.router->Stop();
    if (!done)
        throw std::runtime_error("接口监听服务器停止失败: 仍有请求在处理中，等待超时");
}

TStatusSnapshot TRequestServer::Status() const {
    return state_->router->Status();
}

void TRequestServer::ActivateWeb(uint16_t port, TWebDoorSetup setup) {
    if (!active_ || state_->web)
        return;
    std::weak_ptr<State> weak = state_;
    auto serve = [weak](int fd, std::string_view door) {
        auto socket = std::make_unique<TSocket>(fd);
        auto self = weak.lock();
        if (!self)
            return;
        TOpenConnection connection{std::move(socket), TConnectionSlot(self->webOpen), door};
        // Read at once on the I/O thread, which holds the state while it
        // runs: the request is there already, NUL and all.
        asio::post(self->io, [state = self.get(), connection = std::move(connection)]() mutable {
            if (!state->stopping)
                state->reading.Take(std::move(connection));
        });
    };
    setup.status = [weak] {
        auto self = weak.lock();
        return self ? self->router->StatusJson() : std::string("{}");
    };
    auto web = std::make_unique<TWebDoor>(std::move(serve), state_->log, std::move(setup));
    web->Activate(port);
    state_->web = std::move(web);
}

uint16_t TRequestServer::WebPort() const {
    return state_->web ? state_->web->Port() : 0;
}

std::size_t TRequestServer::WebRequestsDue() const {
    return state_->web ? state_->web->RequestsDue() : 0;
}

uint16_t TRequestServer::Port() const {
    return state_->acceptor.Port();
}

} // namespace tavrel
