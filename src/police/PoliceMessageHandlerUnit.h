#pragma once

#include "transport/MessageHandlerUnit.h"

#include <optional>
#include <string>

namespace tavrel {

class TGuest;

// Answers every request on the police port with one card read.
class TPoliceMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;
    void HandleRequest(TConnection& connection, const TRequest& request) override;
    // The device operation a request asks for; none for a
    // request this handler refuses before it reaches the device.
    static std::optional<std::string> DeviceOperation(const TRequest& request);

private:
    void SendResponse(TConnection& connection, const TGuest* guest);
};

} // namespace tavrel
