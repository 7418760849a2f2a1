#include "transport/ClientFilterUnit.h"

#include "common/StrUtils.h"

#include <array>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sstream>

namespace tavrel {
namespace {

using Bytes16 = std::array<unsigned char, 16>;

// Both families as 16 bytes; IPv4 as its IPv4-mapped IPv6 form, so that one
// comparison serves both.
Bytes16 ToBytes(const asio::ip::address& address) {
    if (address.is_v4())
        return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
    asio::ip::address_v6 v6 = address.to_v6();
    return v6.to_bytes();
}

unsigned PrefixIn16(const asio::ip::address& network, unsigned prefix) {
    return network.is_v4() ? prefix + 96 : prefix;
}

} // namespace

TClientFilter::TClientFilter() {
    blocks_.push_back({asio::ip::make_address("127.0.0.0"), 8});
    blocks_.push_back({asio::ip::make_address("::1"), 128});
    ifaddrs* interfaces = nullptr;
    // The addresses are those present at this moment; one the machine gains later is not in the
    // filter. If the call fails, the loopback blocks remain.
    if (getifaddrs(&interfaces) == 0) {
        for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
            // An interface entry may come without an address.
            if (!i->ifa_addr)
                continue;
            if (i->ifa_addr->sa_family == AF_INET) {
                auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
                // The socket structure holds network byte order, while address_v4 takes the number
                // in host order.
                blocks_.push_back({asio::ip::address_v4(ntohl(in->sin_addr.s_addr)), 32});
            } else if (i->ifa_addr->sa_family == AF_INET6) {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
                asio::ip::address_v6::bytes_type bytes;
                std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr),
                          bytes.begin());
                blocks_.push_back({asio::ip::address_v6(bytes), 128});
            }
        }
        freeifaddrs(interfaces);
    }
}

TClientFilter TClientFilter::FromList(const std::string& list, std::vector<std::string>& rejected) {
    TClientFilter filter;
    // Drops the machine's own addresses put in by the constructor: a configured list has to name
    // them if they are to connect. A list without a valid entry leaves the filter empty.
    filter.blocks_.clear();
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        std::string entry = Trim(item);
        if (entry.empty())
            continue;
        size_t slash = entry.find('/');
        std::error_code ec;
        // Without a slash the position is npos and substr yields the whole entry.
        asio::ip::address address = asio::ip::make_address(entry.substr(0, slash), ec);
        unsigned maximum = !ec && address.is_v4() ? 32 : 128;
        // An entry without a prefix stands for a single address, so all its bits count.
        unsigned prefix = maximum;
        if (!ec && slash != std::string::npos) {
            auto bits = ParseDecimal32(entry.substr(slash + 1));
            // The digit test keeps the prefix to plain digits, whatever else the parser may take,
            // such as a sign.
            if (!bits || *bits < 0 || static_cast<unsigned>(*bits) > maximum ||
                entry.substr(slash + 1).find_first_not_of("0123456789") != std::string::npos)
                ec = std::make_error_code(std::errc::invalid_argument);
            else
                prefix = static_cast<unsigned>(*bits);
        }
        if (ec)
            rejected.push_back(entry);
        else
            filter.blocks_.push_back({address, prefix});
    }
    return filter;
}

bool TClientFilter::Contains(const TBlock& block, const asio::ip::address& address) {
    // An entry is read as written: an IPv6 one, the IPv4-mapped block
    // included, never stands for IPv4 clients.
    if (block.network.is_v4() != address.is_v4())
        return false;
    Bytes16 network = ToBytes(block.network);
    Bytes16 peer = ToBytes(address);
    unsigned bits = PrefixIn16(block.network, block.prefix);
    for (unsigned i = 0; i < 16 && bits > 0; ++i) {
        unsigned take = bits >= 8 ? 8 : bits;
        auto mask = static_cast<unsigned char>(0xFF << (8 - take));
        if ((network[i] & mask) != (peer[i] & mask))
            return false;
        bits -= take;
    }
    return true;
}

bool TClientFilter::Allows(const asio::ip::address& address) const {
    // An IPv4 peer reached over an IPv6 socket counts as the IPv4 address.
    asio::ip::address peer = address;
    if (peer.is_v6() && peer.to_v6().is_v4_mapped())
        peer = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
    // Blocks only ever allow, so their order does not affect the answer.
    for (const TBlock& block : blocks_) {
        if (Contains(block, peer))
            return true;
    }
    return false;
}

} // namespace tavrel
