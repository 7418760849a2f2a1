#pragma once

#include "transport/LogLimiterUnit.h"
#include "transport/ServerDefaultsUnit.h"
#include "transport/request/StatusRequestUnit.h"
#include "transport/web/WebDoorUnit.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrel {

class TClientFilter;
class TMessageHandler;
class TRequest;

// How a request server shares out its work.
struct TServerOptions {
    // What a request asks of the device: the operation's name (for the
    // log), or none when it needs no device. Without it no request needs
    // one.
    std::function<std::optional<std::string>(const TRequest& request)> deviceOperation;
    // A request that waited longer for the device is closed unanswered
    // before its operation starts.
    std::chrono::steady_clock::duration deviceWait = std::chrono::seconds(DefaultDeviceWaitSeconds);
    // Requests waiting for the device at most; more are closed at once.
    std::size_t deviceQueueLimit = DefaultDeviceQueueLimit;
    // A client that ended its sending side counts as gone once its request
    // waited this long for the device; served sooner, it may be a tool that
    // half-closes after its NUL and still reads the answer.
    std::chrono::steady_clock::duration halfCloseGrace = std::chrono::seconds(1);
    // Threads for requests that need no device; 0: one per core, at least 2.
    std::size_t workers = 0;
    // A worker thread without a request ends after this pause; the next
    // request starts another.
    std::chrono::steady_clock::duration idleWorker = std::chrono::seconds(30);
    // A connection that has not sent its whole request this long after it
    // was taken is closed, so that slow or stalled senders cannot hold the
    // connections an honest client needs.
    std::chrono::steady_clock::duration requestRead =
        std::chrono::seconds(DefaultRequestReadSeconds);
    // A client that has not taken its whole answer this long after it was
    // ready is closed: the answer waits for the client on the I/O thread,
    // never on a worker.
    std::chrono::steady_clock::duration sendTimeout =
        std::chrono::seconds(DefaultSendTimeoutSeconds);
    // Whether a request for the device, when the device is free, runs on the
    // I/O thread that read it rather than on the device's worker: no thread
    // is woken and waited for. Should it last longer than `ioHandOver`, a
    // standby thread goes on accepting, reading and sending meanwhile.
    bool deviceOnIoThread = true;
    std::chrono::steady_clock::duration ioHandOver = std::chrono::milliseconds(5);
    // What the kind adds to the answer of the status request; called on a
    // worker, so it must not wait for the device.
    std::function<TKindStatus()> kindStatus;
};

// The TCP server behind every interface kind: one request per connection,
// ended by a NUL, answered by a handler made for that request, then the
// connection is closed. Accepting, reading and sending what a client does not
// take at once run asynchronously on one thread (the I/O thread), so a client
// that sends nothing, or reads nothing, costs a socket, not a thread. A complete request that needs
// the device waits in the device's queue, bounded in length and in time, and runs on the device's
// own worker, one at a time; any other request runs on a small pool and never waits behind the
// device. Threads stay bounded whatever the load.
class TRequestServer {
public:
    using HandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;

    // `log` receives the server's own lines (refused peers, exhausted
    // resources, requests closed unanswered); without one they are dropped.
    explicit TRequestServer(HandlerFactory factory, TLogSink log = {}, TServerOptions options = {});
    // Deactivates without waiting; a worker still busy then is left to
    // finish on its own.
    ~TRequestServer();
    TRequestServer(const TRequestServer&) = delete;
    TRequestServer& operator=(const TRequestServer&) = delete;

    // Listens on every local IPv4 address; port 0 picks a free one. Throws
    // std::runtime_error when the port cannot be bound. With a filter, a
    // connection from an address it does not allow is closed before anything
    // is read, and logged at most once a minute per address.
    void Activate(uint16_t port, std::shared_ptr<const TClientFilter> filter = nullptr);
    // Stops accepting and closes the connections still reading; requests
    // queued but not started are closed unanswered (one log line). Requests
    // already running get `wait` to finish and answer, and answers not yet
    // taken the rest of it; after that their connections are shut (a request
    // still running makes it throw std::runtime_error). The server is
    // inactive all the same.
    void Deactivate(std::chrono::milliseconds wait = std::chrono::seconds(5));

    // The requests and the device as they are now; any thread.
    TStatusSnapshot Status() const;

    // Opens the web door (WebSocket and HTTP) on `port` as well, once
    // active: its requests take the same path as the raw port's and stop
    // with it. Throws std::runtime_error when the port cannot be bound.
    void ActivateWeb(uint16_t port, TWebDoorSetup setup);
    // The web door's port, 0 while it is closed.
    uint16_t WebPort() const;
    // The web door's requests on their way (see TWebDoor::RequestsDue).
    std::size_t WebRequestsDue() const;

    bool Active() const { return active_; }
    // The port actually bound, once active.
    uint16_t Port() const;

private:
    struct State;
    // Shared with the I/O thread, which holds it while it runs, and weakly
    // with the workers.
    std::shared_ptr<State> state_;
    const std::chrono::steady_clock::duration ioHandOver_;
    // May be asked from any thread.
    std::atomic<bool> active_{false};
};

// A factory of handlers of type `Handler` that all share `context`, made
// here once: each kind's handlers read nothing but their context.
template <class Handler, class Context>
TRequestServer::HandlerFactory HandlersSharing(Context context) {
    return [shared = std::make_shared<const Context>(std::move(context))] {
        return std::unique_ptr<TMessageHandler>(std::make_unique<Handler>(shared));
    };
}

} // namespace tavrel
