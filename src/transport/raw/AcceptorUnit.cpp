#include "transport/raw/AcceptorUnit.h"

#include "transport/ClientFilterUnit.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <system_error>

namespace tavrel {

using asio::ip::tcp;

namespace {

constexpr auto AcceptPause = std::chrono::milliseconds(100);
// Connections taken in one turn of the I/O thread at most, so that reading
// the requests of those already taken is not put off for long.
constexpr int AcceptBatch = 64;
// A connection is handed over by the kernel once its first bytes have come,
// or this long after its connect if none do (then it is read and bounded as
// any other).
constexpr int DeferAcceptSeconds = 1;

} // namespace

TAcceptor::TAcceptor(asio::io_context& io, TLogLimiter& log, TConnectionSet& reading)
    : acceptor_(io), pause_(io), log_(log), reading_(reading) {}

void TAcceptor::Open(uint16_t port, std::shared_ptr<const TClientFilter> filter) {
    filter_ = std::move(filter);
    openLimit_ = OpenConnectionLimit();
    try {
        tcp::endpoint endpoint(tcp::v4(), port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(asio::socket_base::max_listen_connections);
        // Connections are taken by hand until none waits.
        acceptor_.non_blocking(true);
        // A PMS connects and sends at once, but its request mostly comes a
        // moment after the connect: taken at its first bytes, a connection
        // is read in the turn that takes it, where one taken bare costs a
        // failed read, its registration and a second turn later. Where the
        // kernel refuses it, connections are taken bare as before.
        int defer = DeferAcceptSeconds;
        ::setsockopt(acceptor_.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer,
                     sizeof defer);
        port_ = acceptor_.local_endpoint().port();
    } catch (const std::system_error& e) {
        std::error_code ignored;
        acceptor_.close(ignored);
        throw std::runtime_error("无法在端口 " + std::to_string(port) +
                                 " 上监听: " + e.code().message());
    }
    stopping_ = false;
}

void TAcceptor::Start() {
    // Runs on the I/O thread only, which holds the server's state: the
    // acceptor outlives the wait.
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](std::error_code ec) {
        if (stopping_ || ec == asio::error::operation_aborted)
            return;
        if (ec) {
            log_.Write("accept", "接受连接失败: " + ec.message());
            Pause();
            return;
        }
        AcceptWaiting();
    });
}

void TAcceptor::Pause() {
    pause_.expires_after(AcceptPause);
    pause_.async_wait([this](std::error_code ec) {
        if (!ec && !stopping_)
            Start();
    });
}

void TAcceptor::AcceptWaiting() {
    // Every connection waiting is taken at once, by hand, and read at once;
    // the rest are watched through the connection set until their request
    // arrives.
    for (int taken = 0; taken < AcceptBatch; ++taken) {
        if (*open_ >= openLimit_) {
            log_.Write("connection-limit",
                       "连接数已达上限 " + std::to_string(openLimit_) + "，新连接排队等待");
            Pause();
            return;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            // Out of descriptors or memory: wait a moment for connections to
            // end, and go on accepting.
            log_.Write("accept", "接受连接失败: " + std::system_category().message(error));
            Pause();
            return;
        }
        auto socket = std::make_unique<TSocket>(fd);
        if (!Admit(asio::ip::address_v4(ntohl(peer.sin_addr.s_addr))))
            continue;
        reading_.Take(TOpenConnection{std::move(socket), TConnectionSlot(open_)});
    }
    Start();
}

bool TAcceptor::Admit(const asio::ip::address& peer) {
    if (!filter_ || filter_->Allows(peer))
        return true;
    std::string address = peer.to_string();
    log_.Write("refused " + address, "拒绝连接: " + address + " 不在 AllowedClients 允许的地址中");
    return false;
}

void TAcceptor::Close() {
    stopping_ = true;
    std::error_code ignored;
    acceptor_.close(ignored);
    pause_.cancel();
}

} // namespace tavrel
