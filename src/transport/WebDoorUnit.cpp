#include "transport/WebDoorUnit.h"

#include "common/StrUtils.h"
#include "transport/ClientFilterUnit.h"
#include "transport/ConnectionSlotUnit.h"
#include "transport/FramingUnit.h"
#include "transport/PendingCountUnit.h"
#include "transport/RequestXmlUnit.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <deque>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <vector>

namespace tavrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;
using std::chrono::steady_clock;

namespace {

std::string_view View(beast::string_view text) {
    return {text.data(), text.size()};
}

constexpr std::string_view WebSocketDoor = "WebSocket";
constexpr std::string_view HttpDoor = "HTTP";
// An HTTP request's header (a browser's is well under 2 KiB).
constexpr std::uint32_t HeaderLimit = 8192;
// Requests of one WebSocket on their way at once; beyond them the door reads
// no further message until an answer went out.
constexpr std::size_t InFlightLimit = 8;
constexpr auto AcceptPause = std::chrono::milliseconds(100);
constexpr std::size_t WriteBufferBytes = 512;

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
    std::string lower(type.substr(0, type.find(';')));
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    lower = Trim(lower);
    if (lower != "application/xml" && lower != "text/xml")
        return false;
    size_t charset = type.find("charset=");
    if (charset == std::string_view::npos)
        return true;
    std::string name(type.substr(charset + 8));
    for (char& ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    name = Trim(name);
    return name == "utf-8" || name == "\"utf-8\"";
}

} // namespace

// One request on its way through the raw port's path: the door's end of the
// socket pair. It writes the request with its NUL and reads until the
// server ends the pair; an answer is whatever came, without its NUL, and
// nothing (or a cut-off answer) means closed unanswered.
class TExchange : public std::enable_shared_from_this<TExchange> {
public:
    using TDone = std::function<void(std::optional<std::string> answer)>;

    explicit TExchange(net::io_context& io) : socket_(io) {}

    // The server's end. Throws std::system_error when no pair can be made.
    int Open() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::system_error(errno, std::generic_category(), "socketpair");
        socket_.assign(net::local::stream_protocol(), fds[0]);
        return fds[1];
    }

    void Start(std::string request, TDone done) {
        request_ = std::move(request);
        request_.push_back('\0');
        done_ = std::move(done);
        net::async_write(socket_, net::buffer(request_),
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             self->request_ = {};
                             if (ec)
                                 return self->Finish(ec);
                             net::async_read(
                                 self->socket_, net::dynamic_buffer(self->answer_),
                                 [self](error_code ec, std::size_t) { self->Finish(ec); });
                         });
    }

    // The page is gone: its end closes, so that a request still waiting
    // for the device is a gone client's, and nobody is told of the answer.
    void Abandon() {
        done_ = nullptr;
        error_code ignored;
        socket_.close(ignored);
    }

private:
    void Finish(error_code ec) {
        if (!done_)
            return;
        TDone done = std::exchange(done_, nullptr);
        error_code ignored;
        socket_.close(ignored);
        std::optional<std::string> answer;
        if (ec == net::error::eof && !answer_.empty() && answer_.back() == '\0') {
            answer_.pop_back();
            answer = std::move(answer_);
        }
        done(std::move(answer));
    }

    net::local::stream_protocol::socket socket_;
    std::string request_;
    std::string answer_;
    TDone done_;
};

// A connection of the door, from acceptance to close.
class TWebSession {
public:
    virtual ~TWebSession() = default;
    // The door stops taking requests: a connection without one on its way
    // closes now, any other once its answers went out.
    virtual void StopTaking() = 0;
    // Closes at once, answers not sent dropped.
    virtual void Close() = 0;
};

struct TWebDoor::State {
    State(TServe s, std::shared_ptr<TLogLimiter> l, TWebDoorSetup d)
        : serve(std::move(s)), log(std::move(l)), setup(std::move(d)) {}

    std::shared_ptr<void> Due() { return due.Token(); }

    // A new request on its way into the server's path; null (logged) when
    // no socket pair can be made.
    std::shared_ptr<TExchange> NewExchange(std::string_view door) {
        auto exchange = std::make_shared<TExchange>(io);
        try {
            serve(exchange->Open(), door);
        } catch (const std::exception& e) {
            log->Write("memory", std::string("连接处理失败: ") + e.what());
            return nullptr;
        }
        return exchange;
    }

