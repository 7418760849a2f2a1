#pragma once

#include "common/LogSink.h"
#include "transport/request/MessageHandlerUnit.h"

#include <memory>
#include <optional>
#include <string>

namespace tavrel {

class TBasePolice;
class TGuest;

// What the police handlers work with, made once when the server starts.
struct TPoliceContext {
    TLogSink log;
    // Refers to the reader; none when no driver is set, and every request
    // is then answered without a guest.
    TBasePolice* reader = nullptr;
};

// Answers every request on the police port with one card read.
class TPoliceMessageHandler : public TMessageHandler {
public:
    explicit TPoliceMessageHandler(std::shared_ptr<const TPoliceContext> context)
        : context_(std::move(context)) {}
    void HandleRequest(TConnection& connection, const TRequest& request) override;
    // The device operation a request asks for: every request is one read.
    static std::optional<std::string> DeviceOperation(const TRequest& request);

private:
    void SendResponse(TConnection& connection, const TGuest* guest);

    std::shared_ptr<const TPoliceContext> context_;
};

} // namespace tavrel
