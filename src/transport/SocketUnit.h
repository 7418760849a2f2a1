#pragma once

#include "common/FileDescriptor.h"
#include "transport/MessageHandlerUnit.h"

#include <string_view>

namespace tavrel {

// A connected socket that a worker owns once its request has been read: a
// plain descriptor, closed when the object ends. It may be in non-blocking
// mode (as the I/O thread leaves it); writes wait for room all the same.
class TSocket : public TConnection {
public:
    explicit TSocket(int fd) : fd_(fd) {}

    int Fd() const { return fd_.Get(); }

    // Sends every byte, waiting for room as long as it takes, or throws
    // std::system_error. A last part shorter than a segment may wait for
    // EndSending or the close to leave with it: nothing follows an answer.
    void Write(std::string_view bytes) override;

    enum class TPeer { Open, Ended, Reset };
    // Whether the client is still there, without waiting: bytes it sent
    // after its request are read and dropped, so that an end or a reset
    // behind them shows.
    TPeer PeerState();

    // Ends the sending side: the response is complete.
    void EndSending();
    // Both directions: a write blocked on the peer gives up at once.
    void Shutdown();

private:
    TFileDescriptor fd_;
};

} // namespace tavrel
