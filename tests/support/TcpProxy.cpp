/*
 * Relays bytes between each accepted client and the target port, one thread per connection, and
 * can break that relay in two ways a test asks for. The listener hands over client sockets, and
 * Pass polls both ends together with the listener's stop signal. Both faults are flags shared by
 * all connections: losing a commit answer ends one connection, while the blackhole, once begun,
 * stays for the proxy's life. Destruction sets the stop flag, stops the listener, then joins the
 * threads.
 */
#include "support/TcpProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrel::test {

namespace {

// send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

TcpProxy::TcpProxy(uint16_t target)
    : target_(target), listener_("proxy", [this](int client) {
          std::lock_guard<std::mutex> guard(lock_);
          connections_.emplace_back([this, client] { Pass(client); });
      }) {}

TcpProxy::~TcpProxy() {
    stop_ = true;
    listener_.Stop();
    // Takes no lock_, so it relies on Stop having ended the handing over of connections.
    for (std::thread& connection : connections_)
        connection.join();
}

void TcpProxy::BlackholeAt(std::string text) {
    std::lock_guard<std::mutex> guard(blackholeLock_);
    blackholeAt_ = std::move(text);
}

bool TcpProxy::Swallows(const char* data, size_t size) {
    std::lock_guard<std::mutex> guard(blackholeLock_);
    // An empty text is ruled out first, since find would match it in any data.
    if (!blackholeAt_.empty() && std::string(data, size).find(blackholeAt_) != std::string::npos)
        blackholed_ = true;
    return blackholed_;
}

void TcpProxy::Hold() {
    pollfd wake{listener_.StopSignal(), POLLIN, 0};
    // An interrupted poll returns -1 and is tried again.
    while (!stop_ && ::poll(&wake, 1, -1) <= 0) {
    }
}

void TcpProxy::Pass(int client) {
    if (blackholed_) {
        Hold();
        ::close(client);
        return;
    }
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(target_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(server);
        ::close(client);
        return;
    }
    // A simple-query message holding only "commit".
    const std::string commit("commit\0", 7);
    bool cutAfterAnswer = false;
    char buffer[65536];
    while (!stop_) {
        pollfd fds[3] = {
            {client, POLLIN, 0}, {server, POLLIN, 0}, {listener_.StopSignal(), POLLIN, 0}};
        if (::poll(fds, 3, -1) <= 0)
            continue;
        if (fds[2].revents)
            break;
        if (fds[0].revents) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            // Not even the client's end of the connection passes.
            if (blackholed_ || (n > 0 && Swallows(buffer, static_cast<size_t>(n)))) {
                Hold();
                break;
            }
            if (n <= 0 || !SendAll(server, buffer, static_cast<size_t>(n)))
                break;
            // Checked after the forward, so the server gets the commit whose answer is to be lost.
            if (loseCommit_ &&
                std::string(buffer, static_cast<size_t>(n)).find(commit) != std::string::npos) {
                loseCommit_ = false;
                cutAfterAnswer = true;
            }
        }
        if (fds[1].revents) {
            ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            // Another connection may have begun the blackhole; what was just read is dropped.
            if (blackholed_) {
                Hold();
                break;
            }
            if (n <= 0)
                break;
            if (cutAfterAnswer) {
                // The server committed and said so; the client never hears it.
                ++lost_;
                break;
            }
            if (!SendAll(client, buffer, static_cast<size_t>(n)))
                break;
        }
    }
    ::close(server);
    ::close(client);
}

} // namespace tavrel::test
