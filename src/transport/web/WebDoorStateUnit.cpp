/*
 * Takes in the web door's connections, checks their requests' headers and brings everything to a
 * stop. Accept hands each socket to Take, which checks the peer's address, then lists and starts a
 * session; the loop goes on at once, or after a pause when accepting failed or the connection
 * limit is reached. Listen must have succeeded before Accept. The session list, the idle watches
 * and the stop flag carry no lock, as the handlers that use them run on the door's one I/O thread.
 */
#include "transport/web/WebDoorStateUnit.h"

#include "transport/ClientFilterUnit.h"
#include "transport/web/HttpSessionUnit.h"
#include "transport/web/WebExchangeUnit.h"
#include "transport/web/WebSessionUnit.h"

#include <boost/beast/core/string.hpp>

namespace tavrel {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using std::chrono::steady_clock;

namespace {

// How long accepting rests after an error or at the connection limit. Without it, an error that
// lasts, such as having no file descriptors left, would make the accept loop spin.
constexpr auto AcceptPause = std::chrono::milliseconds(100);

} // namespace

TWebDoorState::TWebDoorState(TWebDoor::TServe serve, std::shared_ptr<TLogLimiter> log,
                             TWebDoorSetup setup)
    : setup(std::move(setup)), log(std::move(log)), serve_(std::move(serve)) {}

std::shared_ptr<TExchange> TWebDoorState::NewExchange(std::string_view door) {
    auto exchange = std::make_shared<TExchange>(io);
    // A failure of the socket pair and one of serve_ end alike: logged, and null for the caller.
    // On success the exchange is open but idle until its Start gets the request.
    try {
        serve_(exchange->Open(), door);
    } catch (const std::exception& e) {
        log->Write("memory", std::string("连接处理失败: ") + e.what());
        return nullptr;
    }
    return exchange;
}

bool TWebDoorState::HeadersPlain(const TRequestMessage& request) const {
    // Where a field comes twice, the door would read one and a browser's
    // check or a proxy in front of it perhaps the other.
    for (http::field field : {http::field::host, http::field::origin}) {
        if (request.count(field) > 1) {
            std::string name(http::to_string(field));
            log->Write("repeated " + name, "拒绝网页请求: 请求头 " + name +
                                               " 出现了不止一次（端口 " + std::to_string(port) +
                                               "）");
            return false;
        }
    }
    // Any coding but chunked alone leaves the body's end to a guess, and
    // what the parser takes for no body would be read as the next request.
    auto coding = request.find(http::field::transfer_encoding);
    // The whole value is compared, without regard to case: "Chunked" passes, "gzip, chunked" is
    // refused.
    if (coding != request.end() && !boost::beast::iequals(coding->value(), "chunked")) {
        log->Write("transfer-encoding", "拒绝网页请求: Transfer-Encoding 不是 chunked（端口 " +
                                            std::to_string(port) + "）");
        return false;
    }
    return true;
}

void TWebDoorState::LogBodyLengthRefused() const {
    log->Write("body length", "拒绝网页请求: Transfer-Encoding 或 Content-Length 有误（端口 " +
                                  std::to_string(port) + "）");
}

bool TWebDoorState::HostAllowed(const TRequestMessage& request) const {
    // A request without Host gives an empty text here, which NamesThisMachine turns down, so it is
    // refused as well.
    std::string host(request[http::field::host]);
    if (NamesThisMachine(host))
        return true;
    log->Write("host " + host, "拒绝网页请求: Host " + host + " 不是本机的名称或地址（端口 " +
                                   std::to_string(port) + "）");
    return false;
}

bool TWebDoorState::OriginAllowed(const TRequestMessage& request) const {
    auto origin = request.find(http::field::origin);
    if (origin == request.end())
        return true;
    std::string name(origin->value());
    // An Origin of "null" or an empty one is looked up like any other and refused, since
    // TOriginList::FromList lets neither into the list.
    if (setup.origins.Allows(name))
        return true;
    log->Write("origin " + name, "拒绝网页请求: 来源 " + name +
                                     " 不在 AllowedOrigins 允许的来源中（端口 " +
                                     std::to_string(port) + "）");
    return false;
}

uint16_t TWebDoorState::Listen(uint16_t wanted) {
    try {
        tcp::endpoint endpoint(tcp::v4(), wanted);
        acceptor_.open(endpoint.protocol());
        // Has to be set before bind: it lets a restarted door take its port while old connections
        // on it still linger in the system.
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(net::socket_base::max_listen_connections);
        // Read back from the socket, because with `wanted` 0 the system picks the port at bind.
        port = acceptor_.local_endpoint().port();
    } catch (const boost::system::system_error&) {
        error_code ignored;
        acceptor_.close(ignored);
        throw;
    }
    return port;
}

void TWebDoorState::Accept() {
    acceptor_.async_accept([this](error_code ec, TWebSocket socket) {
        // An accept may have completed just before the stop closed the acceptor; its handler then
        // still runs without an error. Returning drops the socket, which closes it.
        if (stopping_)
            return;
        if (ec == net::error::operation_aborted)
            return;
        if (ec) {
            log->Write("accept", "接受连接失败: " + ec.message());
            return Pause();
        }
        Take(std::move(socket));
        // Checked after Take, so the connection that reaches the limit is still served. Those
        // behind it wait in the listen queue during the pause.
        if (*open_ >= openLimit_) {
            log->Write("connection-limit",
                       "连接数已达上限 " + std::to_string(openLimit_) + "，新连接排队等待");
            return Pause();
        }
        Accept();
    });
}

void TWebDoorState::Pause() {
    pause_.expires_after(AcceptPause);
    pause_.async_wait([this](error_code ec) {
        // Both checks are needed: cancelling a timer that has already expired leaves its handler
        // queued with no error, and only stopping_ then keeps it from accepting on a closed
        // acceptor.
        if (!ec && !stopping_)
            Accept();
    });
}

void TWebDoorState::Take(TWebSocket socket) {
    error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    // The peer may be gone again before it was looked at. As on a refusal below, leaving the
    // function destroys the socket and so closes the connection.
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
        // Made apart from its shared count: the idle watch of a session
        // that became a WebSocket then holds the count alone, not the
        // session's memory, until it falls due.
        std::shared_ptr<THttpSession> session(
            new THttpSession(*this, std::move(socket), TConnectionSlot(open_)));
        // Listing gives no ownership, as the list only links the session's own hook. The session
        // outlives this block only if Start leaves a share of it somewhere, such as in a pending
        // operation.
        Register(*session);
        session->Start();
    } catch (const std::exception& e) {
        log->Write("memory", std::string("连接处理失败: ") + e.what());
    }
}

