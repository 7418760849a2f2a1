#include "transport/SocketUnit.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>

namespace tavrel {
namespace {

// More than a PMS ever sends after its request; beyond it the peer counts
// as open.
constexpr int DrainChunks = 16;

} // namespace

void TSocket::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        // The answer is the last thing a connection carries: its tail waits
        // for the end of the sending side (or the close) and leaves in one
        // segment with it, which spares the client a segment and the ACK it
        // would send for it.
        ssize_t n = ::send(Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_MORE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Leaving the descriptor non-blocking saves two system calls per
            // request; a full send buffer waits here as a blocking send would.
            pollfd room{Fd(), POLLOUT, 0};
            if (::poll(&room, 1, -1) < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "poll");
            continue;
        }
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "send");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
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
