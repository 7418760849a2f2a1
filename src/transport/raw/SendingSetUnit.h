#pragma once

#include "transport/LogLimiterUnit.h"
#include "transport/PendingCountUnit.h"
#include "transport/raw/ClosingSetUnit.h"
#include "transport/raw/OpenConnectionUnit.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace tavrel {

// Answers the client has not taken yet, sent by the I/O thread as the
// client reads, until the send bound; a worker never waits on a client.
// Each answer counts from the moment a worker hands it over, so that a stop
// can wait for it. A connection whose answer went out goes on to the
// closing set.
class TSendingSet {
public:
    TSendingSet(asio::io_context& io, TLogLimiter& log,
                std::chrono::steady_clock::duration sendBound, TClosingSet& closing);

    // Takes answers again after a stop.
    void Start() { closed_ = false; }
    // From any thread: the connection's answer is not taken whole yet.
    void HandOver(TOpenConnection connection);
    // Closes (and logs) the connections past their send bound. I/O thread
    // only.
    void CloseOverdue();
    // True once every answer handed over is sent or dropped, false when one
    // is still on its way at `deadline`.
    bool WaitSent(std::chrono::steady_clock::time_point deadline);
    // Closes every connection, its answer reported undelivered; none is
    // taken until the next Start. I/O thread only.
    void CloseAll();

private:
    struct TSending;

    void Take(TOpenConnection connection, std::shared_ptr<void> counted);
    void SendRest(const std::shared_ptr<TSending>& answer);

    asio::io_context& io_;
    TLogLimiter& log_;
    const std::chrono::steady_clock::duration sendBound_;
    TClosingSet& closing_;
    std::vector<std::shared_ptr<TSending>> sending_; // the I/O thread's
    // The answers handed over and not yet sent or dropped.
    TPendingCount count_;
    // Set once the I/O thread has closed everything at a stop: nothing may
    // be handed to it any more.
    std::atomic<bool> closed_{false};
};

} // namespace tavrel
