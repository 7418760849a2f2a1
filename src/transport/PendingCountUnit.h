#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tavrel {

// Work handed on and not yet done (answers on their way), counted by
// tokens, so that a stop can wait for it. A token may outlive its count's
// owner; any thread may take, drop or wait.
class TPendingCount {
public:
    // Counts until the token is dropped.
    std::shared_ptr<void> Token() {
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            ++state_->count;
        }
        return std::shared_ptr<void>(nullptr, [state = state_](void*) {
            std::lock_guard<std::mutex> guard(state->lock);
            if (--state->count == 0)
                state->done.notify_all();
        });
    }
    // True once none is pending, false when some still are at `deadline`.
    bool WaitNone(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> guard(state_->lock);
        return state_->done.wait_until(guard, deadline, [&] { return state_->count == 0; });
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->count;
    }

private:
    struct TState {
        std::mutex lock;
        std::condition_variable done;
        std::size_t count = 0; // guarded by lock
    };
    const std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

} // namespace tavrel
