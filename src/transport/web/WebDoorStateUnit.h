#pragma once

// Internal to the web door: included by transport's own units only.

#include "transport/ConnectionSlotUnit.h"
#include "transport/PendingCountUnit.h"
#include "transport/web/WebDoorUnit.h"
#include "transport/web/WebSessionUnit.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/intrusive/list.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrel {

class TExchange;

// The door's sockets name the door's own I/O context as their executor, not
// a type-erased one: a socket, and each operation waiting on it, is smaller
// so, which counts for connections that sit idle.
using TWebExecutor = boost::asio::io_context::executor_type;
using TWebSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, TWebExecutor>;
using TWebStream = boost::beast::basic_stream<boost::asio::ip::tcp, TWebExecutor>;

// What the web door's connections share, on the door's I/O thread.
class TWebDoorState {
public:
    using TRequestMessage = boost::beast::http::request<boost::beast::http::string_body>;

    TWebDoorState(TWebDoor::TServe serve, std::shared_ptr<TLogLimiter> log, TWebDoorSetup setup);

    std::shared_ptr<void> Due() { return due_.Token(); }
    std::size_t RequestsDue() const { return due_.Count(); }
    bool WaitNoneDue(std::chrono::steady_clock::time_point deadline) {
        return due_.WaitNone(deadline);
    }

    // A new request on its way into the server's path; null (logged) when
    // no socket pair can be made.
    std::shared_ptr<TExchange> NewExchange(std::string_view door);

    // Whether the request may be served; refuses it (logged) when not.
    // The answer to a refusal is the caller's.
    // HeadersPlain: whether its header can be read one way only: Host and
    // Origin once at most, a body either of Content-Length or chunked alone.
    bool HeadersPlain(const TRequestMessage& request) const;
    bool HostAllowed(const TRequestMessage& request) const;
    bool OriginAllowed(const TRequestMessage& request) const;

    // Listens on `port` (0: a free one) and returns the port taken; throws
    // boost::system::system_error when it cannot.
    uint16_t Listen(uint16_t port);
    void Accept();
    // Lists the session until it ends.
    void Register(TWebSession& session);
    // Tells the session, by TWebSession::Idle with `ticket`, once half the
    // read bound has passed from now.
    void WatchIdle(std::weak_ptr<TWebSession> session, std::uint32_t ticket);
    void StopTaking();
    void CloseAll();
    // Logs the refusal of a header whose body length the parser could not
    // tell: a second Transfer-Encoding, one beside a Content-Length, a
    // Content-Length that is no length.
    void LogBodyLengthRefused() const;

    // Declared first so that it is destroyed last: sockets need it.
    boost::asio::io_context io;
    const TWebDoorSetup setup;
    const std::shared_ptr<TLogLimiter> log;
    uint16_t port = 0;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        keepRunning;

private:
    struct TIdleWatch {
        std::chrono::steady_clock::time_point due;
        std::weak_ptr<TWebSession> session;
        std::uint32_t ticket;
    };

    void Take(TWebSocket socket);
    void Pause();
    void ArmIdle();
    // Each session listed, shared while the door calls them one by one.
    std::vector<std::shared_ptr<TWebSession>> Sessions();

    boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, TWebExecutor> acceptor_{io};
    boost::asio::steady_timer pause_{io};
    // One timer for every idle session: their watches fall due in the
    // order they were set, all being the same time away.
    boost::asio::steady_timer idleTimer_{io};
    std::deque<TIdleWatch> idle_;
    bool idleArmed_ = false;
    const TWebDoor::TServe serve_;
    TConnectionCount open_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t openLimit_ = OpenConnectionLimit();
    // The I/O thread's.
    boost::intrusive::list<TWebSession, boost::intrusive::constant_time_size<false>> sessions_;
    bool stopping_ = false;
    // Answers due: from the moment a request goes on its way until its
    // answer went out or was dropped, so that a stop can wait for them.
    TPendingCount due_;
};

} // namespace tavrel
