#pragma once

#include "transport/LogLimiterUnit.h"
#include "transport/raw/OpenConnectionUnit.h"

#include <array>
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
    TOpenConnection connection;
    // What arrived so far; empty while nothing did, so an idle connection
    // holds no buffer.
    std::string buffer;
    // Known to the set's readiness list (disabled once it was reported).
    bool registered = false;
    // When the connection was taken: its whole request is due within the
    // server's read bound from then on.
    std::chrono::steady_clock::time_point taken;
};

// The reading side of the server: connections whose request is still on its
// way, read on the server's I/O thread, and only that thread may touch this
// set. They are watched through an epoll instance of their own, which the
// reactor watches as one descriptor, each connection reported once per
// Watch: a connection costs one system call to be watched and none to be
// forgotten (closing it is enough), where a socket of the reactor costs
// four.
class TConnectionSet {
public:
    // Gets each complete request, without its NUL, with its connection.
    using TRequestReady = std::function<void(TOpenConnection connection, std::string request)>;

    // A connection that has not sent its whole request `readBound` after it
    // was taken is closed. Throws std::system_error when no epoll instance
    // can be made.
    TConnectionSet(asio::io_context& io, TLogLimiter& log,
                   std::chrono::steady_clock::duration readBound, TRequestReady ready);

    // Watches the set until CloseAll.
    void Start();
    // Reads a connection just accepted at once: by the time the I/O thread
    // takes it, a client has mostly sent its request already, and one read
    // spares registering the connection and waiting for it.
    void Take(TOpenConnection connection);
    // Closes (and logs) the connections past their read bound.
    void CloseOverdue();
    // Closes every connection and ends the wait.
    void CloseAll();

private:
    enum class TRead { Data, Nothing, Ended };
    enum class TFrame { Complete, Partial, TooLong };

    // Reads what has arrived, without waiting, onto the buffer.
    TRead ReadWaiting(int fd, std::string& buffer);
    // Complete: the buffer is cut to the request, without its NUL.
    static TFrame Frame(std::string& buffer, size_t searchFrom);
    // Reads what has arrived; hands a complete request on, watches for the
    // rest of one still on its way.
    void OnReadable(TReadingConnection connection);
    // Watches the connection until its next bytes or its end arrive. Throws
    // std::system_error (the connection is then closed).
    void Watch(TReadingConnection connection);
    // The connections ready now, taken out of the set.
    std::vector<TReadingConnection> TakeReady();

    // One buffer for all reads: a connection that has sent nothing holds no
    // buffer of its own.
    static constexpr size_t ReadChunk = 16384;

    asio::posix::stream_descriptor readiness_;
    std::unordered_map<int, TReadingConnection> connections_;
    TLogLimiter& log_;
    const std::chrono::steady_clock::duration readBound_;
    const TRequestReady ready_;
    bool stopping_ = false;
    std::array<char, ReadChunk> scratch_{};
};

} // namespace tavrel
