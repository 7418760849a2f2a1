#pragma once

#include "transport/MessageHandlerUnit.h"

#include <optional>
#include <string>

namespace tavrel {

namespace member {

// The member-card response record.
class TResponse {
public:
    std::string RequestID;
    std::string ResultCode;
    std::string ResultMessage;
    std::string CardNo;
    std::string Password;
    std::string ExpireDate;
    std::string GuestName;
    std::string Score;
};

// Password is rendered last, after Score.
std::string ResponseToXml(const TResponse& response);

} // namespace member

// Only the ASCII letters and digits of a card number read from a device.
std::string CleanCardNo(const std::string& cardNo);

// Handles "WriteMemberCard" and "ReadMemberCard" requests.
class TMemberMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;
    void HandleRequest(TConnection& connection, const TRequest& request) override;
    // The device operation a request asks for; none for a
    // request this handler refuses before it reaches the device.
    static std::optional<std::string> DeviceOperation(const TRequest& request);

private:
    void SendResponse(TConnection& connection, const member::TResponse& response);
};

} // namespace tavrel
