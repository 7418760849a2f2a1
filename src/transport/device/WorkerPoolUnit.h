#pragma once

#include "transport/device/WorkerQueueUnit.h"

#include <chrono>
#include <cstddef>
#include <utility>

namespace tavrel {

// The pool for requests that need no device: several workers, a queue
// without limit, so that none of these requests waits behind another for
// long.
class TWorkerPool : public TWorkerQueue {
public:
    TWorkerPool(TRunner run, TFinisher finish, std::size_t threads,
                std::chrono::steady_clock::duration idleLifetime)
        : TWorkerQueue({std::move(run), std::move(finish), threads, SIZE_MAX, idleLifetime,
                        "tavrel-worker"}) {}
};

} // namespace tavrel
