#pragma once

#include "transport/ConnectionSlotUnit.h"
#include "transport/LogLimiterUnit.h"
#include "transport/raw/ConnectionSetUnit.h"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrel {

class TClientFilter;

// Takes the connections of the server's port on the I/O thread and hands
// each to the connection set to be read. It admits only the peers the filter
// allows and pauses while the process runs short of descriptors or
// accepting fails; a client then waits in the listen queue. The kernel
// hands a connection over once its first bytes have come, or about a second
// after its connect if none do.
class TAcceptor {
public:
    TAcceptor(asio::io_context& io, TLogLimiter& log, TConnectionSet& reading);

    // Listens on every local IPv4 address; port 0 picks a free one. Throws
    // std::runtime_error when the port cannot be bound.
    void Open(uint16_t port, std::shared_ptr<const TClientFilter> filter);
    // Accepts until Close; I/O thread only.
    void Start();
    void Close();
    // The port bound by Open.
    uint16_t Port() const { return port_; }

private:
    void AcceptWaiting();
    bool Admit(const asio::ip::address& peer);
    void Pause();

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    TLogLimiter& log_;
    TConnectionSet& reading_;
    std::shared_ptr<const TClientFilter> filter_;
    // Open connections of the server, from acceptance to close.
    TConnectionCount open_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t openLimit_ = 0;
    bool stopping_ = false;
    uint16_t port_ = 0;
};

} // namespace tavrel
