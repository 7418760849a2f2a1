#pragma once

#include "transport/ConnectionSlotUnit.h"

#include <asio/ip/tcp.hpp>
#include <memory>
#include <set>
#include <string>

namespace tavrel {

// A connection still reading its request.
struct TReadingConnection {
    TReadingConnection(asio::ip::tcp::socket s, TConnectionCount count)
        : socket(std::move(s)), slot(std::move(count)) {}
    asio::ip::tcp::socket socket;
    TConnectionSlot slot;
    // What arrived so far; empty while nothing did, so an idle connection
    // holds no buffer.
    std::string buffer;
};

// The connections that are still reading, owned by the server's I/O thread:
// only that thread may touch this set. A connection leaves it when its
// request is complete (to a worker), when it fails, or when the server stops.
class TConnectionSet {
public:
    std::shared_ptr<TReadingConnection> Add(asio::ip::tcp::socket socket, TConnectionCount count);
    void Remove(const std::shared_ptr<TReadingConnection>& connection);
    // Closes and forgets every connection.
    void CloseAll();

private:
    std::set<std::shared_ptr<TReadingConnection>> connections_;
};

} // namespace tavrel
