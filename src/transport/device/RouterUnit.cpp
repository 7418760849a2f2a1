/*
 * Splits complete requests between two queues and runs them there. Dispatch decodes a request and
 * asks the options which device operation it needs: one with an operation goes to the one-worker
 * device queue, or onto the calling I/O thread when the device is free, and the rest, status
 * requests included, go to the pool. Both queues call back into Run, the device's by way of
 * RunOnDevice, which first turns away requests that waited too long or whose client left. Outcomes
 * go to a status object shared with kept connections, so it may outlive the router.
 */
#include "transport/device/RouterUnit.h"

#include "common/CrashTraceUnit.h"
#include "transport/device/ServedConnectionUnit.h"
#include "transport/raw/IoRunnerUnit.h"
#include "transport/request/FramingUnit.h"
#include "transport/request/MessageHandlerUnit.h"
#include "transport/request/StatusRequestUnit.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

namespace tavrel {

using std::chrono::steady_clock;

namespace {

// Answers the status request from figures taken as it runs.
class TStatusHandler final : public TMessageHandler {
public:
    explicit TStatusHandler(std::string answer) : answer_(std::move(answer)) {}
    void HandleRequest(TConnection& connection, const TRequest&) override {
        SendText(connection, answer_);
    }

private:
    std::string answer_;
};

// The device operation `request` asks for, as the kind names it; none for a
// request that needs no device.
std::optional<std::string> DeviceOperation(const TServerOptions& options, const TRequest& request) {
    if (!options.deviceOperation)
        return std::nullopt;
    try {
        return options.deviceOperation(request);
    } catch (const std::exception&) {
        // Judged by the handler, off this thread.
        return std::nullopt;
    }
}

void SubmitToPool(TWorkerPool& pool, TLogLimiter& log, TRequestTask task) {
    // Full is not looked for, since the pool is built with a limit of SIZE_MAX. NoThread means no
    // worker exists at all: a failed start while others live still counts as Queued.
    if (pool.Submit(std::move(task)) == TWorkerQueue::TSubmitted::NoThread)
        log.Write("thread", "无法启动请求线程");
}

// Claims the device for `task` to run on `runHere` once its handler returns;
// false, with `task` as it was, when the device is busy.
bool RunHereWhenFree(const std::shared_ptr<TDeviceQueue>& device, TRequestTask& task,
                     TIoRunner& runHere) {
    // Made before the device is claimed: nothing can fail after it.
    auto claimed = std::make_shared<TRequestTask>(std::move(task));
    TIoRunner::TJob job = [device, claimed] { device->RunClaimed(std::move(*claimed)); };
    // Succeeds only when nothing is queued, no operation runs and no worker is awake. The device
    // then counts as busy until RunClaimed ends, so a successful claim must be followed by the
    // job.
    if (device->Claim()) {
        runHere.AfterHandler(std::move(job));
        return true;
    }
    // Moved back whole, because the caller queues this same task next.
    task = std::move(*claimed);
    return false;
}

void SubmitToDevice(TDeviceQueue& device, TLogLimiter& log, TServerStatus& status,
                    std::size_t queueLimit, TRequestTask task) {
    // A task the queue refuses stays here, its connection open, until the
    // status has it.
    switch (device.Submit(std::move(task))) {
    case TWorkerQueue::TSubmitted::Queued:
        break;
    case TWorkerQueue::TSubmitted::Full:
        log.Write("device-queue", "设备队列已满（" + std::to_string(queueLimit) +
                                      " 个请求在等待），新请求未执行即关闭: " + task.operation);
        // The last request, closed without an answer; the device never saw
        // it.
        status.Ended(task.operation, false, TDateTime::Now(), std::nullopt);
        break;
    case TWorkerQueue::TSubmitted::NoThread:
        // The task was moved into the queue before the thread failed to start, so its operation
        // can't be named here.
        log.Write("thread", "无法启动设备线程");
        break;
    }
}

} // namespace

TRouter::TRouter(TRequestServer::HandlerFactory factory, const TServerOptions& options,
                 std::shared_ptr<TLogLimiter> log)
    : factory_(std::move(factory)), options_(options), log_(std::move(log)) {}

std::shared_ptr<TRouter> TRouter::Create(TRequestServer::HandlerFactory factory,
                                         const TServerOptions& options,
                                         std::shared_ptr<TLogLimiter> log,
                                         TWorkerQueue::TFinisher finish) {
    std::shared_ptr<TRouter> router(new TRouter(std::move(factory), options, std::move(log)));
    size_t workers = options.workers;
    // hardware_concurrency may return 0 when the count is unknown; the pool then gets 2 workers,
    // as on one core, while 8 cores give 8.
    if (workers == 0)
        workers = std::max(2u, std::thread::hardware_concurrency());
    // The router owns both queues and they own these callbacks, so a strong pointer here would be
    // a cycle that never frees. When the lock fails, the callback returns and the connection
    // closes unanswered.
    std::weak_ptr<TRouter> weak = router;
    router->pool_ = std::make_shared<TWorkerPool>(
        [weak](TRequestTask& task, TServedConnection& connection) {
            if (auto self = weak.lock())
                self->Run(task, connection, false);
        },
        finish, workers, options.idleWorker);
    router->device_ = std::make_shared<TDeviceQueue>(
        [weak](TRequestTask& task, TServedConnection& connection) {
            if (auto self = weak.lock())
                self->RunOnDevice(task, connection);
        },
        finish, options.deviceQueueLimit, options.idleWorker);
    return router;
}

void TRouter::Dispatch(TOpenConnection connection, std::string request, TIoRunner* runHere) {
    bool status = IsStatusRequest(request);
    TRequestTask task{
        std::move(connection), TRequest(DecodeRequest(request)), {}, steady_clock::now(), status};
    // The status never reaches the device, whatever the kind makes of it.
    std::optional<std::string> operation =
        status ? std::nullopt : DeviceOperation(options_, task.request);
    if (!operation) {
        SubmitToPool(*pool_, *log_, std::move(task));
        return;
    }
    task.operation = *operation;
    // Every line about the request then says which door it came through.
    task.operation += ThroughDoor(task.connection.door);
    if (runHere && RunHereWhenFree(device_, task, *runHere))
        return;
    SubmitToDevice(*device_, *log_, *status_, options_.deviceQueueLimit, std::move(task));
}

TStatusSnapshot TRouter::Status() const {
    TStatusSnapshot s = status_->Snapshot();
    s.waiting = device_->Waiting();
    s.queueLimit = options_.deviceQueueLimit;
    return s;
}

TKindStatus TRouter::KindStatus() const {
    return options_.kindStatus ? options_.kindStatus() : TKindStatus{};
}

std::string TRouter::StatusJson() const {
    return StatusToJson(Status(), KindStatus());
}

void TRouter::Run(TRequestTask& task, TServedConnection& connection, bool onDevice) {
    // Leaves before WhenReported, so status requests are not recorded among the ended ones.
    if (task.status) {
        TStatusHandler(StatusToXml(Status(), KindStatus())).HandleRequest(connection, task.request);
        return;
    }
    TCurrentOperation current(task.operation.empty() ? "处理请求" : "处理请求: " + task.operation);
    TDateTime started = TDateTime::Now();
    // Captures the status object and copies, not the router: a kept connection may report after
    // the router is gone.
    connection.WhenReported([status = status_, operation = task.operation, onDevice,
                             started](const TRequestOutcome& outcome) {
        status->Ended(operation, onDevice, started, outcome);
    });
    if (onDevice)
        status_->DeviceStarted(task.operation);
    // Whatever way the handler leaves: a request neither answered nor kept
    // to be answered later got no answer.
    auto ended = [&] {
        // Kept is tested first, so that Reported is not read while another thread may be reporting
        // on a kept connection.
        if (!connection.Kept() && !connection.Reported())
            status_->Ended(task.operation, onDevice, started, std::nullopt);
        if (onDevice)
            status_->DeviceFree();
    };
    try {
        // The handler is destroyed before ended() runs, on the normal path and on a throw alike.
        std::unique_ptr<TMessageHandler> handler = factory_();
        handler->HandleRequest(connection, task.request);
    } catch (...) {
        ended();
        throw;
    }
    ended();
}

void TRouter::RunOnDevice(TRequestTask& task, TServedConnection& connection) {
    steady_clock::duration waited = steady_clock::now() - task.queued;
    // DropExpired sees only tasks still queued, so one taken by a worker just past its limit is
    // caught here. A wait of exactly deviceWait still runs.
    if (waited > options_.deviceWait) {
        ReportExpired(task, waited);
        return;
    }
    TSocket::TPeer peer = connection.Socket().PeerState();
    // A reset means nobody can read the answer. A client that only ended its sending side may
    // still be reading, so it is given the grace: with 2 seconds, a request that waited 1 runs and
    // one that waited 3 is dropped.
    if (peer == TSocket::TPeer::Reset ||
        (peer == TSocket::TPeer::Ended && waited > options_.halfCloseGrace)) {
        log_->Write("客户端已断开，未执行: " + task.operation + "，已等待 " + LogSeconds(waited) +
                    " 秒");
        return;
    }
    Run(task, connection, true);
}

void TRouter::DropExpired() {
    // The queue calls this with its lock released, so logging does not hold up Submit. Pool
    // requests have no such limit.
    device_->DropExpired(options_.deviceWait, [&](const TRequestTask& task) {
        ReportExpired(task, steady_clock::now() - task.queued);
    });
}

void TRouter::ReportExpired(const TRequestTask& task, steady_clock::duration waited) {
    log_->Write("请求等待设备超时，未执行即关闭: " + task.operation + "，已等待 " +
                LogSeconds(waited) + " 秒");
    // The operation never started, so the current time stands in for its start, and no outcome
    // means no answer.
    status_->Ended(task.operation, false, TDateTime::Now(), std::nullopt);
}

std::size_t TRouter::DropQueued() {
    return device_->DropQueued() + pool_->DropQueued();
}

bool TRouter::WaitIdle(steady_clock::time_point deadline) {
    // Both waits share one deadline: if the device takes 3 of 5 seconds, the pool has 2 left. They
    // are checked in turn, so the result holds only if no new requests are dispatched meanwhile.
    return device_->WaitIdle(deadline) && pool_->WaitIdle(deadline);
}

void TRouter::ShutdownBusy() {
    device_->ShutdownBusy();
    pool_->ShutdownBusy();
}

void TRouter::Stop() {
    // Does not empty the queues; DropQueued does that. A later Submit clears the stop again.
    device_->Stop();
    pool_->Stop();
}

} // namespace tavrel
