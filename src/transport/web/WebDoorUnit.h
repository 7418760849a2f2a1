#pragma once

#include "transport/LogLimiterUnit.h"
#include "transport/ServerDefaultsUnit.h"
#include "transport/web/WebOriginUnit.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace tavrel {

class TClientFilter;
class TWebDoorState;

// What the web door needs besides the request server.
struct TWebDoorSetup {
    // The pages that may call; a request without Origin (a program, not a
    // page) is served all the same.
    TOriginList origins;
    // Who may connect, as on the raw port; none: anyone.
    std::shared_ptr<const TClientFilter> filter;
    // An HTTP request or a WebSocket handshake not read whole this long
    // after its connection was taken is closed; an idle WebSocket is pinged
    // and closed when its peer stays silent this long.
    std::chrono::steady_clock::duration requestRead =
        std::chrono::seconds(DefaultRequestReadSeconds);
    // An answer the page has not taken this long after it was ready closes
    // its connection.
    std::chrono::steady_clock::duration sendTimeout =
        std::chrono::seconds(DefaultSendTimeoutSeconds);
    // The health check as JSON, for GET /status: never the device.
    std::function<std::string()> status;
};

// The request server's door for pages in a browser: one port that speaks
// WebSocket at "/" (each text message one request, answered by one text
// message, in order) and HTTP POST at "/" (the body the request, the answer
// the body). HTTP and WebSocket are read and framed by Boost.Beast on a
// Boost.Asio I/O thread of the door's own. A complete request goes through a
// local socket pair into the raw port's path, NUL-framed as a PMS sends it,
// so routing, the device queue, its bounds, the gone-client rule and the
// stop are the raw port's own; a page that leaves while its request waits
// closes its end, and the request is then a gone client's.
class TWebDoor {
public:
    // Hands one request on: `fd` is the server's end of a socket pair whose
    // other end holds the request and its NUL, and takes the answer; `door`
    // names the door for the log.
    using TServe = std::function<void(int fd, std::string_view door)>;

    TWebDoor(TServe serve, std::shared_ptr<TLogLimiter> log, TWebDoorSetup setup);
    // Closes everything without waiting.
    ~TWebDoor();
    TWebDoor(const TWebDoor&) = delete;
    TWebDoor& operator=(const TWebDoor&) = delete;

    // Listens on every local IPv4 address; port 0 picks a free one. Throws
    // std::runtime_error when the port cannot be bound.
    void Activate(uint16_t port);
    uint16_t Port() const { return port_; }
    // Requests on their way: sent into the server and not yet answered to
    // their page, nor dropped with it.
    std::size_t RequestsDue() const;

    // Stops taking connections and requests: connections without a request
    // on its way are closed; answers still due go on.
    void StopTaking();
    // Gives the answers still due until `deadline`, then closes every
    // connection and ends the door's thread.
    void Deactivate(std::chrono::steady_clock::time_point deadline);

private:
    std::shared_ptr<TWebDoorState> state_;
    std::thread thread_;
    uint16_t port_ = 0;
};

} // namespace tavrel
