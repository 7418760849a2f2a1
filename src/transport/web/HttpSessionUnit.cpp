#include "transport/web/HttpSessionUnit.h"

#include "common/StrUtils.h"
#include "transport/request/FramingUnit.h"
#include "transport/request/RequestXmlUnit.h"
#include "transport/web/ExactAllocatorUnit.h"
#include "transport/web/WebExchangeUnit.h"
#include "transport/web/WebSocketSessionUnit.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cerrno>
#include <sys/socket.h>

namespace tavrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;
using std::chrono::steady_clock;

namespace {

constexpr std::string_view HttpDoor = "HTTP";
// An HTTP request's header (a browser's is well under 2 KiB).
constexpr std::uint32_t HeaderLimit = 8192;

std::string_view View(beast::string_view text) {
    return {text.data(), text.size()};
}

// Whether the request text would reach a handler as a document: a request
// closed unanswered that is not one is the page's fault, any other the
// server's.
bool WellFormed(const std::string& body) {
    try {
        TRequest(DecodeRequest(body)).RequireWellFormed();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool XmlContentType(std::string_view type) {
    std::string media = Trim(LowerText(type.substr(0, type.find(';'))));
    if (media != "application/xml" && media != "text/xml")
        return false;
    size_t charset = type.find("charset=");
    if (charset == std::string_view::npos)
        return true;
    std::string name = Trim(LowerText(type.substr(charset + 8)));
    return name == "utf-8" || name == "\"utf-8\"";
}

} // namespace

THttpSession::THttpSession(TWebDoorState& door, TWebSocket socket, TConnectionSlot slot)
    : door_(door), socket_(std::move(socket)), slot_(std::move(slot)) {}

void THttpSession::Start() {
    deadline_ = steady_clock::now() + door_.setup.requestRead;
    Park();
}

void THttpSession::Park() {
    parked_ = true;
    door_.WatchIdle(weak_from_this(), ++parkings_);
    socket_.async_wait(
        TWebSocket::wait_read,
        ExactlyAllocated([self = shared_from_this()](error_code ec) { self->OnReadable(ec); }));
    active_.reset();
}

void THttpSession::OnReadable(error_code ec) {
    if (!parked_)
        return;
    if (ec)
        return Close();
    parked_ = false;
    active_ = std::make_unique<TActive>(std::move(socket_));
    Read();
}

// The door's watch, half the read bound after the session parked: a session
// still parked at its deadline is closed, one before it watched once more.
void THttpSession::Idle(std::uint32_t ticket) {
    if (!parked_ || ticket != parkings_)
        return;
    if (steady_clock::now() < deadline_)
        return door_.WatchIdle(weak_from_this(), ticket);
    if (served_ == 0)
        LogReadTimeout();
    Close();
}

void THttpSession::LogReadTimeout() {
    std::string address = Address();
    door_.log->Write("read-timeout " + address,
                     "请求未在 " + LogWholeSeconds(door_.setup.requestRead) +
                         " 秒内收完，连接已关闭: " + address + "（HTTP）");
}

void THttpSession::Read() {
    active_->parser.emplace();
    active_->parser->header_limit(HeaderLimit);
    active_->parser->body_limit(MaxRequestLength);
    active_->stream.expires_at(deadline_);
    http::async_read(
        active_->stream, active_->buffer, *active_->parser,
        [self = shared_from_this()](error_code ec, std::size_t) { self->OnRequest(ec); });
}

void THttpSession::StopTaking() {
    stopping_ = true;
    if (!exchange_ && !writing_)
        Close();
}

void THttpSession::Close() {
    if (exchange_)
        exchange_->Abandon();
    exchange_.reset();
    due_.reset();
    parked_ = false;
    error_code ignored;
    if (active_)
        active_->stream.close();
    else
        socket_.close(ignored);
}

void THttpSession::OnRequest(error_code ec) {
    if (ec == http::error::body_limit)
        return Respond(http::status::payload_too_large, false);
    // A second Transfer-Encoding, or one beside a Content-Length: the body
    // could be read two ways.
    if (ec == http::error::bad_transfer_encoding || ec == http::error::bad_content_length) {
        door_.LogBodyLengthRefused();
        return Respond(http::status::bad_request, false);
    }
    if (ec == beast::error::timeout && served_ == 0)
        LogReadTimeout();
    if (ec)
        return Close();
    active_->stream.expires_never();
    const TRequestMessage& request = active_->parser->get();
    // Before anything else, the WebSocket handshake included; no origin is
    // told it may read the refusal.
    if (!door_.HeadersPlain(request))
        return Send(NewResponse(http::status::bad_request, nullptr), false);
    if (!door_.HostAllowed(request) || !door_.OriginAllowed(request))
        return Respond(http::status::forbidden, false);
    if (request.target() == "/status" && request.method() == http::verb::get && door_.setup.status)
        return Respond(http::status::ok, true, door_.setup.status(),
                       "application/json; charset=utf-8");
    if (request.target() != "/")
        return Respond(http::status::not_found, false);
    if (websocket::is_upgrade(request))
        return Upgrade();
    if (request.method() == http::verb::options)
        return Preflight(request);
    if (request.method() != http::verb::post)
        return Respond(http::status::method_not_allowed, false);
    if (!XmlContentType(View(request[http::field::content_type])))
        return Respond(http::status::unsupported_media_type, false);
    Dispatch();
}

// The connection, handshake read, goes on as a WebSocket.
void THttpSession::Upgrade() {
    auto session = std::make_shared<TWebSocketSession>(door_, active_->stream.release_socket(),
                                                       std::move(slot_));
    door_.Register(*session);
    session->Accept(active_->parser->get());
}

void THttpSession::Dispatch() {
    exchange_ = door_.NewExchange(HttpDoor);
    if (!exchange_)
        return Respond(http::status::service_unavailable, false);
    due_ = door_.Due();
    exchange_->Start(active_->parser->get().body(),
                     [self = shared_from_this()](std::optional<std::string> answer) {
                         self->exchange_.reset();
                         if (answer)
                             return self->Respond(http::status::ok, true, std::move(*answer));
                         self->Respond(WellFormed(self->active_->parser->get().body())
                                           ? http::status::service_unavailable
                                           : http::status::bad_request,
                                       false);
                     });
    WatchForLeave();
}

// While the request waits, a client that closes or resets is gone, as on
// the raw port; one that sends more is still there.
void THttpSession::WatchForLeave() {
    active_->stream.socket().async_wait(
        tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
            if (ec || !self->exchange_)
                return;
            char byte;
            ssize_t n = ::recv(self->active_->stream.socket().native_handle(), &byte, 1,
                               MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                self->Close();
            else if (n < 0)
                self->WatchForLeave();
        });
}

void THttpSession::Preflight(const TRequestMessage& request) {
    auto response = NewResponse(http::status::no_content, &request);
    if (request.count(http::field::origin) != 0) {
        response->set(http::field::access_control_allow_methods, "POST");
        response->set(http::field::access_control_allow_headers, "Content-Type");
        response->set(http::field::access_control_max_age, "600");
        // Chrome asks before a public page may reach this machine.
        if (beast::iequals(request["Access-Control-Request-Private-Network"], "true"))
            response->set("Access-Control-Allow-Private-Network", "true");
    }
    Send(std::move(response), request.keep_alive());
}

// `request`: null when its header was never read whole.
std::unique_ptr<THttpSession::TResponse> THttpSession::NewResponse(http::status status,
                                                                   const TRequestMessage* request) {
    auto response = std::make_unique<TResponse>(status, 11);
    if (!request)
        return response;
    auto origin = request->find(http::field::origin);
    if (origin != request->end() && door_.setup.origins.Allows(View(origin->value()))) {
        // The origin itself, never a wildcard: it was checked against the
        // list before anything was read or run.
        response->set(http::field::access_control_allow_origin, origin->value());
        response->set(http::field::vary, "Origin");
    }
    return response;
}

void THttpSession::Respond(http::status status, bool keepAlive, std::string body,
                           const char* contentType) {
    const std::optional<http::request_parser<http::string_body>>& parser = active_->parser;
    const TRequestMessage* request = parser && parser->is_header_done() ? &parser->get() : nullptr;
    auto response = NewResponse(status, request);
    if (status == http::status::ok)
        response->set(http::field::content_type, contentType);
    if (status == http::status::method_not_allowed)
        response->set(http::field::allow, "POST, OPTIONS");
    response->body() = std::move(body);
    Send(std::move(response), keepAlive && request && request->keep_alive());
}

void THttpSession::Send(std::unique_ptr<TResponse> response, bool keepAlive) {
    keepAlive = keepAlive && !stopping_;
    response->keep_alive(keepAlive);
    response->prepare_payload();
    active_->response = std::move(response);
    writing_ = true;
    active_->stream.expires_after(door_.setup.sendTimeout);
    http::async_write(active_->stream, *active_->response,
                      [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
                          self->writing_ = false;
                          self->active_->response.reset();
                          self->due_.reset();
                          ++self->served_;
                          TActive& active = *self->active_;
                          if (ec || !keepAlive || self->stopping_) {
                              error_code ignored;
                              active.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                              return self->Linger();
                          }
                          self->deadline_ = steady_clock::now() + self->door_.setup.requestRead;
                          // Bytes of the next request read with this one
                          // are parsed at once.
                          if (active.buffer.size() != 0)
                              return self->Read();
                          self->socket_ = active.stream.release_socket();
                          self->Park();
                      });
}

// After the last answer the door reads until the client ends, for a
// moment, so that a request it sent meanwhile does not turn the close into
// a reset that destroys the answer on its way.
void THttpSession::Linger() {
    active_->stream.expires_after(std::chrono::seconds(2));
    Drain();
}

void THttpSession::Drain() {
    active_->stream.async_read_some(net::buffer(active_->drain),
                                    [self = shared_from_this()](error_code ec, std::size_t) {
                                        if (ec)
                                            return self->Close();
                                        self->Drain();
                                    });
}

std::string THttpSession::Address() {
    error_code ec;
    auto peer =
        active_ ? active_->stream.socket().remote_endpoint(ec) : socket_.remote_endpoint(ec);
    return ec ? std::string() : peer.address().to_string();
}

} // namespace tavrel
