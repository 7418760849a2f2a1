#pragma once

#include "common/LogSink.h"
#include "transport/request/MessageHandlerUnit.h"

#include <memory>
#include <optional>
#include <string>

namespace tavrel {

class TBaseMember;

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

// Password is rendered last, after Score. `log` gets a line for each value
// whose characters had to be replaced.
std::string ResponseToXml(const TResponse& response, const TLogSink& log = {});

} // namespace member

// Only the ASCII letters and digits of a card number read from a device.
std::string CleanCardNo(const std::string& cardNo);

// What the member-card handlers work with, made once when the server starts.
struct TMemberContext {
    TLogSink log;
    // Refers to the device; none when no driver is set, and every card
    // operation then fails.
    TBaseMember* device = nullptr;
};

// Handles "WriteMemberCard" and "ReadMemberCard" requests.
class TMemberMessageHandler : public TMessageHandler {
public:
    explicit TMemberMessageHandler(std::shared_ptr<const TMemberContext> context)
        : context_(std::move(context)) {}
    void HandleRequest(TConnection& connection, const TRequest& request) override;
    // The device operation a request asks for; none for a
    // request this handler refuses before it reaches the device.
    static std::optional<std::string> DeviceOperation(const TRequest& request);

private:
    struct TRequestType;
    static const TRequestType* FindType(const std::string& type);
    void WriteCard(TConnection& connection, const TRequest& request);
    void ReadCard(TConnection& connection, const TRequest& request);
    void SendResponse(TConnection& connection, const member::TResponse& response);

    std::shared_ptr<const TMemberContext> context_;
};

} // namespace tavrel
