#pragma once

#include "transport/device/RequestTaskUnit.h"
#include "transport/device/WakeSignalUnit.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

class TServedConnection;

// Threads that run requests from one queue, in arrival order: at most
// `threads` of them, started when work arrives and kept for the next task
// (an idle one ends after a while), so a burst neither starts a thread per
// request nor makes more threads than the queue allows. The code shared by
// the general pool (TWorkerPool) and a device's queue (TDeviceQueue).
//
// Everything here is guarded by one lock and may be called from any thread.
// Workers share the queue, so one still busy when the server has stopped
// waiting for it keeps what it uses alive.
class TWorkerQueue : public std::enable_shared_from_this<TWorkerQueue> {
public:
    // Runs one task on its connection; an exception it lets out is dropped.
    // `finish` gets the connection back when its last handle is dropped.
    using TRunner = std::function<void(TRequestTask& task, TServedConnection& connection)>;
    using TFinisher = std::function<void(TOpenConnection&& connection)>;

    struct TSetup {
        TRunner run;
        TFinisher finish;
        std::size_t threads = 1;
        std::size_t queueLimit = SIZE_MAX;
        // A worker without a task waits this long for the next one before
        // it ends.
        std::chrono::steady_clock::duration idleLifetime = std::chrono::seconds(30);
        // The workers' thread name, as `ps -L` and /proc show it.
        std::string threadName;
    };

    explicit TWorkerQueue(TSetup setup);
    virtual ~TWorkerQueue() = default;
    TWorkerQueue(const TWorkerQueue&) = delete;
    TWorkerQueue& operator=(const TWorkerQueue&) = delete;

    enum class TSubmitted { Queued, Full, NoThread };
    // Queues the task, starting a worker when none is idle and the queue may
    // grow. Full: `queueLimit` tasks are waiting already. NoThread: no worker
    // exists and none could be started: the queue's tasks, this one among
    // them, are closed unanswered. A task refused as Full is left to the
    // caller, untouched, to close once it has told of it.
    TSubmitted Submit(TRequestTask&& task);

    // Takes one of the queue's places to run a task on the calling thread
    // (RunClaimed), for a caller that would otherwise wake a sleeping worker
    // and wait for nothing: true when no task waits, fewer than `threads`
    // run and no worker is awake. Otherwise the task goes through Submit.
    bool Claim();
    // Runs a task on the place Claim took, as a worker would; meanwhile
    // queued tasks wait for it as for a worker's.
    void RunClaimed(TRequestTask task);

    // Tasks queued and not started.
    std::size_t Waiting();

    // Closes every queued task that has not started; returns how many.
    std::size_t DropQueued();
    // True once no task runs, false when one still runs at `deadline`.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline);
    // Shuts the connections of the tasks still running: their writes fail.
    void ShutdownBusy();
    // Idle workers end now, busy ones when their task is done; Submit may
    // start workers again afterwards.
    void Stop();

protected:
    // Closes every queued task that has not started and has waited longer
    // than `limit`; calls `dropped` for each (with the lock released).
    void DropExpired(std::chrono::steady_clock::duration limit,
                     const std::function<void(const TRequestTask&)>& dropped);

private:
    friend class TServedConnection;
    // Counts as a running task until the returned token is dropped: a
    // connection kept past its task.
    std::shared_ptr<void> HoldBusy();
    const TFinisher& Finisher() const { return setup_.finish; }

    static void WorkerLoop(std::shared_ptr<TWorkerQueue> self);
    // Runs the task at the head of the queue; the lock is held on entry and
    // on return.
    void RunFront(std::unique_lock<std::mutex>& guard);
    // Runs `task`, counted as running and busy already; the lock is held on
    // entry and on return.
    void Run(std::unique_lock<std::mutex>& guard, TRequestTask task, bool claimed);
    // Whether a worker may start the next task now.
    bool Runnable() const {
        return !tasks_.empty() && running_ < std::max<size_t>(setup_.threads, 1);
    }

    const TSetup setup_;
    std::mutex lock_;
    std::condition_variable idle_;
    TWakeSignal work_;
    std::deque<TRequestTask> tasks_;
    std::size_t threads_ = 0;
    std::size_t waiting_ = 0;
    std::size_t busy_ = 0;
    // Tasks being run now, by workers or by callers that claimed a place:
    // never more than `threads`, so a device's operations stay one at a
    // time. Unlike busy_, a connection kept past its task is not counted.
    std::size_t running_ = 0;
    bool stop_ = false;
    // As many as the workers at most: a vector that stops growing early
    // rather than a tree node per request.
    std::vector<TSocket*> runningSockets_;
};

} // namespace tavrel
