#include "transport/raw/ConnectionSetUnit.h"

#include "transport/request/FramingUnit.h"

#include <array>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <system_error>

namespace tavrel {

using std::chrono::steady_clock;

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

TConnectionSet::TConnectionSet(asio::io_context& io, TLogLimiter& log,
                               steady_clock::duration readBound, TRequestReady ready)
    : readiness_(io, NewEpoll()), log_(log), readBound_(readBound), ready_(std::move(ready)) {}

void TConnectionSet::Start() {
    stopping_ = false;
    // Runs on the I/O thread only, which holds the server's state: the set
    // outlives the wait.
    readiness_.async_wait(asio::posix::descriptor_base::wait_read, [this](std::error_code ec) {
        if (ec || stopping_)
            return;
        for (TReadingConnection& connection : TakeReady())
            OnReadable(std::move(connection));
        Start();
    });
}

void TConnectionSet::Take(TOpenConnection connection) {
    OnReadable(TReadingConnection{std::move(connection), {}, false, steady_clock::now()});
}

void TConnectionSet::Watch(TReadingConnection connection) {
    int fd = connection.connection.socket->Fd();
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
    int n = ::epoll_wait(readiness_.native_handle(), events.data(), ReadyBatch, 0);
    std::vector<TReadingConnection> ready;
    if (n <= 0)
        return ready;
    ready.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto node = connections_.extract(events[static_cast<size_t>(i)].data.fd);
        if (!node.empty())
            ready.push_back(std::move(node.mapped()));
    }
    return ready;
}

TConnectionSet::TRead TConnectionSet::ReadWaiting(int fd, std::string& buffer) {
    for (;;) {
        ssize_t n = ::recv(fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT);
        if (n > 0) {
            buffer.append(scratch_.data(), static_cast<size_t>(n));
            return TRead::Data;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TRead::Nothing;
        // The client closed before its NUL (or reset): what it sent is
        // dropped.
        return TRead::Ended;
    }
}

TConnectionSet::TFrame TConnectionSet::Frame(std::string& buffer, size_t searchFrom) {
    size_t nul = buffer.find('\0', searchFrom);
    if (nul != std::string::npos && nul <= MaxRequestLength) {
        buffer.resize(nul);
        return TFrame::Complete;
    }
    if (nul != std::string::npos || buffer.size() > MaxRequestLength)
        return TFrame::TooLong; // closed without a response, the handler never called
    return TFrame::Partial;
}

void TConnectionSet::OnReadable(TReadingConnection connection) {
    try {
        size_t old = connection.buffer.size();
        switch (ReadWaiting(connection.connection.socket->Fd(), connection.buffer)) {
        case TRead::Ended:
            return;
        case TRead::Nothing:
            Watch(std::move(connection));
            return;
        case TRead::Data:
            break;
        }
        switch (Frame(connection.buffer, old)) {
        case TFrame::Partial:
            Watch(std::move(connection));
            return;
        case TFrame::TooLong:
            return;
        case TFrame::Complete:
            break;
        }
        ready_(std::move(connection.connection), std::move(connection.buffer));
    } catch (const std::exception& e) {
        // Out of memory (or the readiness list full) for this one
        // connection: it is closed unanswered, the others go on.
        log_.Write("memory", std::string("连接处理失败: ") + e.what());
    }
}

void TConnectionSet::CloseOverdue() {
    auto before = steady_clock::now() - readBound_;
    for (auto i = connections_.begin(); i != connections_.end();) {
        if (i->second.taken < before) {
            std::string address = i->second.connection.socket->PeerAddress();
            log_.Write("read-timeout " + address, "请求未在 " + LogWholeSeconds(readBound_) +
                                                      " 秒内收完，连接已关闭: " + address);
            i = connections_.erase(i);
        } else {
            ++i;
        }
    }
}

void TConnectionSet::CloseAll() {
    stopping_ = true;
    std::error_code ignored;
    readiness_.cancel(ignored);
    // Closing a connection also takes it off the readiness list.
    connections_.clear();
}

} // namespace tavrel
