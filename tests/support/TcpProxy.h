#pragma once

#include "support/LoopbackListener.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::test {

// A TCP proxy on loopback in front of a server, for faults of the network
// between a program and its database. Each connection is passed through as
// it is, unless told otherwise.
class TcpProxy {
public:
    explicit TcpProxy(uint16_t target);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    uint16_t Port() const { return listener_.Port(); }
    // The next PostgreSQL "commit" that passes reaches the server, and once
    // the server has answered it the connection is cut without the answer:
    // a commit whose outcome the client never learns.
    void LoseNextCommitAnswer() { loseCommit_ = true; }
    // How many commit answers were lost so far.
    int LostCommits() const { return lost_; }
    // From the first client message that holds `text` on, that message
    // included, nothing passes on any connection, new ones included, and no
    // socket is closed until the proxy ends: a network that drops every
    // packet while both ends still hold their connections.
    void BlackholeAt(std::string text);
    bool Blackholed() const { return blackholed_; }

private:
    void Pass(int client);
    // Whether `data` from a client starts the blackhole.
    bool Swallows(const char* data, size_t size);
    // Holds the connection's sockets open, passing nothing, until the end.
    void Hold();

    uint16_t target_;
    std::atomic<bool> loseCommit_{false};
    std::atomic<int> lost_{0};
    std::mutex blackholeLock_;
    std::string blackholeAt_;
    std::atomic<bool> blackholed_{false};
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::thread> connections_;
    // Last: it hands connections over from its start on.
    LoopbackListener listener_;
};

} // namespace tavrel::test
