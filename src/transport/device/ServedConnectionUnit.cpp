/*
 * Passes a request's connection to the queue's finisher when its last handle is dropped, and
 * relays the handler's report.
 */
#include "transport/device/ServedConnectionUnit.h"

#include "transport/device/WorkerQueueUnit.h"

#include <utility>

namespace tavrel {

TServedConnection::TServedConnection(TOpenConnection connection,
                                     std::shared_ptr<TWorkerQueue> queue)
    : queue_(std::move(queue)), connection_(std::move(connection)) {}

TServedConnection::~TServedConnection() {
    try {
        queue_->Finisher()(std::move(connection_));
    } catch (...) {
    }
}

void TServedConnection::Report(TRequestOutcome outcome) {
    outcomeGiven_ = true;
    // Emptied before the call, so a second report reaches nobody.
    if (auto reported = std::exchange(reported_, nullptr))
        reported(outcome);
}

std::shared_ptr<TConnection> TServedConnection::Keep() {
    if (!kept_) {
        // Taken once, however often the handler calls Keep.
        keptBusy_ = queue_->HoldBusy();
        kept_ = true;
    }
    return shared_from_this();
}

} // namespace tavrel
