#include "transport/raw/ClosingSetUnit.h"

#include <algorithm>
#include <asio/post.hpp>
#include <iterator>
#include <utility>

namespace tavrel {

using std::chrono::steady_clock;

namespace {

// After its answer, a connection is drained this long at most.
constexpr auto LingerTime = std::chrono::seconds(2);
// How often connections past their answer are looked at while there are
// any: each one first a moment after its answer, then again after a pause
// that starts at the tick and doubles up to the longest. Most clients have
// ended by the first look, so a connection costs one look and its close
// rather than a round through the reactor.
constexpr auto ClosingTick = std::chrono::milliseconds(4);
constexpr auto ClosingFirstLook = std::chrono::milliseconds(8);
constexpr auto ClosingLongestPause = std::chrono::milliseconds(256);

} // namespace

void TClosingSet::Start() {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
}

bool TClosingSet::Add(TOpenConnection&& connection) {
    auto now = steady_clock::now();
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_)
        return false; // closed with the task
    handedOver_.push_back(
        {std::move(connection), now + LingerTime, now + ClosingFirstLook, ClosingTick});
    return !std::exchange(timerRuns_, true);
}

void TClosingSet::HandOver(TOpenConnection connection) {
    // The client has just been sent its answer and has hardly ended yet: the
    // I/O thread looks at it later rather than this thread now. The timer
    // runs on the I/O thread only, which holds the server's state.
    if (Add(std::move(connection)))
        asio::post(timer_.get_executor(), [this] { StartTimer(); });
}

void TClosingSet::Take(TOpenConnection connection) {
    if (Add(std::move(connection)))
        StartTimer();
}

void TClosingSet::StartTimer() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_)
            return;
    }
    timer_.expires_after(ClosingTick);
    timer_.async_wait([this](std::error_code ec) {
        if (!ec)
            Check();
    });
}

void TClosingSet::Check() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_)
            return;
        std::move(handedOver_.begin(), handedOver_.end(), std::back_inserter(closing_));
        handedOver_.clear();
        if (closing_.empty()) {
            timerRuns_ = false;
            return;
        }
    }
    auto now = steady_clock::now();
    for (size_t i = 0; i < closing_.size();) {
        TClosing& c = closing_[i];
        if (c.next > now) {
            ++i;
            continue;
        }
        if (now >= c.until || c.connection.socket->PeerState() != TSocket::TPeer::Open) {
            // The client's end (or a reset, or time up): closed here.
            std::swap(c, closing_.back());
            closing_.pop_back();
            continue;
        }
        c.next = std::min(now + c.pause, c.until);
        c.pause = std::min<steady_clock::duration>(c.pause * 2, ClosingLongestPause);
        ++i;
    }
    StartTimer();
}

void TClosingSet::CloseAll() {
    timer_.cancel();
    closing_.clear();
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    handedOver_.clear();
    timerRuns_ = false;
}

} // namespace tavrel
