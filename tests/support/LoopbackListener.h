#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tavrel::test {

// A socket listening on 127.0.0.1 at a port the kernel chooses, and a thread
// that hands it every connection until Stop: the base of the stand-ins the
// tests put between a program and its peer, or in the peer's place.
class LoopbackListener {
public:
    // `serve` gets each accepted connection, which it owns. Throws
    // std::runtime_error naming `who` when no socket can be made.
    LoopbackListener(const std::string& who, std::function<void(int client)> serve);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return port_; }
    // Readable once Stop began: what waits on a connection polls it too, so
    // that it ends with the listener.
    int StopSignal() const { return wake_[0]; }
    bool Stopping() const { return stop_; }
    // Ends the accepting; what `serve` started is its owner's to end.
    void Stop();

private:
    void Accept();

    const std::function<void(int)> serve_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
};

} // namespace tavrel::test
