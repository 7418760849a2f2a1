#pragma once

#include "transport/LogLimiterUnit.h"
#include "transport/RequestServerUnit.h"
#include "transport/device/DeviceQueueUnit.h"
#include "transport/device/WorkerPoolUnit.h"
#include "transport/request/ServerStatusUnit.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tavrel {

class TIoRunner;

// Sends each complete request to be handled: one that needs the device to
// the device's queue, any other to the pool, so that it never waits behind
// the device. Dispatch runs on the I/O thread; the rest may be called from
// any thread. The workers refer to the router weakly: a worker still busy
// when the server is gone finds no router and just closes its connection.
class TRouter {
public:
    static std::shared_ptr<TRouter> Create(TRequestServer::HandlerFactory factory,
                                           const TServerOptions& options,
                                           std::shared_ptr<TLogLimiter> log,
                                           TWorkerQueue::TFinisher finish);

    // With `runHere`, a request for the device runs on the calling I/O
    // thread once its handler returns, when the device is free for it.
    void Dispatch(TOpenConnection connection, std::string request, TIoRunner* runHere);
    // The server's figures now; any thread.
    TStatusSnapshot Status() const;
    // The answer to the health check, as a web page reads it.
    std::string StatusJson() const;
    // Closes (and logs) the requests that waited too long for the device.
    void DropExpired();
    // Closes every request not started yet; returns how many.
    std::size_t DropQueued();
    // True once no request runs, false when one still runs at `deadline`.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline);
    // Shuts the connections of the requests still running.
    void ShutdownBusy();
    // Idle workers end now, busy ones when their request is done.
    void Stop();

private:
    TRouter(TRequestServer::HandlerFactory factory, const TServerOptions& options,
            std::shared_ptr<TLogLimiter> log);
    void Run(TRequestTask& task, TServedConnection& connection, bool onDevice);
    void RunOnDevice(TRequestTask& task, TServedConnection& connection);
    TKindStatus KindStatus() const;
    void ReportExpired(const TRequestTask& task, std::chrono::steady_clock::duration waited);

    const TRequestServer::HandlerFactory factory_;
    const TServerOptions options_;
    const std::shared_ptr<TLogLimiter> log_;
    std::shared_ptr<TWorkerPool> pool_;
    std::shared_ptr<TDeviceQueue> device_;
    // Shared with the answers given after their handler returned.
    const std::shared_ptr<TServerStatus> status_ = std::make_shared<TServerStatus>();
};

} // namespace tavrel
