#pragma once

#include "transport/MessageHandlerUnit.h"

namespace tavrel {

class TGuest;

// Answers every request on the police port with one card read.
class TPoliceMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;
    void HandleMessage(TConnection& connection, const std::string& request) override;

private:
    void SendResponse(TConnection& connection, const TGuest* guest);
};

} // namespace tavrel
