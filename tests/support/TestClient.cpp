/*
 * A plain TCP client for tests that talk to a server on loopback byte by byte. The constructor
 * connects or throws; after that a test sends, may close its writing side, and reads until the
 * server ends the connection or falls silent. Exchange does all of this for one request.
 * ServerEndOpen works only when the server runs in the same process, as it searches this process's
 * own descriptors.
 */
#include "support/TestClient.h"

#include "common/IoUtils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrel::test {

TestClient::TestClient(uint16_t port, const char* source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    // Binding to a source address first makes the server see the client as coming from there; the
    // port stays 0, so the kernel chooses it.
    if (source) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd_);
            throw std::runtime_error(std::string("cannot bind to ") + source);
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
}

namespace {

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

} // namespace

bool TestClient::ServerEndOpen() const {
    sockaddr_in mine{}, theirs{};
    socklen_t length = sizeof mine;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &length) != 0)
        return false;
    length = sizeof theirs;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&theirs), &length) != 0)
        return false;
    // The server's end is the mirror image of this socket: if this one goes from port 50000 to
    // 8080, that one goes from 8080 to 50000. Both addresses must match, since other clients of
    // the same server share its port.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t size = sizeof local;
        // getsockname fails for descriptors that are not sockets, which skips files, pipes and the
        // folder being listed.
        if (fd == fd_ || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            continue;
        size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
            SameAddress(local, theirs) && SameAddress(peer, mine))
            return true;
    }
    return false;
}

TestClient::~TestClient() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TestClient::Send(const std::string& bytes) {
    // False when the server closed on us; what it sent is read later.
    return SendAll(fd_, bytes);
}

void TestClient::ShutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

void TestClient::Close(bool reset) {
    if (reset) {
        // Lingering for 0 seconds makes close drop unsent data and send a reset instead of the
        // usual orderly end.
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd_);
    // Marks the socket as closed, so the destructor does not close a number that may by then
    // belong to another descriptor.
    fd_ = -1;
}

std::string TestClient::ReadAll(int seconds) {
    std::string received;
    endedInOrder_ = false;
    char buffer[8192];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // The limit is for each wait, not for the whole answer: with 5 seconds, a server that
        // sends something every 4 never runs into it.
        int ready = ::poll(&p, 1, seconds * 1000);
        if (ready == 0) {
            timedOut_ = true;
            return received;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // 0 bytes means the server closed in order; an error such as a reset leaves this
            // false. What came before is returned either way.
            endedInOrder_ = n == 0;
            return received;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
}

std::string Exchange(uint16_t port, const std::string& request, const char* source) {
    TestClient client(port, source);
    // The request is closed by one zero byte, built by count because a "\0" literal would convert
    // to an empty string. A failed send is not reported, so that an answer sent before the server
    // closed can still be read.
    client.Send(request + std::string(1, '\0'));
    return client.ReadAll();
}

} // namespace tavrel::test
