#pragma once

#include "transport/ConnectionSlotUnit.h"
#include "transport/RequestXmlUnit.h"
#include "transport/SocketUnit.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tavrel {

// A complete request with the connection it came on.
struct TRequestTask {
    std::unique_ptr<TSocket> socket;
    TConnectionSlot slot;
    // The request, decoded and read.
    TRequest request;
    // What the request asks of the device, for the log; empty when it needs
    // none.
    std::string operation;
    std::chrono::steady_clock::time_point queued = std::chrono::steady_clock::now();
};

// Threads that run requests from one queue, in arrival order: at most
// `threads` of them, started when work arrives and kept for the next task
// (an idle one ends after a while), so a burst neither starts a thread per
// request nor makes more threads than the pool allows. A pool of one thread
// is a device's queue: its operations run one at a time.
//
// Everything here is guarded by one lock and may be called from any thread.
// Workers share the pool, so one still busy when the server has stopped
// waiting for it keeps what it uses alive.
class TWorkerPool : public std::enable_shared_from_this<TWorkerPool> {
public:
    // Runs one task; an exception it lets out is dropped. `finish` then gets
    // the task back to end its connection.
    using TRunner = std::function<void(TRequestTask& task)>;
    using TFinisher = std::function<void(TRequestTask&& task)>;

    // A worker without a task waits `idleLifetime` for the next one before
    // it ends.
    TWorkerPool(TRunner run, TFinisher finish, std::size_t threads,
                std::size_t queueLimit = SIZE_MAX,
                std::chrono::steady_clock::duration idleLifetime = std::chrono::seconds(30));

    enum class TSubmitted { Queued, Full, NoThread };
    // Queues the task, starting a worker when none is idle and the pool may
    // grow. Full: `queueLimit` tasks are waiting already. NoThread: no worker
    // exists and none could be started. Either way the task is closed
    // unanswered and not queued.
    TSubmitted Submit(TRequestTask task);

    // Closes every queued task that has not started and has waited longer
    // than `limit`; calls `dropped` for each (with the lock released).
    void DropExpired(std::chrono::steady_clock::duration limit,
                     const std::function<void(const TRequestTask&)>& dropped);
    // Closes every queued task that has not started; returns how many.
    std::size_t DropQueued();
    // True once no task runs, false when one still runs at `deadline`.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline);
    // Shuts the connections of the tasks still running: their writes fail.
    void ShutdownBusy();
    // Idle workers end now, busy ones when their task is done; Submit may
    // start workers again afterwards.
    void Stop();

    // Counts as a running task until the returned token is dropped: a
    // request whose answer comes after its task (see TConnection::Keep).
    std::shared_ptr<void> HoldBusy();

    // Tasks queued or running in this process, of every pool, also those a
    // server stopped waiting for.
    static int Running();
    // Worker threads alive in this process.
    static int Threads();

private:
    static void WorkerLoop(std::shared_ptr<TWorkerPool> self);

    const TRunner run_;
    const TFinisher finish_;
    const std::size_t maxThreads_;
    const std::size_t queueLimit_;
    const std::chrono::steady_clock::duration idleLifetime_;
    std::mutex lock_;
    std::condition_variable idle_;
    std::condition_variable work_;
    std::deque<TRequestTask> tasks_;
    std::size_t threads_ = 0;
    std::size_t waiting_ = 0;
    std::size_t busy_ = 0;
    bool stop_ = false;
    std::set<TSocket*> runningSockets_;
};

} // namespace tavrel
