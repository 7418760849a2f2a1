#pragma once

#include "transport/ConnectionSlotUnit.h"

#include <asio/ip/tcp.hpp>
#include <memory>
#include <set>
#include <string>

namespace tavrel {

// A connection the I/O thread watches.
struct TReadingConnection {
    TReadingConnection(asio::ip::tcp::socket s, TConnectionSlot place)
        : socket(std::move(s)), slot(std::move(place)) {}
    asio::ip::tcp::socket socket;
    TConnectionSlot slot;
    // What arrived so far; empty while nothing did, so an idle connection
    // holds no buffer.
    std::string buffer;
};

// Connections the server's I/O thread watches while their request is still
// on its way: only that thread may touch this set. A connection leaves it when it is done, fails,
// or the server stops.
class TConnectionSet {
public:
    std::shared_ptr<TReadingConnection> Add(asio::ip::tcp::socket socket, TConnectionSlot slot);
    // Closes the connection's socket and forgets it.
    void Remove(const std::shared_ptr<TReadingConnection>& connection);
    // Closes and forgets every connection.
    void CloseAll();

private:
    std::set<std::shared_ptr<TReadingConnection>> connections_;
};

} // namespace tavrel