    // Whether the request may be served; refuses it (logged) when not.
    // The answer to a refusal is the caller's.
    bool HostAllowed(const http::request<http::string_body>& request) const {
        std::string host(request[http::field::host]);
        if (NamesThisMachine(host))
            return true;
        log->Write("host " + host, "拒绝网页请求: Host " + host + " 不是本机的名称或地址（端口 " +
                                       std::to_string(port) + "）");
        return false;
    }
    bool OriginAllowed(const http::request<http::string_body>& request) const {
        auto origin = request.find(http::field::origin);
        if (origin == request.end() || setup.origins.Allows(View(origin->value())))
            return true;
        std::string name(origin->value());
        log->Write("origin " + name, "拒绝网页请求: 来源 " + name +
                                         " 不在 AllowedOrigins 允许的来源中（端口 " +
                                         std::to_string(port) + "）");
        return false;
    }

    void Accept();
    void Take(tcp::socket socket);
    void Pause();
    void Register(const std::shared_ptr<TWebSession>& session);
    void StopTaking();
    void CloseAll();

    // Declared first so that it is destroyed last: sockets need it.
    net::io_context io;
    tcp::acceptor acceptor{io};
    net::steady_timer pause{io};
    const TServe serve;
    const std::shared_ptr<TLogLimiter> log;
    const TWebDoorSetup setup;
    uint16_t port = 0;
    TConnectionCount open = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t openLimit = OpenConnectionLimit();
    // The I/O thread's; pruned of ended sessions as it grows.
    std::vector<std::weak_ptr<TWebSession>> sessions;
    bool stopping = false;
    // Answers due: from the moment a request goes on its way until its
    // answer went out or was dropped, so that a stop can wait for them.
    TPendingCount due;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
};

namespace {

using TRequestMessage = http::request<http::string_body>;

// A WebSocket: each text message one request, the answers sent in the
// order of the requests.
class TWebSocketSession final : public TWebSession,
                                public std::enable_shared_from_this<TWebSocketSession> {
public:
    TWebSocketSession(TWebDoor::State& door, tcp::socket socket, TConnectionSlot slot)
        : door_(door), ws_(std::move(socket)), slot_(std::move(slot)) {}

    void Accept(TRequestMessage request) {
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = door_.setup.requestRead;
        // A page that is still there answers the pings; one that vanished
        // without a close does not, and its connection ends.
        timeout.idle_timeout = door_.setup.requestRead;
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.read_message_max(MaxRequestLength);
        // Beast keeps this buffer for the connection's whole life, idle or
        // not; answers go out in frames of this size.
        ws_.write_buffer_bytes(WriteBufferBytes);
        ws_.async_accept(request, [self = shared_from_this()](error_code ec) {
            if (!ec)
                self->Read();
        });
    }

    void StopTaking() override {
        stopping_ = true;
        if (pending_.empty())
            CloseWith(websocket::close_code::going_away);
    }

    void Close() override {
        AbandonAll();
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    struct TPending {
        std::shared_ptr<TExchange> exchange;
        std::optional<std::optional<std::string>> result;
        std::shared_ptr<void> due;
    };

    void Read() {
        if (pending_.size() >= InFlightLimit || closing_)
            return;
        reading_ = true;
        ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
            self->reading_ = false;
            self->OnMessage(ec);
        });
    }

    void OnMessage(error_code ec) {
        if (ec) {
            // A close, a reset, a silent peer, a message too large or no
            // UTF-8: Beast has ended the WebSocket, and whatever still
            // waits is a gone client's.
            AbandonAll();
            return;
        }
        if (!ws_.got_text()) {
            buffer_.clear();
            CloseWith(websocket::close_code::unknown_data);
            return;
        }
        if (stopping_) {
            CloseWith(websocket::close_code::going_away);
            return;
        }
        std::string request = beast::buffers_to_string(buffer_.data());
        // An idle connection keeps no buffer.
        buffer_ = beast::flat_buffer();
        auto pending = std::make_shared<TPending>();
        pending->exchange = door_.NewExchange(WebSocketDoor);
        if (!pending->exchange) {
            CloseWith(websocket::close_code::try_again_later);
            return;
        }
        pending->due = door_.Due();
        pending_.push_back(pending);
        pending->exchange->Start(std::move(request), [self = shared_from_this(),
                                                      pending](std::optional<std::string> answer) {
            pending->result = std::move(answer);
            self->SendReady();
        });
        Read();
    }

