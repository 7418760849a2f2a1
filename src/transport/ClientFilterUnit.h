#pragma once

#include <asio/ip/address.hpp>
#include <string>
#include <vector>

namespace tavrel {

// Who may connect to the request server. The protocol has no login, so the
// peer's address is the only thing to go by: a list of IPv4 and IPv6
// addresses and CIDR blocks, each matching clients of its own family only,
// or, without one, only the machine itself (its loopback ranges and its own
// addresses).
class TClientFilter {
public:
    // The machine itself only.
    TClientFilter();
    // A comma-separated list such as "192.168.1.20, 10.0.0.0/24, ::1".
    // Entries that are neither an address nor a block are left out and named
    // in `rejected`.
    static TClientFilter FromList(const std::string& list, std::vector<std::string>& rejected);

    bool Allows(const asio::ip::address& address) const;

private:
    struct TBlock {
        asio::ip::address network;
        unsigned prefix;
    };
    static bool Contains(const TBlock& block, const asio::ip::address& address);

    std::vector<TBlock> blocks_;
};

} // namespace tavrel
