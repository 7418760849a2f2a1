#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/resource.h>
#include <utility>

namespace tavrel {

// Open connections of one server, counted from acceptance to close, so that
// accepting can pause before the process runs out of descriptors. The count
// is shared: a worker still busy when its server is gone keeps it alive.
using TConnectionCount = std::shared_ptr<std::atomic<std::size_t>>;

// How many connections a server may hold open before it stops taking more:
// the descriptors the process may open, less a reserve for everything else
// it opens (the log, the database, the window system), where running out is
// far worse than a client waiting in the listen queue.
inline std::size_t OpenConnectionLimit() {
    constexpr rlim_t ReservedDescriptors = 64;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur -
                                    std::min(ReservedDescriptors, limit.rlim_cur / 2));
}

// One connection's place in the count, given back when the slot ends or is
// released. Moves with the connection from the reader to its worker.
class TConnectionSlot {
public:
    explicit TConnectionSlot(TConnectionCount count) : count_(std::move(count)) { ++*count_; }
    TConnectionSlot(TConnectionSlot&& other) noexcept = default;
    TConnectionSlot& operator=(TConnectionSlot&& other) noexcept {
        if (this != &other) {
            Release();
            count_ = std::move(other.count_);
        }
        return *this;
    }
    ~TConnectionSlot() { Release(); }
    TConnectionSlot(const TConnectionSlot&) = delete;
    TConnectionSlot& operator=(const TConnectionSlot&) = delete;

    void Release() {
        if (count_)
            --*std::exchange(count_, nullptr);
    }

private:
    TConnectionCount count_;
};

} // namespace tavrel