    void SendReady() {
        if (writing_ || closing_ || pending_.empty() || !pending_.front()->result)
            return;
        std::shared_ptr<TPending> front = pending_.front();
        if (!*front->result) {
            // What the raw port closes without an answer ends the
            // WebSocket: nothing is made up in its place.
            CloseWith(websocket::close_code::internal_error);
            return;
        }
        writing_ = true;
        ws_.text(true);
        ws_.async_write(net::buffer(**front->result),
                        [self = shared_from_this(), front](error_code ec, std::size_t) {
                            self->writing_ = false;
                            self->pending_.pop_front();
                            if (ec)
                                return self->AbandonAll();
                            if (self->closing_)
                                return self->SendClose();
                            if (self->stopping_ && self->pending_.empty())
                                return self->CloseWith(websocket::close_code::going_away);
                            self->SendReady();
                            if (!self->reading_)
                                self->Read();
                        });
    }

    void CloseWith(websocket::close_code code) {
        if (closing_)
            return;
        closing_ = true;
        closeCode_ = code;
        AbandonAll();
        if (!writing_)
            SendClose(); // else once the write is done
    }

    void SendClose() {
        ws_.async_close(closeCode_, [self = shared_from_this()](error_code) {
            error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().close(ignored);
        });
    }

    void AbandonAll() {
        for (const std::shared_ptr<TPending>& pending : pending_)
            pending->exchange->Abandon();
        // The answer being written stays until its write is done.
        pending_.erase(pending_.begin() + (writing_ && !pending_.empty() ? 1 : 0), pending_.end());
    }

    TWebDoor::State& door_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<TPending>> pending_;
    TConnectionSlot slot_;
    bool reading_ = false;
    bool writing_ = false;
    bool stopping_ = false;
    bool closing_ = false;
    websocket::close_code closeCode_ = websocket::close_code::normal;
};

// An HTTP/1.1 connection: POST requests one after another, a preflight, or
// the handshake that turns it into a WebSocket.
class THttpSession final : public TWebSession, public std::enable_shared_from_this<THttpSession> {
public:
    THttpSession(TWebDoor::State& door, tcp::socket socket, TConnectionSlot slot)
        : door_(door), stream_(std::move(socket)), slot_(std::move(slot)) {}

    void Read() {
        parser_.emplace();
        parser_->header_limit(HeaderLimit);
        parser_->body_limit(MaxRequestLength);
        stream_.expires_after(door_.setup.requestRead);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](error_code ec, std::size_t) { self->OnRequest(ec); });
    }

    void StopTaking() override {
        stopping_ = true;
        if (!exchange_ && !writing_)
            Close();
    }

    void Close() override {
        if (exchange_)
            exchange_->Abandon();
        exchange_.reset();
        due_.reset();
        stream_.close();
    }

    // Hands the connection, handshake read, to a WebSocket session.
    std::shared_ptr<TWebSocketSession> Upgrade() {
        return std::make_shared<TWebSocketSession>(door_, stream_.release_socket(),
                                                   std::move(slot_));
    }

