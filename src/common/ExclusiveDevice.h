#pragma once

#include <mutex>

namespace tavrel {

// What every device class shares: one caller at a time. The system (a request
// handler, a test dialog) runs each whole device operation through Exclusive,
// so drivers need no lock of their own.
template <typename Device> class TExclusiveDevice {
public:
    template <typename Operation> auto Exclusive(Operation&& operation) {
        std::lock_guard<std::mutex> guard(operationLock_);
        return operation(static_cast<Device&>(*this));
    }

private:
    std::mutex operationLock_;
};

} // namespace tavrel
