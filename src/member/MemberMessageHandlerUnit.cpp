#include "member/MemberMessageHandlerUnit.h"

#include "common/StrUtils.h"
#include "member/BaseMemberUnit.h"
#include "settings/LogFileUnit.h"
#include "transport/RequestXmlUnit.h"

#include <stdexcept>
#include <vector>

namespace tavrel {

namespace member {

std::string ResponseToXml(const TResponse& r) {
    TXmlElements response;
    response.Xml = "<DoorResponse>";
    response.Add("RequestID", r.RequestID);
    response.Add("ResultCode", r.ResultCode);
    response.Add("ResultMessage", r.ResultMessage);
    response.Add("CardNo", r.CardNo);
    response.Add("ExpireDate", r.ExpireDate);
    response.Add("GuestName", r.GuestName);
    response.Add("Score", r.Score);
    response.Add("Password", r.Password);
    response.Xml += "</DoorResponse>";
    return response.Take(WriteLog);
}

} // namespace member

namespace {

// -1 when the child is missing or holds no whole number.
int32_t ChannelAt(const std::vector<std::string>& children, size_t position) {
    if (children.size() <= position)
        return HotelMemberChannel;
    return ParseDecimal32(children[position]).value_or(HotelMemberChannel);
}

} // namespace

std::string CleanCardNo(const std::string& cardNo) {
    std::string clean;
    for (char c : cardNo) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            clean += c;
    }
    return clean;
}

void TMemberMessageHandler::HandleRequest(TConnection& connection, const TRequest& document) {
    member::TResponse response;
    std::string type = document.Type();
    // The card's password never reaches the log; a text that is not
    // well-formed is hidden as far as the reading got, and one whose root
    // could not be read may be a write whatever it seems to say.
    bool mayHoldPassword = type == "WriteMemberCard" || !document.RootRead();
    WriteLog("收到消息: \r\n" +
             (mayHoldPassword ? document.TextWithChildHidden(2, "******") : document.Text()));
    document.RequireWellFormed();

    if (type == "WriteMemberCard") {
        const std::vector<std::string>& children = document.ChildTexts();
        RequireChild(children, 4);
        const std::string& cardNo = children[1];
        int32_t channel = ChannelAt(children, 5);
        bool written = Member && Member->Exclusive([&](TBaseMember& device) {
            return device.WriteCard(cardNo, children[2], children[3], children[4], channel);
        });
        response.ResultCode = written ? "200" : "500";
        response.ResultMessage = written ? "写卡成功" : "写卡失败";
        response.CardNo = cardNo;
        WriteLog((written ? "写卡成功,卡号为:" : "写卡失败,卡号为:") + cardNo);
        SendResponse(connection, response);
    } else if (type == "ReadMemberCard") {
        const std::vector<std::string>& children = document.ChildTexts();
        RequireChild(children, 1);
        std::optional<int32_t> flag = ParseDecimal32(children[1]);
        if (!flag)
            throw std::runtime_error("ReadFlag 不是整数: " + children[1]);
        int32_t channel = ChannelAt(children, 2);
        std::string cardNo, password, expireDate, guestName, score;
        bool read = Member && Member->Exclusive([&](TBaseMember& device) {
            return device.ReadCard(*flag == 1, cardNo, password, expireDate, guestName, score,
                                   channel);
        });
        if (read) {
            response.ResultCode = "200";
            response.ResultMessage = "读卡成功";
            response.CardNo = CleanCardNo(cardNo);
            response.ExpireDate = expireDate;
            response.GuestName = guestName;
            response.Score = score;
            response.Password = password;
            WriteLog("读卡成功，卡号为：" + response.CardNo);
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "读卡失败";
            WriteLog("读卡失败");
        }
        SendResponse(connection, response);
    }
}

std::optional<std::string> TMemberMessageHandler::DeviceOperation(const TRequest& document) {
    // A request that is not well-formed fails in its handler, without the
    // device.
    try {
        document.RequireWellFormed();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string type = document.Type();
    if (type == "WriteMemberCard" || type == "ReadMemberCard")
        return type;
    return std::nullopt;
}

void TMemberMessageHandler::SendResponse(TConnection& connection,
                                         const member::TResponse& response) {
    SendText(connection, member::ResponseToXml(response));
}

} // namespace tavrel
