#pragma once

#include "transport/ConnectionSlotUnit.h"
#include "transport/SocketUnit.h"

#include <chrono>
#include <condition_variable>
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
    std::string request;
};

// The threads that run request handlers. Threads are kept for the next
// request and a new one is started only when every kept one is busy, so
// requests still run side by side without a thread start and end for each.
//
// Everything here is guarded by one lock and may be called from any thread.
// Workers share the pool, so one still busy when the server has stopped
// waiting for it keeps what it uses alive.
class TWorkerPool : public std::enable_shared_from_this<TWorkerPool> {
public:
    // Handles one request on its connection; the pool closes the connection
    // afterwards. An exception it lets out is dropped.
    using TRunner = std::function<void(TSocket& socket, const std::string& request)>;

    explicit TWorkerPool(TRunner run);

    // Hands the task to an idle worker, or to a new one when all are busy.
    // False when no thread could be started for it: its connection is then
    // closed unanswered.
    bool Submit(TRequestTask task);
    // Workers blocked on their peer give up at once.
    void ShutdownBusy();
    // True once no task runs, false when one still runs after `wait`.
    bool WaitIdle(std::chrono::milliseconds wait);
    // Idle workers end now, busy ones when their task is done; Submit may
    // start workers again afterwards.
    void Stop();

    // Workers running a task in this process, of every pool, also those a
    // server stopped waiting for.
    static int Running();

private:
    static void WorkerLoop(std::shared_ptr<TWorkerPool> self);

    TRunner run_;
    std::mutex lock_;
    std::condition_variable idle_;
    std::condition_variable work_;
    std::deque<TRequestTask> tasks_;
    int waiting_ = 0;
    int busy_ = 0;
    bool stop_ = false;
    std::set<TSocket*> busySockets_;
};

} // namespace tavrel
