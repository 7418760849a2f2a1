#pragma once

#include "transport/raw/OpenConnectionUnit.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <mutex>
#include <vector>

namespace tavrel {

// Connections past their answer, drained until the client ends, so that
// bytes the client sent after its request do not make the close a reset
// that could destroy the answer on its way. Workers hand them over under
// the set's lock; the I/O thread takes them on its timer, which runs while
// there are any.
class TClosingSet {
public:
    explicit TClosingSet(asio::io_context& io) : timer_(io) {}

    // Takes connections again after a stop.
    void Start();
    // From any thread: the connection's answer is complete.
    void HandOver(TOpenConnection connection);
    // The same on the I/O thread.
    void Take(TOpenConnection connection);
    // Closes every connection; none is taken until the next Start. I/O
    // thread only.
    void CloseAll();

private:
    struct TClosing {
        TOpenConnection connection;
        std::chrono::steady_clock::time_point until;
        std::chrono::steady_clock::time_point next;
        std::chrono::steady_clock::duration pause;
    };

    // Adds the connection; true when the timer must be started.
    bool Add(TOpenConnection&& connection);
    void StartTimer();
    void Check();

    asio::steady_timer timer_;
    std::mutex lock_;
    std::vector<TClosing> handedOver_; // guarded by lock_
    bool timerRuns_ = false;           // guarded by lock_
    bool stopping_ = false;            // guarded by lock_
    std::vector<TClosing> closing_;    // the I/O thread's
};

} // namespace tavrel
