#pragma once

#include "transport/ConnectionSlotUnit.h"
#include "transport/SocketUnit.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrel {

// A connection whose request is still on its way.
struct TReadingConnection {
    std::unique_ptr<TSocket> socket;
    TConnectionSlot slot;
    // What arrived so far; empty while nothing did, so an idle connection
    // holds no buffer.
    std::string buffer;
    // Known to the set's readiness list (disabled once it was reported).
    bool registered = false;
    // When the connection was taken: its whole request is due within the
    // server's read bound from then on.
    std::chrono::steady_clock::time_point taken;
};

// Connections the server's I/O thread watches while their request is still
// on its way: only that thread may touch this set. They are watched through
// an epoll instance of their own, which the reactor watches as one
// descriptor, each connection reported once per Watch: a connection costs
// one system call to be watched and none to be forgotten (closing it is
// enough), where a socket of the reactor costs four.
class TConnectionSet {
public:
    // Throws std::system_error when no epoll instance can be made.
    explicit TConnectionSet(asio::io_context& io);

    // Watches the connection until its next bytes or its end arrive. Throws
    // std::system_error (the connection is then closed).
    void Watch(TReadingConnection connection);

    // Waits on the reactor until a watched connection is ready, once.
    template <typename Handler> void AsyncWait(Handler&& handler) {
        readiness_.async_wait(asio::posix::descriptor_base::wait_read,
                              std::forward<Handler>(handler));
    }

    // The connections ready now, taken out of the set.
    std::vector<TReadingConnection> TakeReady();

    // Closes every connection taken before `before`; `closing` sees each one
    // first.
    void CloseTakenBefore(std::chrono::steady_clock::time_point before,
                          const std::function<void(const TReadingConnection&)>& closing);

    // Closes every connection and ends the wait.
    void CloseAll();

private:
    asio::posix::stream_descriptor readiness_;
    std::unordered_map<int, TReadingConnection> connections_;
};

} // namespace tavrel
