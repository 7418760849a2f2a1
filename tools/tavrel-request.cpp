// Sends one request to an interface, as the PMS does, and prints the answer:
//   tavrel-request [--host H] --port P [--file F | --file - | --status | TEXT]
// Exit codes: 0 answered, 2 cannot connect, 3 closed without a response,
// 64 bad arguments.
#include "common/IoUtils.h"
#include "common/Version.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <netdb.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// This limits each wait for data, not the whole exchange: it starts anew after every piece
// received.
constexpr int NoResponseSeconds = 120;

constexpr const char* UsageText =
    "usage: tavrel-request [--host H] --port P [--file F | --file - | --status | TEXT]\n"
    "       tavrel-request --help | --version\n"
    "  Sends TEXT (or the content of file F, or standard input for -) followed\n"
    "  by one NUL byte and prints the response without its NUL. --status sends\n"
    "  the health check <TavrelStatus/>, which never touches the device. The host\n"
    "  defaults to 127.0.0.1; P is a port number from 1 to 65535.\n"
    "  Exit codes: 0 answered, 2 cannot connect, 3 closed without a response,\n"
    "  64 bad arguments.\n";

int Usage() {
    std::cerr << UsageText;
    return 64;
}

// getaddrinfo takes any service name and wraps numbers beyond 65535, so a
// typo would reach some other port.
bool IsPortNumber(const std::string& text) {
    // The whole text must be digits: "80x" stops before its end, and an empty text, a sign or a
    // leading space is an error. "70000" parses but is out of range, and a number too large for
    // unsigned is reported as an error instead of wrapping.
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

// Returns a connected socket, which the caller must close, or -1 once the reason has been printed.
int Connect(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        std::cerr << "tavrel-request: " << host << ": " << gai_strerror(rc) << "\n";
        return -1;
    }
    int fd = -1;
    int error = 0;
    // A name may stand for several IPv4 and IPv6 addresses; they are tried in the order given
    // until one accepts.
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        // Kept before close, which may change errno; the message after the loop reports the last
        // address's failure.
        error = errno;
        ::close(fd);
        // Without this reset, a failure at the last address would return the number of a closed
        // socket.
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0)
        std::cerr << "tavrel-request: cannot connect to " << host << " port " << port << ": "
                  << std::strerror(error) << "\n";
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", port, text, file;
    bool haveText = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << UsageText;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "tavrel-request " << tavrel::ProgramVersion << "\n";
            return 0;
        }
        if (arg == "--status" && !haveText) {
            text = "<TavrelStatus/>";
            haveText = true;
        } else if ((arg == "--host" || arg == "--port" || arg == "--file") && i + 1 < argc) {
            // The value is taken whatever it looks like, so "--file -" works. An option standing
            // last has no value and falls through to the usage text.
            std::string value = argv[++i];
            (arg == "--host" ? host : arg == "--port" ? port : file) = value;
        } else if (!haveText && arg.rfind("--", 0) != 0) {
            text = arg;
            haveText = true;
        } else {
            return Usage();
        }
    }
    // Text and a file exclude each other, but neither is required: with only a port, the request
    // is empty and just the NUL is sent.
    if (port.empty() || (haveText && !file.empty()))
        return Usage();
    if (!IsPortNumber(port)) {
        std::cerr << "tavrel-request: the port must be a number from 1 to 65535, not '" << port
                  << "'\n";
        return 64;
    }
    if (file == "-") {
        std::stringstream content;
        content << std::cin.rdbuf();
        text = content.str();
    } else if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "tavrel-request: cannot read " << file << "\n";
            return 64;
        }
        std::stringstream content;
        content << in.rdbuf();
        text = content.str();
    }

    int fd = Connect(host, port);
    if (fd < 0)
        return 2;
    // The NUL needs an explicit length of 1, as the literal "\0" would be appended as an empty
    // string.
    tavrel::SendAll(fd, text + std::string(1, '\0'));

    std::string received;
    char buffer[8192];
    for (;;) {
        // The answer may come in several pieces, so they are gathered until one brings the NUL.
        // The server need not close the connection to end its answer.
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, NoResponseSeconds * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        // 0 means that the wait ran out. It ends the loop as an error does, and with no NUL
        // received the exit code is 3.
        if (ready <= 0)
            break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
        if (received.find('\0') != std::string::npos)
            break;
    }
    ::close(fd);
    size_t nul = received.find('\0');
    // A partial answer is not printed, so standard output carries complete responses only.
    if (nul == std::string::npos) {
        std::cerr << "tavrel-request: the server closed the connection without a response\n";
        return 3;
    }
    // Bytes after the first NUL are dropped: of "<a/>", NUL, "xy", only "<a/>" is printed.
    std::cout << received.substr(0, nul);
    // A line end for the reader at a terminal; scripts get the exact bytes.
    if (isatty(STDOUT_FILENO))
        std::cout << "\n";
    return 0;
}
