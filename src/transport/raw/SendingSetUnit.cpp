/*
 * Finishes sending answers that clients were too slow to take at once. HandOver posts a connection
 * to the io_context, where Take gives it a deadline and SendRest flushes, waits until the
 * descriptor is writable and repeats until nothing is left. CloseOverdue and CloseAll cut that
 * loop short by dropping the entry. The list of answers has no lock, because only the I/O thread
 * uses it.
 */
#include "transport/raw/SendingSetUnit.h"

#include <algorithm>
#include <asio/post.hpp>
#include <exception>
#include <string>
#include <utility>

namespace tavrel {

using std::chrono::steady_clock;

struct TSendingSet::TSending {
    TSending(TOpenConnection c, std::shared_ptr<void> n, steady_clock::time_point d)
        : connection(std::move(c)), deadline(d), counted(std::move(n)) {}
    TOpenConnection connection;
    steady_clock::time_point deadline;
    std::optional<asio::posix::stream_descriptor> waiter;
    std::shared_ptr<void> counted;
    // Closes now: the client's end shows at once, an answer not taken is
    // reported, and the wait for room ends with operation_aborted.
    void Drop() {
        // The TSocket owns the descriptor, so the waiter gives it up unclosed; its destructor
        // would otherwise close it a second time.
        if (waiter)
            waiter->release();
        waiter.reset();
        connection.socket.reset();
        connection.slot.Release();
        // Goes last, after the socket's destructor has made its report, so WaitSent cannot return
        // before that.
        counted.reset();
    }
    ~TSending() { Drop(); }
};

TSendingSet::TSendingSet(asio::io_context& io, TLogLimiter& log, steady_clock::duration sendBound,
                         TClosingSet& closing)
    : io_(io), log_(log), sendBound_(sendBound), closing_(closing) {}

void TSendingSet::HandOver(TOpenConnection connection) {
    if (closed_)
        return; // closed with the task, the answer reported undelivered
    // The I/O thread sends the rest as the client reads, and the worker goes
    // on. It runs only while it holds the server's state.
    asio::post(io_, [this, connection = std::move(connection), counted = count_.Token()]() mutable {
        Take(std::move(connection), std::move(counted));
    });
}

// HandOver takes the token before posting, so an answer still queued for the I/O thread counts
// too.
bool TSendingSet::WaitSent(steady_clock::time_point deadline) {
    return count_.WaitNone(deadline);
}

void TSendingSet::Take(TOpenConnection connection, std::shared_ptr<void> counted) {
    if (closed_)
        return;
    // The deadline is set once: a client that reads slowly but steadily does not extend it.
    auto answer = std::make_shared<TSending>(std::move(connection), std::move(counted),
                                             steady_clock::now() + sendBound_);
    try {
        answer->waiter.emplace(io_, answer->connection.socket->Fd());
        sending_.push_back(answer);
    } catch (const std::exception& e) {
        log_.Write("memory", std::string("连接处理失败: ") + e.what());
        return;
    }
    SendRest(answer);
}

void TSendingSet::SendRest(const std::shared_ptr<TSending>& answer) {
    bool done = false;
    try {
        done = answer->connection.socket->Flush();
    } catch (const std::exception&) {
        // The client left: its connection ends here, the answer reported
        // undelivered.
        answer->Drop();
    }
    if (!answer->connection.socket || done) {
        // Moved out first, so that Drop frees the waiter and the count but leaves the socket open
        // for the closing set.
        TOpenConnection connection = std::move(answer->connection);
        answer->Drop();
        sending_.erase(std::remove(sending_.begin(), sending_.end(), answer), sending_.end());
        if (connection.socket) {
            connection.socket->EndSending();
            closing_.Take(std::move(connection));
        }
        return;
    }
    answer->waiter->async_wait(asio::posix::descriptor_base::wait_write,
                               [this, answer](std::error_code ec) {
                                   // A wait can complete without error just before Drop and run
                                   // after it, hence the look at the socket.
                                   if (!ec && answer->connection.socket)
                                       SendRest(answer);
                               });
}

void TSendingSet::CloseOverdue() {
    auto now = steady_clock::now();
    // A removal moves the last entry into slot i, so i stays: with A, B, C and A overdue, C is
    // looked at next, then B.
    for (size_t i = 0; i < sending_.size();) {
        std::shared_ptr<TSending> answer = sending_[i];
        if (answer->deadline > now) {
            ++i;
            continue;
        }
        std::string address = answer->connection.socket->PeerAddress();
        log_.Write("send-timeout " + address, "客户端未在 " + LogWholeSeconds(sendBound_) +
                                                  " 秒内取走应答，连接已关闭: " + address);
        answer->Drop();
        sending_[i] = std::move(sending_.back());
        sending_.pop_back();
    }
}

void TSendingSet::CloseAll() {
    closed_ = true;
    // Waiting handlers hold references of their own, so clearing the list alone would leave the
    // sockets open.
    for (const std::shared_ptr<TSending>& answer : sending_)
        answer->Drop();
    sending_.clear();
}

} // namespace tavrel