private:
    void OnRequest(error_code ec) {
        if (ec == http::error::body_limit)
            return Respond(http::status::payload_too_large, false);
        if (ec == beast::error::timeout && served_ == 0) {
            std::string address = Address();
            door_.log->Write("read-timeout " + address,
                             "请求未在 " + LogWholeSeconds(door_.setup.requestRead) +
                                 " 秒内收完，连接已关闭: " + address + "（HTTP）");
        }
        if (ec)
            return Close();
        stream_.expires_never();
        const TRequestMessage& request = parser_->get();
        if (!door_.HostAllowed(request) || !door_.OriginAllowed(request))
            return Respond(http::status::forbidden, false);
        if (request.target() == "/status" && request.method() == http::verb::get &&
            door_.setup.status)
            return Respond(http::status::ok, true, door_.setup.status(),
                           "application/json; charset=utf-8");
        if (request.target() != "/")
            return Respond(http::status::not_found, false);
        if (websocket::is_upgrade(request)) {
            auto session = Upgrade();
            door_.Register(session);
            session->Accept(parser_->release());
            return;
        }
        if (request.method() == http::verb::options)
            return Preflight(request);
        if (request.method() != http::verb::post)
            return Respond(http::status::method_not_allowed, false);
        if (!XmlContentType(View(request[http::field::content_type])))
            return Respond(http::status::unsupported_media_type, false);
        Dispatch();
    }

    void Dispatch() {
        exchange_ = door_.NewExchange(HttpDoor);
        if (!exchange_)
            return Respond(http::status::service_unavailable, false);
        due_ = door_.Due();
        exchange_->Start(parser_->get().body(),
                         [self = shared_from_this()](std::optional<std::string> answer) {
                             self->exchange_.reset();
                             if (answer)
                                 return self->Respond(http::status::ok, true, std::move(*answer));
                             self->Respond(WellFormed(self->parser_->get().body())
                                               ? http::status::service_unavailable
                                               : http::status::bad_request,
                                           false);
                         });
        WatchForLeave();
    }

    // While the request waits, a client that closes or resets is gone, as
    // on the raw port; one that sends more is still there.
    void WatchForLeave() {
        stream_.socket().async_wait(
            tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
                if (ec || !self->exchange_)
                    return;
                char byte;
                ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1,
                                   MSG_PEEK | MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    self->Close();
                else if (n < 0)
                    self->WatchForLeave();
            });
    }

    void Preflight(const TRequestMessage& request) {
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
    std::unique_ptr<http::response<http::string_body>> NewResponse(http::status status,
                                                                   const TRequestMessage* request) {
        auto response = std::make_unique<http::response<http::string_body>>(status, 11);
        if (!request)
            return response;
        auto origin = request->find(http::field::origin);
        if (origin != request->end() && door_.setup.origins.Allows(View(origin->value()))) {
            // The origin itself, never a wildcard: it was checked against
            // the list before anything was read or run.
            response->set(http::field::access_control_allow_origin, origin->value());
            response->set(http::field::vary, "Origin");
        }
        return response;
    }

    void Respond(http::status status, bool keepAlive, std::string body = {},
                 const char* contentType = "application/xml; charset=utf-8") {
        const TRequestMessage* request =
            parser_ && parser_->is_header_done() ? &parser_->get() : nullptr;
        auto response = NewResponse(status, request);
        if (status == http::status::ok)
            response->set(http::field::content_type, contentType);
        if (status == http::status::method_not_allowed)
            response->set(http::field::allow, "POST, OPTIONS");
        response->body() = std::move(body);
        Send(std::move(response), keepAlive && request && request->keep_alive());
    }

    void Send(std::unique_ptr<http::response<http::string_body>> response, bool keepAlive) {
        keepAlive = keepAlive && !stopping_;
        response->keep_alive(keepAlive);
        response->prepare_payload();
        response_ = std::move(response);
        writing_ = true;
        stream_.expires_after(door_.setup.sendTimeout);
        http::async_write(stream_, *response_,
                          [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
                              self->writing_ = false;
                              self->response_.reset();
                              self->due_.reset();
                              ++self->served_;
                              if (ec || !keepAlive || self->stopping_) {
                                  error_code ignored;
                                  self->stream_.socket().shutdown(tcp::socket::shutdown_send,
                                                                  ignored);
                                  return self->Linger();
                              }
                              self->buffer_.shrink_to_fit();
                              self->Read();
                          });
    }

    // After the last answer the door reads until the client ends, for a
    // moment, so that a request it sent meanwhile does not turn the close
    // into a reset that destroys the answer on its way.
    void Linger() {
        stream_.expires_after(std::chrono::seconds(2));
        Drain();
    }
    void Drain() {
        stream_.async_read_some(net::buffer(drain_),
                                [self = shared_from_this()](error_code ec, std::size_t) {
                                    if (ec)
                                        return self->Close();
                                    self->Drain();
                                });
    }

    std::string Address() {
        error_code ec;
        auto peer = stream_.socket().remote_endpoint(ec);
        return ec ? std::string() : peer.address().to_string();
    }

    TWebDoor::State& door_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::unique_ptr<http::response<http::string_body>> response_;
    std::shared_ptr<TExchange> exchange_;
    std::shared_ptr<void> due_;
    TConnectionSlot slot_;
    std::array<char, 512> drain_{};
    std::size_t served_ = 0;
    bool writing_ = false;
    bool stopping_ = false;
};

} // namespace

