#pragma once

#include "common/FileDescriptor.h"
#include "transport/request/MessageHandlerUnit.h"

#include <functional>
#include <string>
#include <string_view>

namespace tavrel {

// A connected socket in non-blocking mode, as the I/O thread leaves it,
// owned by whoever has its request: a plain descriptor, closed when the
// object ends. Writing never waits for the client: what it does not take at
// once is kept for the I/O thread to send as the client reads.
class TSocket : public TConnection {
public:
    explicit TSocket(int fd) : fd_(fd) {}
    // An answer still not taken by the client when its socket ends is
    // reported to whoever asked (see WhenUndelivered).
    ~TSocket() override;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    int Fd() const { return fd_.Get(); }
    // The client's address for the log; empty when the socket no longer has
    // one.
    std::string PeerAddress() const;

    // Sends what the client takes now and keeps the rest; throws
    // std::system_error when the client is gone. A last part shorter than a
    // segment may wait for EndSending or the close to leave with it: nothing
    // follows an answer.
    void Write(std::string_view bytes) override;
    void WhenUndelivered(std::function<void()> report) override;

    // Bytes written but not yet taken by the client.
    bool HasPending() const { return !pending_.empty(); }
    // Sends what the client takes now of the bytes kept; true once none is
    // left. Throws std::system_error when the client is gone.
    bool Flush();

    enum class TPeer { Open, Ended, Reset };
    // Whether the client is still there, without waiting: bytes it sent
    // after its request are read and dropped, so that an end or a reset
    // behind them shows.
    TPeer PeerState();

    // Ends the sending side: the response is complete.
    void EndSending();
    // Both directions: the client sees the end at once.
    void Shutdown();

private:
    TFileDescriptor fd_;
    std::string pending_;
    std::function<void()> undelivered_;
};

} // namespace tavrel
