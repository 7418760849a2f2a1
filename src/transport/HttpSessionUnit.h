/*
 * Holds the state one HTTP connection needs between asynchronous steps: its stream, the bytes read
 * so far, the request being parsed and the response being sent. A session has to be owned by a
 * shared_ptr, through which pending steps and callers of Share can keep it alive. The door is held
 * by plain reference, so it must outlive the session.
 */
#pragma once

// Internal to the web door: included by transport's own units only.

#include "transport/ConnectionSlotUnit.h"
#include "transport/WebDoorStateUnit.h"
#include "transport/WebSessionUnit.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>

namespace tavrel {

class TExchange;

// An HTTP/1.1 connection: POST requests one after another, a preflight, or
// the handshake that turns it into a WebSocket.
class THttpSession final : public TWebSession, public std::enable_shared_from_this<THttpSession> {
public:
    THttpSession(TWebDoorState& door, TWebSocket socket, TConnectionSlot slot);

    // Reads the first request.
    void Start();
    void StopTaking() override;
    void Close() override;
    // Works only once a shared_ptr owns the session; before that, as in the constructor,
    // shared_from_this throws std::bad_weak_ptr.
    std::shared_ptr<TWebSession> Share() override { return shared_from_this(); }

private:
    using TRequestMessage = TWebDoorState::TRequestMessage;
    using TResponse = boost::beast::http::response<boost::beast::http::string_body>;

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

    TWebDoorState& door_;
    TWebStream stream_;
    // Kept across requests, since a read may take in bytes beyond the end of the current message.
    boost::beast::flat_buffer buffer_;
    // Optional because a Beast parser serves a single message: each further request needs a newly
    // built one.
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    // An asynchronous write only refers to its message, so the response must live until the write
    // completes.
    std::unique_ptr<TResponse> response_;
    std::shared_ptr<TExchange> exchange_;
    std::shared_ptr<void> due_;
    TConnectionSlot slot_;
    std::array<char, 512> drain_{};
    std::size_t served_ = 0;
    bool writing_ = false;
    bool stopping_ = false;
};

} // namespace tavrel
