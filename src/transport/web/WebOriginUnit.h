#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// The web origins whose pages may call the server, as the AllowedOrigins
// setting lists them: exact `scheme://host[:port]` entries. A page's origin
// is all a browser vouches for, so nothing looser than an exact match is
// offered: no wildcard, no suffix, no "null" (which every sandboxed frame and
// local file sends).
class TOriginList {
public:
    // None: every page is refused.
    TOriginList() = default;
    // A comma-separated list such as "http://127.0.0.1:8080, https://pms.example".
    // Entries that are no origin are left out and named in `rejected`.
    static TOriginList FromList(const std::string& list, std::vector<std::string>& rejected);

    // `origin` as a browser sends it in its Origin header.
    bool Allows(std::string_view origin) const;

private:
    std::vector<std::string> origins_;
};

// The origin in the form browsers send it (lower-case scheme and host, no
// default port), or empty when `text` is no http or https origin.
std::string NormalOrigin(std::string_view text);

// Whether a Host header names this machine: a loopback name or address, or
// one of its own addresses, with or without a port. A page of any other name
// that reaches a local port got there by a rebound DNS name.
bool NamesThisMachine(std::string_view host);

} // namespace tavrel
