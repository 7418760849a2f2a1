/*
 * Decides which web origins and Host names the door accepts. Both kinds of text are lower-cased
 * and split into host and port by the same helper. Configured origins are rebuilt in one normal
 * form when the list is read, so that a request's origin needs only a string comparison, while a
 * Host is checked against loopback and the addresses the machine has at that moment.
 */
#include "transport/web/WebOriginUnit.h"

#include "common/StrUtils.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <sstream>

namespace tavrel {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower;
}

bool AllDigits(std::string_view text) {
    // Five digits at most keep std::stoul in NormalOrigin from overflowing; 99999 still passes
    // here and is refused there by its range check.
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool HostCharacter(char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_';
}

// Splits "host[:port]" (host possibly a bracketed IPv6 address); false when
// the text is no such thing.
bool SplitHostPort(std::string_view text, std::string_view& host, std::string_view& port) {
    // `host` and `port` are views into `text`, which must outlive them. An empty port means none
    // was given, as "host:" is refused.
    port = {};
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        // The brackets stay part of the host: "[::1]:8080" gives "[::1]" and "8080". ValidHost and
        // IsOwnAddress rely on them to tell IPv6.
        host = text.substr(0, close + 1);
        std::string_view rest = text.substr(close + 1);
        if (rest.empty())
            return true;
        if (rest.front() != ':')
            return false;
        port = rest.substr(1);
        return AllDigits(port);
    }
    size_t colon = text.rfind(':');
    // Without a colon the count is npos and the whole text is the host. An IPv6 address without
    // brackets, such as "::1", splits into ":" and "1", and the callers then refuse that host.
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
        port = text.substr(colon + 1);
        if (!AllDigits(port))
            return false;
    }
    return !host.empty();
}

bool ValidHost(std::string_view host) {
    // Needs a host that SplitHostPort accepted: it is not empty, and one that opens with a bracket
    // also ends with one, so size() - 2 cannot wrap.
    if (host.front() == '[') {
        std::string inner(host.substr(1, host.size() - 2));
        in6_addr address{};
        return inet_pton(AF_INET6, inner.c_str(), &address) == 1;
    }
    return std::all_of(host.begin(), host.end(), HostCharacter);
}

bool IsOwnAddress(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    int family = 0;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        family = AF_INET;
    else if (host.size() > 2 && host.front() == '[' &&
             inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1)
        family = AF_INET6;
    if (family == 0)
        return false;
    if (family == AF_INET && (ntohl(v4.s_addr) >> 24) == 127)
        return true;
    if (family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    // Read anew on each call, so an address gained or lost while the server runs counts at once.
    // If the list cannot be had, the host is taken as foreign.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, ::freeifaddrs);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may have no address at all, so the pointer is checked before its family is
        // read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != family)
            continue;
        if (family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr)
            return true;
        if (family == AF_INET6 &&
            std::memcmp(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, &v6, sizeof v6) ==
                0)
            return true;
    }
    return false;
}

} // namespace

std::string NormalOrigin(std::string_view text) {
    std::string lower = Lower(Trim(std::string(text)));
    std::string_view rest = lower;
    std::string_view scheme;
    std::string_view defaultPort;
    if (rest.starts_with("http://")) {
        scheme = "http://";
        defaultPort = "80";
    } else if (rest.starts_with("https://")) {
        scheme = "https://";
        defaultPort = "443";
    } else {
        return {};
    }
    rest.remove_prefix(scheme.size());
    std::string_view host;
    std::string_view port;
    if (!SplitHostPort(rest, host, port) || !ValidHost(host))
        return {};
    std::string origin = std::string(scheme) + std::string(host);
    if (!port.empty()) {
        unsigned long number = std::stoul(std::string(port));
        if (number == 0 || number > 65535)
            return {};
        if (std::to_string(number) != defaultPort)
            origin += ":" + std::to_string(number);
    }
    return origin;
}

TOriginList TOriginList::FromList(const std::string& list, std::vector<std::string>& rejected) {
    TOriginList origins;
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        item = Trim(item);
        if (item.empty())
            continue;
        std::string origin = NormalOrigin(item);
        // `rejected` is appended to, not cleared, and gets the entry as written but for the outer
        // blanks. Empty items, as after a trailing comma, are skipped without a mention.
        if (origin.empty())
            rejected.push_back(item);
        else
            origins.origins_.push_back(origin);
    }
    return origins;
}

bool TOriginList::Allows(std::string_view origin) const {
    // Browsers send the origin in its normal form; anything else is no
    // browser's and matches nothing.
    return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

bool NamesThisMachine(std::string_view hostHeader) {
    std::string_view host;
    std::string_view port;
    std::string lower = Lower(hostHeader);
    if (!SplitHostPort(lower, host, port))
        return false;
    // The port only has to be well formed; its number is not compared. "LOCALHOST:8080" passes,
    // while any other name, even the machine's own host name, is refused because IsOwnAddress
    // resolves nothing.
    return host == "localhost" || IsOwnAddress(std::string(host));
}

} // namespace tavrel
