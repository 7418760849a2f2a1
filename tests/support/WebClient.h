#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tavrel::test {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// What a page (or a program) says about itself in a request: its Origin
// (none when empty), the Host it names (127.0.0.1 and the port when empty)
// and the path it asks for.
struct WebCaller {
    std::string origin;
    std::string host;
    std::string target = "/";
};

// A WebSocket to the web door on loopback, through Boost.Beast, blocking,
// every wait bounded.
class WebSocketClient {
public:
    // Connects and shakes hands at "/"; throws boost::system::system_error
    // when the door refuses (HandshakeStatus() then tells how).
    explicit WebSocketClient(uint16_t port, const WebCaller& caller = {});
    // Shakes hands unless it is refused; HandshakeStatus() tells which.
    static std::unique_ptr<WebSocketClient> TryConnect(uint16_t port, const WebCaller& caller,
                                                       unsigned& status);

    void Send(const std::string& text);
    void SendBinary(const std::string& bytes);
    // The next text message; none when the connection ended first (see
    // CloseCode) or after `seconds`.
    std::optional<std::string> Read(int seconds = 20);
    // The code of the server's close frame; 0 when it sent none.
    unsigned CloseCode() const { return closeCode_; }
    // Why the last Read gave nothing (a timeout: the wait ran out).
    boost::system::error_code ReadError() const { return readError_; }
    // Sends a ping; its pong is counted by the reads that follow.
    void Ping();
    int Pongs() const { return pongs_; }
    // Leaves with the close handshake's first half, not waiting for the rest.
    void Close();
    // Leaves by a reset.
    void Reset();

    websocket::stream<boost::beast::tcp_stream>& Stream() { return ws_; }

private:
    WebSocketClient(uint16_t port, const WebCaller& caller, unsigned* status);

    boost::asio::io_context io_;
    websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    unsigned closeCode_ = 0;
    boost::system::error_code readError_;
    int pongs_ = 0;
};

using HttpResponse = http::response<http::string_body>;

// Sends one HTTP request on a connection of its own and reads the answer;
// status 0 when the server closed without one. Every wait is bounded.
HttpResponse
HttpCall(uint16_t port, http::verb method, const std::string& body, const WebCaller& caller = {},
         const std::map<std::string, std::string>& headers = {{"Content-Type", "application/xml"}});
// Sends `bytes` as they are, for requests no client library would make, and
// reads one answer as HttpCall does.
HttpResponse HttpRaw(uint16_t port, const std::string& bytes);
inline HttpResponse HttpPost(uint16_t port, const std::string& body, const WebCaller& caller = {}) {
    return HttpCall(port, http::verb::post, body, caller);
}

} // namespace tavrel::test
