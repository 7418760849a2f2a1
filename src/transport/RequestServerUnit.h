#pragma once

#include "transport/LogLimiterUnit.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavrel {

class TClientFilter;
class TMessageHandler;

// The TCP server behind every interface kind: one request per connection,
// ended by a NUL, answered by a handler made for that connection, then the
// connection is closed. Accepting and reading run asynchronously on one
// thread (the I/O thread), so a client that sends nothing costs a socket, not
// a thread; each complete request is handled by a worker (TWorkerPool).
class TRequestServer {
public:
    using HandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;

    // `log` receives the server's own lines (refused peers, exhausted
    // resources); without one they are dropped.
    explicit TRequestServer(HandlerFactory factory, TLogSink log = {});
    // Deactivates; a worker still busy then is left to finish on its own.
    ~TRequestServer();
    TRequestServer(const TRequestServer&) = delete;
    TRequestServer& operator=(const TRequestServer&) = delete;

    // Listens on every local IPv4 address; port 0 picks a free one. Throws
    // std::runtime_error when the port cannot be bound. With a filter, a
    // connection from an address it does not allow is closed before anything
    // is read, and logged at most once a minute per address.
    void Activate(uint16_t port, std::shared_ptr<const TClientFilter> filter = nullptr);
    // Stops listening, closes every open connection and waits for busy
    // workers. Throws std::runtime_error when one is still busy after `wait`;
    // the server is inactive all the same.
    void Deactivate(std::chrono::milliseconds wait = std::chrono::seconds(5));

    bool Active() const;
    // Workers still running in this process, of every server, also those a
    // server stopped waiting for.
    static int RunningWorkers();
    // The port actually bound, once active.
    uint16_t Port() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tavrel
