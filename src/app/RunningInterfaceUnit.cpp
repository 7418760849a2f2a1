/*
 * Ties one kind's request server to a single object that is reachable through RunningInterface,
 * passing start and stop on to StartServer and StopServer and remembering how the stop went.
 */
#include "app/RunningInterfaceUnit.h"

#include "app/InterfaceUnit.h"
#include "app/StatusLineUnit.h"
#include "settings/LogFileUnit.h"
#include "transport/RequestServerUnit.h"

namespace tavrel {

TRunningInterface* RunningInterface = nullptr;

TRunningInterface::TRunningInterface(const TInterfaceKindRow& kind)
    : kind_(kind), server_(CreateRequestServer(kind)) {
    RunningInterface = this;
}

TRunningInterface::~TRunningInterface() {
    // Another instance may have registered itself since; its pointer must survive this destructor.
    if (RunningInterface == this)
        RunningInterface = nullptr;
}

void TRunningInterface::Start(TLogView& view) {
    StartServer(kind_, *server_, view);
}

void TRunningInterface::Stop(TLogView& view) {
    if (stopped_)
        return;
    // Set before the attempt, so a stop that throws is not tried again by a later call.
    stopped_ = true;
    try {
        StopServer(*server_, view);
    } catch (const std::exception&) {
        stopTimedOut_ = true;
        throw;
    }
}

void TRunningInterface::StopLogged(TLogView& view) {
    try {
        Stop(view);
    } catch (const std::exception& e) {
        WriteLog(e.what());
    }
}

std::string TRunningInterface::StatusLine() const {
    TKindStatus kindStatus = kind_.Status ? kind_.Status() : TKindStatus{};
    // Qualified because the member of the same name hides the free function.
    return tavrel::StatusLine(server_->Status(), kindStatus);
}

} // namespace tavrel
