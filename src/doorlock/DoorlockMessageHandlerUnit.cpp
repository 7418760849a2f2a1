#include "doorlock/DoorlockMessageHandlerUnit.h"

#include "common/StrUtils.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"
#include "transport/RequestXmlUnit.h"

#include <cstdlib>
#include <vector>

namespace tavrel {

namespace doorlock {

std::string ResponseToXml(const TResponse& response) {
    return "<DoorResponse><RequestID>" + XmlEscape(response.RequestID) +
           "</RequestID><ResultCode>" + XmlEscape(response.ResultCode) +
           "</ResultCode><ResultMessage>" + XmlEscape(response.ResultMessage) +
           "</ResultMessage><CardNo>" + std::to_string(response.CardNo) +
           "</CardNo></DoorResponse>";
}

} // namespace doorlock

bool ReadCopyFlag(const std::string& text) {
    std::string value = Trim(text);
    // A number as a PMS writes it: sign, digits with an optional fraction,
    // optional exponent. strtod would also take nan, inf and hexadecimal
    // forms, which no PMS means as a number. The value is zero exactly when
    // every digit before the exponent is.
    size_t i = 0;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        ++i;
    bool digits = false, nonZero = false, point = false;
    for (; i < value.size(); ++i) {
        char c = value[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            nonZero = nonZero || c != '0';
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    bool number = digits;
    if (number && i < value.size()) {
        if (value[i] != 'e' && value[i] != 'E') {
            number = false;
        } else {
            size_t j = i + 1;
            if (j < value.size() && (value[j] == '+' || value[j] == '-'))
                ++j;
            size_t exponentDigits = j;
            while (j < value.size() && value[j] >= '0' && value[j] <= '9')
                ++j;
            number = j > exponentDigits && j == value.size();
        }
    }
    if (number)
        return nonZero;
    return SameText(value, "true");
}

bool IssueRoomCard(const TIssueCardOrder& order, int64_t& CardNo) {
    const TSysOption& option = *SysOption;
    std::string fullRoomNo = order.RoomBuildingCode + order.RoomFloorCode + order.RoomNo;

    TDateTime stamp = order.CheckInTime;
    if (option.UseNativeDoorlockDb) {
        TDateTime now = TDateTime::Now().AddMinutes(-static_cast<int64_t>(option.DelayMinutes));
        if (order.IsCopy) {
            // A copy opens the same lock as the room's earlier cards.
            stamp = DoorlockRecordManager->GetLastCheckInTime(fullRoomNo);
            if (stamp.IsZero()) {
                stamp = now;
                DoorlockRecordManager->InsertRoom(fullRoomNo, stamp);
            }
        } else {
            stamp = now;
        }
    }

    bool written = false;
    if (Doorlock) {
        written = Doorlock->Exclusive([&](TBaseDoorlock& device) {
            return device.WriteCard(order.RegisterId, order.RoomBuildingCode, order.RoomFloorCode,
                                    order.RoomNo, order.GuestName, stamp, stamp, order.CheckOutTime,
                                    order.CheckOutTime, order.IsCopy, CardNo);
        });
    }
    if (written && option.UseNativeDoorlockDb && !order.IsCopy)
        DoorlockRecordManager->UpdateLastCheckInTime(fullRoomNo, stamp);
    if (option.SaveDoorlockRecord)
        DoorlockRecordManager->SaveIssueCardRecord(
            order.RegisterId, std::to_string(CardNo), fullRoomNo, 1, stamp, order.CheckInTime,
            order.CheckOutTime, order.IsCopy, order.GuestName, TDateTime::Now());
    return written;
}

void TDoorlockMessageHandler::HandleMessage(TConnection& connection, const std::string& request) {
    WriteLog("收到消息: \r\n" + request);
    TRequest document(request);
    document.RequireWellFormed();
    std::string type = document.Type();
    WriteLog("执行操作->");

    doorlock::TResponse response;
    if (type == "IssueCard") {
        int64_t cardNo = 0;
        std::string roomNo;
        std::string registerId;
        bool issued = IssueCard(document, cardNo, roomNo, registerId);
        response.ResultCode = issued ? "200" : "500";
        response.ResultMessage = issued ? "发卡成功" : "发卡失败";
        response.CardNo = cardNo;
        WriteLog("房间(" + roomNo + (issued ? ")发卡成功" : ")发卡失败"));
        // A written card is a key: if its holder never hears of it, the
        // front desk must find it in the log.
        if (!SendResponse(connection, response) && issued)
            WriteLog("卡已写入但未能应答客户端: RegisterId=" + registerId +
                     ", 卡号=" + std::to_string(cardNo) + ", 房间=" + roomNo);
    } else if (type == "ReadCard") {
        int64_t cardNo = 0;
        if (ReadCard(cardNo)) {
            response.ResultCode = "200";
            response.ResultMessage = "读卡成功";
            response.CardNo = cardNo;
            WriteLog("读卡成功，卡号为：" + std::to_string(cardNo));
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "读卡失败";
            WriteLog("读卡失败");
        }
        SendResponse(connection, response);
    } else if (type == "EraseCard") {
        bool erased = EraseCard();
        response.ResultCode = erased ? "200" : "500";
        response.ResultMessage = erased ? "注销卡成功 " : "注销卡失败 ";
        WriteLog(erased ? "注销卡成功" : "注销卡失败");
        SendResponse(connection, response);
    }
    WriteLog("完成一次操作");
}

std::optional<std::string> TDoorlockMessageHandler::DeviceOperation(const std::string& request) {
    // A request that is not well-formed fails in its handler, without the
    // device.
    TRequest document(request);
    std::string type = document.Type();
    try {
        document.RequireWellFormed();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (type == "IssueCard" || type == "ReadCard" || type == "EraseCard")
        return type;
    return std::nullopt;
}

bool TDoorlockMessageHandler::IssueCard(const TRequest& request, int64_t& CardNo,
                                        std::string& RoomNo, std::string& RegisterId) {
    // Everything is read and converted before the database or the card is
    // touched, so a bad request changes nothing.
    const std::vector<std::string>& texts = request.ChildTexts();
    RequireChild(texts, 10);
    const TSysOption& option = *SysOption;
    TIssueCardOrder order;
    order.RegisterId = texts[1];
    order.RoomBuildingCode = texts[2];
    order.RoomFloorCode = texts[3];
    order.RoomNo = texts[4];
    order.GuestName = texts[5];
    order.CheckInTime = TDateTime::Parse(texts[6] + " " + texts[7])
                            .AddMinutes(-static_cast<int64_t>(option.DelayMinutes));
    order.CheckOutTime =
        TDateTime::Parse(texts[8] + " " + texts[9]).AddMinutes(option.DelayMinutes2);
    order.IsCopy = ReadCopyFlag(texts[10]);
    RoomNo = order.RoomNo;
    RegisterId = order.RegisterId;
    return IssueRoomCard(order, CardNo);
}

bool TDoorlockMessageHandler::ReadCard(int64_t& CardNo) {
    return Doorlock &&
           Doorlock->Exclusive([&](TBaseDoorlock& device) { return device.ReadCard(CardNo); });
}

bool TDoorlockMessageHandler::EraseCard() {
    return Doorlock &&
           Doorlock->Exclusive([](TBaseDoorlock& device) { return device.EraseCard(); });
}

bool TDoorlockMessageHandler::SendResponse(TConnection& connection,
                                           const doorlock::TResponse& response) {
    return SendText(connection, doorlock::ResponseToXml(response));
}

} // namespace tavrel
