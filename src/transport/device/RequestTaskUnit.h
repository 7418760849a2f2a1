#pragma once

#include "transport/raw/OpenConnectionUnit.h"
#include "transport/request/RequestXmlUnit.h"

#include <chrono>
#include <string>

namespace tavrel {

// A complete request with the connection it came on.
struct TRequestTask {
    TOpenConnection connection;
    // The request, decoded and read.
    TRequest request;
    // What the request asks of the device, for the log; empty when it needs
    // none.
    std::string operation;
    std::chrono::steady_clock::time_point queued = std::chrono::steady_clock::now();
    // The status request: answered from the server's figures, never by a
    // handler of the kind.
    bool status = false;
};

} // namespace tavrel
