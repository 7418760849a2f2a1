#pragma once

// Internal to the web door: included by transport's own units only.

#include "transport/ConnectionSlotUnit.h"
#include "transport/web/WebDoorStateUnit.h"
#include "transport/web/WebSessionUnit.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavrel {

class TExchange;

// An HTTP/1.1 connection: POST requests one after another, a preflight, or
// the handshake that turns it into a WebSocket.
//
// Before a request's first byte, the first or one kept alive after an
// answer, the session holds its socket and this record only and waits for
// the socket to become readable, as the raw port does; the stream, its
// buffer and the parser are made when bytes come.
class THttpSession final : public TWebSession, public std::enable_shared_from_this<THttpSession> {
public:
    THttpSession(TWebDoorState& door, TWebSocket socket, TConnectionSlot slot);

    // Reads the first request.
    void Start();
    void StopTaking() override;
    void Close() override;
    std::shared_ptr<TWebSession> Share() override { return shared_from_this(); }
    void Idle(std::uint32_t ticket) override;

private:
    using TRequestMessage = TWebDoorState::TRequestMessage;
    using TResponse = boost::beast::http::response<boost::beast::http::string_body>;

    // Waits for the next request's first byte until `deadline_`.
    void Park();
    void OnReadable(boost::system::error_code ec);
    void Read();
    void OnRequest(boost::system::error_code ec);
    void Upgrade();
    void Dispatch();
    void WatchForLeave();
    void Preflight(const TRequestMessage& request);
    std::unique_ptr<TResponse> NewResponse(boost::beast::http::status status,
                                           const TRequestMessage* request);
    void Respond(boost::beast::http::status status, bool keepAlive, std::string body = {},
                 const char* contentType = "application/xml; charset=utf-8");
    void Send(std::unique_ptr<TResponse> response, bool keepAlive);
    void Linger();
    void Drain();
    std::string Address();
    // The first request was not read whole in time.
    void LogReadTimeout();

    // What the session holds from a request's first byte on.
    struct TActive {
        explicit TActive(TWebSocket socket) : stream(std::move(socket)) {}
        TWebStream stream;
        boost::beast::flat_buffer buffer;
        std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
        std::unique_ptr<TResponse> response;
        std::array<char, 512> drain{};
    };

    TWebDoorState& door_;
    // The socket while the session is parked; the stream's while active.
    TWebSocket socket_;
    std::unique_ptr<TActive> active_;
    std::shared_ptr<TExchange> exchange_;
    std::shared_ptr<void> due_;
    TConnectionSlot slot_;
    // Until when the next request may take to be read whole.
    std::chrono::steady_clock::time_point deadline_;
    std::size_t served_ = 0;
    std::uint32_t parkings_ = 0;
    bool parked_ = false;
    bool writing_ = false;
    bool stopping_ = false;
};

} // namespace tavrel
