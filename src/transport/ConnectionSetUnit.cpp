#include "transport/ConnectionSetUnit.h"

#include <array>
#include <cerrno>
#include <sys/epoll.h>
#include <system_error>

namespace tavrel {

namespace {

int NewEpoll() {
    int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    return fd;
}

// Reported per turn at most; the rest are reported at the next.
constexpr int ReadyBatch = 64;

} // namespace

TConnectionSet::TConnectionSet(asio::io_context& io) : readiness_(io, NewEpoll()) {}

void TConnectionSet::Watch(TReadingConnection connection) {
    int fd = connection.socket->Fd();
    epoll_event event{};
    // One report, then the connection is disabled until watched again.
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.fd = fd;
    if (::epoll_ctl(readiness_.native_handle(),
                    connection.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    connection.registered = true;
    connections_.insert_or_assign(fd, std::move(connection));
}

std::vector<TReadingConnection> TConnectionSet::TakeReady() {
    std::array<epoll_event, ReadyBatch> events;
    // With a timeout of 0 this never blocks the I/O thread; an error or an empty report gives an
    // empty list, and Start waits again.
    int n = ::epoll_wait(readiness_.native_handle(), events.data(), ReadyBatch, 0);
    std::vector<TReadingConnection> ready;
    if (n <= 0)
        return ready;
    ready.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // A descriptor without an entry gives an empty node and is skipped.
        auto node = connections_.extract(events[static_cast<size_t>(i)].data.fd);
        if (!node.empty())
            ready.push_back(std::move(node.mapped()));
    }
    return ready;
}

void TConnectionSet::CloseTakenBefore(
    std::chrono::steady_clock::time_point before,
    const std::function<void(const TReadingConnection&)>& closing) {
    for (auto i = connections_.begin(); i != connections_.end();) {
        if (i->second.taken < before) {
            closing(i->second);
            i = connections_.erase(i);
        } else {
            ++i;
        }
    }
}

void TConnectionSet::CloseAll() {
    std::error_code ignored;
    readiness_.cancel(ignored);
    // Closing a connection also takes it off the readiness list.
    connections_.clear();
}

} // namespace tavrel