void TWebDoorState::Register(TWebSession& session) {
    sessions_.push_back(session);
}

std::vector<std::shared_ptr<TWebSession>> TWebDoorState::Sessions() {
    // A copy is needed because a session that ends while it is called unlinks itself, which would
    // break a loop over sessions_ itself.
    std::vector<std::shared_ptr<TWebSession>> all;
    for (TWebSession& session : sessions_)
        all.push_back(session.Share());
    return all;
}

void TWebDoorState::WatchIdle(std::weak_ptr<TWebSession> session, std::uint32_t ticket) {
    // With requestRead at 30 seconds the watch falls due after 15. Appending keeps the queue
    // sorted only because the delay is the same for each watch.
    idle_.push_back({steady_clock::now() + setup.requestRead / 2, std::move(session), ticket});
    ArmIdle();
}

void TWebDoorState::ArmIdle() {
    if (idleArmed_ || idle_.empty())
        return;
    idleArmed_ = true;
    idleTimer_.expires_at(idle_.front().due);
    idleTimer_.async_wait([this](error_code ec) {
        // Cleared before the sessions are called: Idle may set a new watch, which arms the timer
        // again from within the loop. The ArmIdle at the end then finds it armed and does nothing.
        idleArmed_ = false;
        if (ec)
            return;
        auto now = steady_clock::now();
        while (!idle_.empty() && idle_.front().due <= now) {
            TIdleWatch watch = std::move(idle_.front());
            idle_.pop_front();
            // The watch holds no share, so a session that has ended since is passed over.
            if (auto session = watch.session.lock())
                session->Idle(watch.ticket);
        }
        ArmIdle();
    });
}

// In an ordinary stop this runs twice, once posted by TWebDoor::StopTaking and again from
// CloseAll, so each step here, the sessions' StopTaking included, must bear repeating.
void TWebDoorState::StopTaking() {
    stopping_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    pause_.cancel();
    idleTimer_.cancel();
    idle_.clear();
    for (const std::shared_ptr<TWebSession>& session : Sessions())
        session->StopTaking();
}

void TWebDoorState::CloseAll() {
    StopTaking();
    // The sessions are gathered afresh, since StopTaking may have ended some of them.
    for (const std::shared_ptr<TWebSession>& session : Sessions())
        session->Close();
}

} // namespace tavrel
