#include "support/WebClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <sstream>

namespace tavrel::test {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto Bound = std::chrono::seconds(20);

std::string HostOf(uint16_t port, const WebCaller& caller) {
    return caller.host.empty() ? "127.0.0.1:" + std::to_string(port) : caller.host;
}

tcp::endpoint Loopback(uint16_t port) {
    return tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port);
}

} // namespace

WebSocketClient::WebSocketClient(uint16_t port, const WebCaller& caller)
    : WebSocketClient(port, caller, nullptr) {}

WebSocketClient::WebSocketClient(uint16_t port, const WebCaller& caller, unsigned* status)
    : ws_(io_) {
    beast::get_lowest_layer(ws_).expires_after(Bound);
    beast::get_lowest_layer(ws_).connect(Loopback(port));
    // Set before the handshake, because the decorator edits the upgrade request as it is built. It
    // holds a copy of the origin and so does not depend on the caller's object.
    ws_.set_option(websocket::stream_base::decorator(
        [origin = caller.origin](websocket::request_type& request) {
            if (!origin.empty())
                request.set(http::field::origin, origin);
        }));
    websocket::response_type response;
    error_code ec;
    ws_.handshake(response, HostOf(port, caller), caller.target, ec);
    if (status)
        *status = response.result_int();
    if (ec)
        throw boost::system::system_error(ec);
    beast::get_lowest_layer(ws_).expires_never();
}

std::unique_ptr<WebSocketClient> WebSocketClient::TryConnect(uint16_t port, const WebCaller& caller,
                                                             unsigned& status) {
    status = 0;
    try {
        // Plain new, since make_unique could not reach the private constructor. A failed connect
        // is caught below too; if nothing listens, HttpCall throws in its turn and that error
        // leaves this function.
        return std::unique_ptr<WebSocketClient>(new WebSocketClient(port, caller, &status));
    } catch (const boost::system::system_error&) {
        // Beast keeps a refusal's answer to itself: the same handshake once
        // more as a plain request shows it.
        status = HttpCall(port, http::verb::get, "", caller,
                          {{"Upgrade", "websocket"},
                           {"Connection", "Upgrade"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                           {"Sec-WebSocket-Version", "13"}})
                     .result_int();
        return nullptr;
    }
}

void WebSocketClient::Send(const std::string& text) {
    ws_.text(true);
    beast::get_lowest_layer(ws_).expires_after(Bound);
    ws_.write(net::buffer(text));
}

void WebSocketClient::SendBinary(const std::string& bytes) {
    ws_.binary(true);
    beast::get_lowest_layer(ws_).expires_after(Bound);
    ws_.write(net::buffer(bytes));
}

std::optional<std::string> WebSocketClient::Read(int seconds) {
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(seconds));
    // Beast appends to the buffer, so leftovers would come back in front of the next message.
    buffer_.clear();
    // Asynchronously, so that the deadline holds; the pings that come
    // meanwhile are answered.
    error_code ec;
    ws_.async_read(buffer_, [&ec](error_code result, std::size_t) { ec = result; });
    // An earlier run() that ran out of work leaves the context stopped. Without the restart, run()
    // would return at once with ec still clear, and an empty text would pass for a message.
    io_.restart();
    io_.run();
    readError_ = ec;
    if (ec) {
        closeCode_ = ws_.reason().code;
        return std::nullopt;
    }
    return beast::buffers_to_string(buffer_.data());
}

void WebSocketClient::Ping() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong)
            ++pongs_;
    });
    beast::get_lowest_layer(ws_).expires_after(Bound);
    ws_.ping({});
}

void WebSocketClient::Close() {
    error_code ignored;
    beast::get_lowest_layer(ws_).expires_after(Bound);
    // The close frame alone, without waiting for the server's: a page that
    // is closed by its user does not wait either.
    websocket::close_reason reason(websocket::close_code::going_away);
    ws_.async_close(reason, [](error_code) {});
    io_.run_for(std::chrono::milliseconds(0));
    io_.poll();
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

void WebSocketClient::Reset() {
    error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    // A linger time of 0 makes close() send a reset instead of an orderly end, so it has to be set
    // first.
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

HttpResponse HttpCall(uint16_t port, http::verb method, const std::string& body,
                      const WebCaller& caller, const std::map<std::string, std::string>& headers) {
    http::request<http::string_body> request(method, caller.target, 11);
    request.set(http::field::host, HostOf(port, caller));
    if (!caller.origin.empty())
        request.set(http::field::origin, caller.origin);
    // These come after Host and Origin, so a header of the same name given here replaces the one
    // set above.
    for (const auto& [name, value] : headers)
        request.set(name, value);
    request.body() = body;
    request.prepare_payload();
    std::ostringstream bytes;
    bytes << request;
    return HttpRaw(port, bytes.str());
}

HttpResponse HttpRaw(uint16_t port, const std::string& bytes) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(Bound);
    stream.connect(Loopback(port));
    HttpResponse response;
    error_code ec;
    net::write(stream, net::buffer(bytes), ec);
    // A server may answer and close before it has taken the whole request. Its answer can still be
    // waiting then, so these two errors do not end the call.
    if (ec && ec != net::error::broken_pipe && ec != net::error::connection_reset)
        throw boost::system::system_error(ec);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    http::read(stream, buffer, parser, ec);
    if (ec) {
        // A fresh response says 200, so the status has to be set to 0, also when an answer breaks
        // off midway.
        response.result(0u);
        return response;
    }
    return parser.release();
}

} // namespace tavrel::test