void TWebDoor::State::Accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (stopping)
            return;
        if (ec == net::error::operation_aborted)
            return;
        if (ec) {
            log->Write("accept", "接受连接失败: " + ec.message());
            return Pause();
        }
        Take(std::move(socket));
        if (*open >= openLimit) {
            log->Write("connection-limit",
                       "连接数已达上限 " + std::to_string(openLimit) + "，新连接排队等待");
            return Pause();
        }
        Accept();
    });
}

void TWebDoor::State::Pause() {
    pause.expires_after(AcceptPause);
    pause.async_wait([this](error_code ec) {
        if (!ec && !stopping)
            Accept();
    });
}

void TWebDoor::State::Take(tcp::socket socket) {
    error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return;
    std::string address = peer.address().to_string();
    if (setup.filter && !setup.filter->Allows(asio::ip::make_address(address))) {
        log->Write("refused " + address,
                   "拒绝连接: " + address + " 不在 AllowedClients 允许的地址中");
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    try {
        auto session =
            std::make_shared<THttpSession>(*this, std::move(socket), TConnectionSlot(open));
        Register(session);
        session->Read();
    } catch (const std::exception& e) {
        log->Write("memory", std::string("连接处理失败: ") + e.what());
    }
}

void TWebDoor::State::Register(const std::shared_ptr<TWebSession>& session) {
    if (sessions.size() >= 2 * *open + 64)
        std::erase_if(sessions, [](const std::weak_ptr<TWebSession>& s) { return s.expired(); });
    sessions.push_back(session);
}

void TWebDoor::State::StopTaking() {
    stopping = true;
    error_code ignored;
    acceptor.close(ignored);
    pause.cancel();
    for (const std::weak_ptr<TWebSession>& weak : sessions)
        if (auto session = weak.lock())
            session->StopTaking();
}

void TWebDoor::State::CloseAll() {
    StopTaking();
    for (const std::weak_ptr<TWebSession>& weak : sessions)
        if (auto session = weak.lock())
            session->Close();
    sessions.clear();
}

TWebDoor::TWebDoor(TServe serve, std::shared_ptr<TLogLimiter> log, TWebDoorSetup setup)
    : state_(std::make_shared<State>(std::move(serve), std::move(log), std::move(setup))) {}

TWebDoor::~TWebDoor() {
    Deactivate(steady_clock::now());
}

void TWebDoor::Activate(uint16_t port) {
    State& s = *state_;
    try {
        tcp::endpoint endpoint(tcp::v4(), port);
        s.acceptor.open(endpoint.protocol());
        s.acceptor.set_option(tcp::acceptor::reuse_address(true));
        s.acceptor.bind(endpoint);
        s.acceptor.listen(net::socket_base::max_listen_connections);
        s.port = port_ = s.acceptor.local_endpoint().port();
    } catch (const boost::system::system_error& e) {
        error_code ignored;
        s.acceptor.close(ignored);
        throw std::runtime_error("无法在端口 " + std::to_string(port) +
                                 " 上监听: " + e.code().message());
    }
    s.keepRunning.emplace(s.io.get_executor());
    s.Accept();
    thread_ = std::thread([state = state_] { state->io.run(); });
}

std::size_t TWebDoor::RequestsDue() const {
    return state_->due.Count();
}

void TWebDoor::StopTaking() {
    if (thread_.joinable())
        net::post(state_->io, [state = state_] { state->StopTaking(); });
}

void TWebDoor::Deactivate(steady_clock::time_point deadline) {
    if (!thread_.joinable())
        return;
    StopTaking();
    state_->due.WaitNone(deadline);
    net::post(state_->io, [state = state_] {
        state->CloseAll();
        state->io.stop();
    });
    state_->keepRunning.reset();
    thread_.join();
}

} // namespace tavrel
