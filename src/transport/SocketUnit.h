#pragma once

#include "transport/MessageHandlerUnit.h"

#include <string_view>

namespace tavrel {

// A connected socket that a worker owns once its request has been read: a
// plain descriptor in blocking mode, closed when the object ends.
class TSocket : public TConnection {
public:
    explicit TSocket(int fd);
    ~TSocket() override;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    int Fd() const { return fd_; }
    // Sends every byte or throws std::system_error.
    void Write(std::string_view bytes) override;
    // Both directions: a write blocked on the peer gives up at once.
    void Shutdown();

private:
    int fd_;
};

} // namespace tavrel
