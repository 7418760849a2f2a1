/*
 * Sorts requests between a worker pool and the device's queue, and runs their handlers. Dispatch
 * sends status requests and those without a device operation to the pool; the others go to the
 * device, on the caller's I/O runner if the device can be claimed at once, else through its queue.
 * Device requests first pass RunOnDevice, which turns away late or abandoned ones; both paths then
 * meet in Run, which answers and records the outcome. The calls used for stopping are passed on to
 * both queues.
 */
#include "transport/RouterUnit.h"

#include "common/CrashTraceUnit.h"
#include "transport/FramingUnit.h"
#include "transport/IoRunnerUnit.h"
#include "transport/MessageHandlerUnit.h"
#include "transport/ServedConnectionUnit.h"
#include "transport/StatusRequestUnit.h"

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
    // hardware_concurrency may return 0 when the count is unknown, so the maximum matters: 0 or 1
    // gives two workers, 8 gives eight.
    if (workers == 0)
        workers = std::max(2u, std::thread::hardware_concurrency());
    // The router owns both queues, so their callbacks hold it weakly; a shared pointer here would
    // form a cycle and the router would never be freed. Once it is gone, a task handed to them is
    // not run.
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
    // The time stamped here is the start of the wait that RunOnDevice and DropExpired measure.
    TRequestTask task{
        std::move(connection), TRequest(DecodeRequest(request)), {}, steady_clock::now(), status};
    std::optional<std::string> operation;
    // The status never reaches the device, whatever the kind makes of it.
    if (status) {
        if (pool_->Submit(std::move(task)) == TWorkerQueue::TSubmitted::NoThread)
            log_->Write("thread", "无法启动请求线程");
        return;
    }
    if (options_.deviceOperation) {
        // An exception leaves `operation` empty, so the request goes to the pool just like one
        // that needs no device.
        try {
            operation = options_.deviceOperation(task.request);
        } catch (const std::exception&) {
            // Judged by the handler, off this thread.
        }
    }
    if (!operation) {
        if (pool_->Submit(std::move(task)) == TWorkerQueue::TSubmitted::NoThread)
            log_->Write("thread", "无法启动请求线程");
        return;
    }
    task.operation = *operation;
    // Every line about the request then says which door it came through.
    task.operation += ThroughDoor(task.connection.door);
    if (runHere) {
        // Made before the device is claimed: nothing can fail after it.
        auto claimed = std::make_shared<TRequestTask>(std::move(task));
        // The job holds the device queue and the task by shared pointers, so both last until it
        // has run, even if the router is released first.
        TIoRunner::TJob job = [device = device_, claimed] {
            device->RunClaimed(std::move(*claimed));
        };
        if (device_->Claim()) {
            runHere->AfterHandler(std::move(job));
            return;
        }
        // The claim failed, so the job was never handed over and the task is still whole: it is
        // taken back to wait in the queue.
        task = std::move(*claimed);
    }
    // Copied first, because Submit is given the task by move and the line for a full queue still
    // needs its name.
    std::string named = task.operation;
    switch (device_->Submit(std::move(task))) {
    case TWorkerQueue::TSubmitted::Queued:
        break;
    case TWorkerQueue::TSubmitted::Full:
        log_->Write("device-queue", "设备队列已满（" + std::to_string(options_.deviceQueueLimit) +
                                        " 个请求在等待），新请求未执行即关闭: " + named);
        break;
    case TWorkerQueue::TSubmitted::NoThread:
        log_->Write("thread", "无法启动设备线程");
        break;
    }
}

TStatusSnapshot TRouter::Status() const {
    // The snapshot and the queue length are read one after the other, so under load they may
    // describe slightly different moments.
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
    // Status requests return before any recording below, so asking for the figures does not change
    // them.
    if (task.status) {
        TStatusHandler(StatusToXml(Status(), KindStatus())).HandleRequest(connection, task.request);
        return;
    }
    TCurrentOperation current(task.operation.empty() ? "处理请求" : "处理请求: " + task.operation);
    TDateTime started = TDateTime::Now();
    // The callback captures copies and the shared status, not `task` or the router: a kept
    // connection may report its outcome after Run has returned.
    connection.WhenReported([status = status_, operation = task.operation, onDevice,
                             started](const TRequestOutcome& outcome) {
        status->Ended(operation, onDevice, started, outcome);
    });
    if (onDevice)
        status_->DeviceStarted(task.operation);
    // Whatever way the handler leaves: a request neither answered nor kept
    // to be answered later got no answer.
    auto ended = [&] {
        // Keeps each request to one record: a reported one was recorded by the callback above, a
        // kept one is left to it, and only the rest are recorded here, with no outcome.
        if (!connection.Kept() && !connection.Reported())
            status_->Ended(task.operation, onDevice, started, std::nullopt);
        if (onDevice)
            status_->DeviceFree();
    };
    try {
        std::unique_ptr<TMessageHandler> handler = factory_();
        handler->HandleRequest(connection, task.request);
    } catch (...) {
        // The device is marked free before the exception goes on to the queue's caller; otherwise
        // the status would go on showing it as busy.
        ended();
        throw;
    }
    ended();
}

void TRouter::RunOnDevice(TRequestTask& task, TServedConnection& connection) {
    steady_clock::duration waited = steady_clock::now() - task.queued;
    // Checked again at the start, since a request can pass its bound between two calls of
    // DropExpired. A wait exactly equal to the bound still runs.
    if (waited > options_.deviceWait) {
        ReportExpired(task, waited);
        return;
    }
    TSocket::TPeer peer = connection.Socket().PeerState();
    // A reset peer can no longer read an answer, so it is dropped however short the wait. One that
    // only ended its sending side is dropped after the grace: with 1 second, a wait of 0.4 still
    // runs and 1.5 does not.
    if (peer == TSocket::TPeer::Reset ||
        (peer == TSocket::TPeer::Ended && waited > options_.halfCloseGrace)) {
        log_->Write("客户端已断开，未执行: " + task.operation + "，已等待 " + LogSeconds(waited) +
                    " 秒");
        return;
    }
    Run(task, connection, true);
}

void TRouter::DropExpired() {
    device_->DropExpired(options_.deviceWait, [&](const TRequestTask& task) {
        ReportExpired(task, steady_clock::now() - task.queued);
    });
}

void TRouter::ReportExpired(const TRequestTask& task, steady_clock::duration waited) {
    log_->Write("请求等待设备超时，未执行即关闭: " + task.operation + "，已等待 " +
                LogSeconds(waited) + " 秒");
}

std::size_t TRouter::DropQueued() {
    return device_->DropQueued() + pool_->DropQueued();
}

bool TRouter::WaitIdle(steady_clock::time_point deadline) {
    // Both waits share one deadline, not one each. If the device is still busy at that point, the
    // result is false without asking the pool.
    return device_->WaitIdle(deadline) && pool_->WaitIdle(deadline);
}

void TRouter::ShutdownBusy() {
    device_->ShutdownBusy();
    pool_->ShutdownBusy();
}

void TRouter::Stop() {
    device_->Stop();
    pool_->Stop();
}

} // namespace tavrel
