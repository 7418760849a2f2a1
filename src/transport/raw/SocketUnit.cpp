#include "transport/raw/SocketUnit.h"

#include <array>
#include <asio/ip/address_v4.hpp>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>

namespace tavrel {
namespace {

// More than a PMS ever sends after its request; beyond it the peer counts
// as open.
constexpr int DrainChunks = 16;

// Sends what the socket takes now; the bytes sent are removed from `bytes`.
void SendWhatFits(int fd, std::string_view& bytes) {
    while (!bytes.empty()) {
        // The answer is the last thing a connection carries: its tail waits
        // for the end of the sending side (or the close) and leaves in one
        // segment with it, which spares the client a segment and the ACK it
        // would send for it.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_MORE | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "send");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace

std::string TSocket::PeerAddress() const {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(Fd(), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET)
        return {};
    return asio::ip::address_v4(ntohl(peer.sin_addr.s_addr)).to_string();
}

TSocket::~TSocket() {
    if (pending_.empty() || !undelivered_)
        return;
    try {
        undelivered_();
    } catch (...) {
    }
}

void TSocket::Write(std::string_view bytes) {
    if (!pending_.empty()) {
        pending_.append(bytes);
        return;
    }
    SendWhatFits(Fd(), bytes);
    pending_.assign(bytes);
}

void TSocket::WhenUndelivered(std::function<void()> report) {
    undelivered_ = std::move(report);
}

bool TSocket::Flush() {
    std::string_view rest = pending_;
    try {
        SendWhatFits(Fd(), rest);
    } catch (...) {
        pending_.erase(0, pending_.size() - rest.size());
        throw;
    }
    pending_.erase(0, pending_.size() - rest.size());
    return pending_.empty();
}

TSocket::TPeer TSocket::PeerState() {
    std::array<char, 4096> scratch;
    for (int i = 0; i < DrainChunks; ++i) {
        ssize_t n = ::recv(Fd(), scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0)
            return TPeer::Ended;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return TPeer::Open;
        return TPeer::Reset;
    }
    return TPeer::Open;
}

void TSocket::EndSending() {
    ::shutdown(Fd(), SHUT_WR);
}

void TSocket::Shutdown() {
    ::shutdown(Fd(), SHUT_RDWR);
}

} // namespace tavrel
