#pragma once

#include <cstdint>
#include <string>

namespace tavrel::test {

// A plain blocking TCP client on loopback, as the PMS speaks to the server.
class TestClient {
public:
    // Connects to 127.0.0.1:port from `source` (another loopback address
    // stands for another machine); throws when it cannot.
    explicit TestClient(uint16_t port, const char* source = nullptr);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // False once the server has refused them (it closed the connection and
    // the bytes were met by a reset).
    bool Send(const std::string& bytes);
    // Half-closes the sending side.
    void ShutdownWrite();
    // Gives up the connection: an orderly close, or with `reset` a reset, as
    // a client that stops waiting does.
    void Close(bool reset = false);
    // Whether the server ended the connection in order (not by a reset)
    // during the last ReadAll.
    bool EndedInOrder() const { return endedInOrder_; }
    // Everything the server sends until it closes the connection; gives up
    // after `seconds` (then TimedOut() is true).
    std::string ReadAll(int seconds = 20);
    bool TimedOut() const { return timedOut_; }
    // Whether this process still holds the server's end of the connection,
    // for a server that runs in the test's own process: it closes that end
    // once the request is done with it.
    bool ServerEndOpen() const;

private:
    int fd_ = -1;
    bool timedOut_ = false;
    bool endedInOrder_ = false;
};

// Sends `request` followed by one NUL and returns everything sent back.
std::string Exchange(uint16_t port, const std::string& request, const char* source = nullptr);

} // namespace tavrel::test
