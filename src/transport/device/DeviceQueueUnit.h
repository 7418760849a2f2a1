#pragma once

#include "transport/device/WorkerQueueUnit.h"

#include <chrono>
#include <cstddef>
#include <utility>

namespace tavrel {

// A device's queue: one worker, so the device's operations run one at a
// time, and a bounded queue whose requests may be dropped once they have
// waited too long.
class TDeviceQueue : public TWorkerQueue {
public:
    TDeviceQueue(TRunner run, TFinisher finish, std::size_t queueLimit,
                 std::chrono::steady_clock::duration idleLifetime)
        : TWorkerQueue(
              {std::move(run), std::move(finish), 1, queueLimit, idleLifetime, "tavrel-device"}) {}

    using TWorkerQueue::DropExpired;
};

} // namespace tavrel
