#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace tavrel {

// Open connections of one server, counted from acceptance to close, so that
// accepting can pause before the process runs out of descriptors. The count
// is shared: a worker still busy when its server is gone keeps it alive.
using TConnectionCount = std::shared_ptr<std::atomic<std::size_t>>;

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
