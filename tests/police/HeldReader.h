#pragma once

#include "police/BasePoliceUnit.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tavrel::test {

// A reader that holds its read until the test lets it go, to keep a request
// inside the device while the server stops.
class HeldReader : public TBasePolice {
public:
    std::unique_ptr<TGuest> ReadCard() override {
        std::unique_lock<std::mutex> guard(lock_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return released_; });
        return nullptr;
    }
    // Whether a read came in within ten seconds.
    bool WaitInside() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return inside_; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool inside_ = false, released_ = false;
};

} // namespace tavrel::test
