#pragma once

#include "common/DateTime.h"
#include "transport/MessageHandlerUnit.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavrel {

class TRequest;

namespace doorlock {

// The door-lock response record.
class TResponse {
public:
    std::string RequestID;
    std::string ResultCode;
    std::string ResultMessage;
    int64_t CardNo = 0;
};

std::string ResponseToXml(const TResponse& response);

} // namespace doorlock

// One card to issue, as a request or the test dialog gives it.
struct TIssueCardOrder {
    std::string RegisterId;
    std::string RoomBuildingCode;
    std::string RoomFloorCode;
    std::string RoomNo;
    std::string GuestName;
    TDateTime CheckInTime;
    TDateTime CheckOutTime;
    bool IsCopy = false;
};

// Writes the card with the room's check-in stamp and keeps the record
// database as the settings ask: the stamp of a new card for the room, and the
// journal row whatever the result. The times are used as given. With the
// slot empty the result is false and no device is called.
bool IssueRoomCard(const TIssueCardOrder& order, int64_t& CardNo);

// A decimal number other than zero, or "true" in any letter case, makes a
// copy card; any other text does not.
bool ReadCopyFlag(const std::string& text);

// Handles "IssueCard", "ReadCard" and "EraseCard" requests.
class TDoorlockMessageHandler : public TMessageHandler {
public:
    using TMessageHandler::TMessageHandler;
    void HandleMessage(TConnection& connection, const std::string& request) override;
    // The device operation a request asks for, by its text; none for a
    // request this handler refuses before it reaches the device.
    static std::optional<std::string> DeviceOperation(const std::string& request);

private:
    // RoomNo, RegisterId: the request's, for the log lines.
    bool IssueCard(const TRequest& request, int64_t& CardNo, std::string& RoomNo,
                   std::string& RegisterId);
    bool ReadCard(int64_t& CardNo);
    bool EraseCard();
    bool SendResponse(TConnection& connection, const doorlock::TResponse& response);
};

} // namespace tavrel
