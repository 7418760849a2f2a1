#pragma once

#include "common/DateTime.h"
#include "common/LogSink.h"
#include "transport/request/MessageHandlerUnit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrel {

class TBaseDoorlock;
class TDoorlockRecordManager;
class TRequest;
class TSysOption;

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

    // The number the records and the log name the room by: rooms of other
    // buildings and floors share the last part.
    std::string FullRoomNo() const { return RoomBuildingCode + RoomFloorCode + RoomNo; }
};

// What the door-lock handlers and the test dialog work with, made once when
// the server starts.
struct TDoorlockContext {
    // The program's settings: DelayMinutes, DelayMinutes2 and what the
    // record database keeps.
    const TSysOption& option;
    TLogSink log;
    // Refers to the encoder; none when no driver is set, and every card
    // operation then fails.
    TBaseDoorlock* encoder = nullptr;
    // Where the room stamps and the journal go; needed whenever the
    // settings keep either.
    TDoorlockRecordManager* records = nullptr;
};

// Writes the card with the room's check-in stamp and keeps the record
// database as the settings ask: the stamp of a new card for the room, and the
// journal row whatever the result, stored together. The times are used as
// given. With the slot empty the result is false and no device is called. A
// copy card whose room's stamp cannot be known (the database cannot be read
// and no waiting write holds it) is not written: the result is false. Values
// no record could hold (too long, times outside the years 1 to 9999) throw
// std::runtime_error, logged, before anything is done. Nor is a card written
// whose rows the data folder has no room for (see KeepRoomForWrite): the
// result is false. Rows neither committed nor spooled make the result false
// too, the card written.
// `issued` runs once the rows are committed (or kept in the spool), on the
// record writer's thread when there were rows.
using TIssued = std::function<void(bool written, int64_t CardNo)>;
void IssueRoomCard(const TDoorlockContext& context, const TIssueCardOrder& order, TIssued issued);
// The same, waiting for the commit.
bool IssueRoomCard(const TDoorlockContext& context, const TIssueCardOrder& order, int64_t& CardNo);

// The log line that names a written card whose client never heard of it.
std::string UnansweredCardLine(const std::string& RegisterId, int64_t CardNo,
                               const std::string& RoomNo);

// A decimal number other than zero, or "true" in any letter case, makes a
// copy card; any other text does not.
bool ReadCopyFlag(const std::string& text);

// Handles "IssueCard", "ReadCard" and "EraseCard" requests.
class TDoorlockMessageHandler : public TMessageHandler {
public:
    explicit TDoorlockMessageHandler(std::shared_ptr<const TDoorlockContext> context)
        : context_(std::move(context)) {}
    void HandleRequest(TConnection& connection, const TRequest& request) override;
    // The device operation a request asks for; none for a
    // request this handler refuses before it reaches the device.
    static std::optional<std::string> DeviceOperation(const TRequest& request);

private:
    struct TRequestType;
    static const TRequestType* FindType(const std::string& type);
    void IssueCard(TConnection& connection, const TRequest& request);
    void ReadCard(TConnection& connection, const TRequest& request);
    void EraseCard(TConnection& connection, const TRequest& request);
    // Everything read and converted before the database or the card is
    // touched, so that a bad request changes nothing; throws when a value
    // is missing or wrong.
    TIssueCardOrder ReadIssueCardOrder(const TRequest& request) const;
    void SendResponse(TConnection& connection, const doorlock::TResponse& response);
    // Tells the server how the request ended, for its status.
    static void Report(TConnection& connection, const doorlock::TResponse& response);

    std::shared_ptr<const TDoorlockContext> context_;
};

} // namespace tavrel
