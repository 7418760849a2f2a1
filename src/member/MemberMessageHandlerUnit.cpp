#include "member/MemberMessageHandlerUnit.h"

#include "common/StrUtils.h"
#include "member/BaseMemberUnit.h"
#include "transport/request/RequestXmlUnit.h"

#include <stdexcept>
#include <string_view>
#include <vector>

namespace tavrel {

namespace member {

// Values go in through Add while the enclosing tags are appended straight to Xml, so the order of
// these calls is the order of the elements.
std::string ResponseToXml(const TResponse& r, const TLogSink& log) {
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
    return response.Take(log);
}

} // namespace member

namespace {

constexpr size_t PasswordChild = 2;
// What the log shows for a password.
constexpr std::string_view Hidden = "******";

// -1 when the child is missing or holds no whole number.
int32_t ChannelAt(const std::vector<std::string>& children, size_t position) {
    if (children.size() <= position)
        return HotelMemberChannel;
    // A child "11" gives 11, while "abc" falls back just as a missing child does, so an unreadable
    // channel does not fail the request.
    return ParseDecimal32(children[position]).value_or(HotelMemberChannel);
}

} // namespace

// Works byte by byte with fixed ranges, so the locale plays no part and every byte of a multi-byte
// UTF-8 character is dropped: "AB-12 " becomes "AB12".
std::string CleanCardNo(const std::string& cardNo) {
    std::string clean;
    for (char c : cardNo) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            clean += c;
    }
    return clean;
}

// Every request type this handler knows: each needs the device.
struct TMemberMessageHandler::TRequestType {
    std::string_view type;
    void (TMemberMessageHandler::*handle)(TConnection&, const TRequest&);
    // Whether the request carries a card's password (at PasswordChild),
    // which never reaches the log.
    bool holdsPassword;
};

const TMemberMessageHandler::TRequestType*
TMemberMessageHandler::FindType(const std::string& type) {
    // A new request type needs a row here; its last field decides whether HandleRequest masks the
    // logged text. The table is static, so the returned row pointers stay valid.
    static const TRequestType types[] = {
        {"WriteMemberCard", &TMemberMessageHandler::WriteCard, true},
        {"ReadMemberCard", &TMemberMessageHandler::ReadCard, false},
    };
    for (const TRequestType& row : types)
        if (row.type == type)
            return &row;
    return nullptr;
}

void TMemberMessageHandler::HandleRequest(TConnection& connection, const TRequest& document) {
    const TRequestType* type = FindType(document.Type());
    // Only a well-formed request of a type that carries none is shown as it
    // came: any other may be a write whatever it seems to say (a text that
    // is not well-formed is hidden as far as the reading got). A password
    // element anywhere else, as a PMS may send it, is hidden by its name.
    bool mayHoldPassword = !document.WellFormed() || !type || type->holdsPassword;
    std::string shown =
        mayHoldPassword ? document.TextWithChildHidden(PasswordChild, Hidden) : document.Text();
    context_->log(ReceivedLine(connection) + HideElementsNamed(shown, "Password", Hidden));
    document.RequireWellFormed();
    if (type)
        (this->*type->handle)(connection, document);
}

void TMemberMessageHandler::WriteCard(TConnection& connection, const TRequest& document) {
    const std::vector<std::string>& children = document.ChildTexts();
    // Children 1 to 4 are indexed below and must exist; the channel at 5 is optional.
    RequireChild(children, 4);
    const std::string& cardNo = children[1];
    int32_t channel = ChannelAt(children, 5);
    TBaseMember* device = context_->device;
    // A null device short-circuits to false and takes the same 500 path as a failed write.
    bool written = device && device->Exclusive([&](TBaseMember& member) {
        return member.WriteCard(cardNo, children[PasswordChild], children[3], children[4], channel);
    });
    member::TResponse response;
    response.ResultCode = written ? "200" : "500";
    response.ResultMessage = written ? "写卡成功" : "写卡失败";
    response.CardNo = cardNo;
    context_->log((written ? "写卡成功,卡号为:" : "写卡失败,卡号为:") + cardNo);
    SendResponse(connection, response);
}

void TMemberMessageHandler::ReadCard(TConnection& connection, const TRequest& document) {
    const std::vector<std::string>& children = document.ChildTexts();
    RequireChild(children, 1);
    std::optional<int32_t> flag = ParseDecimal32(children[1]);
    // Thrown before the device is touched. Any whole number passes, but only 1 sets ReadFlag: 0
    // and 2 both give false.
    if (!flag)
        throw std::runtime_error("ReadFlag 不是整数: " + children[1]);
    int32_t channel = ChannelAt(children, 2);
    // Filled by the device through references and used only when the read succeeded.
    std::string cardNo, password, expireDate, guestName, score;
    TBaseMember* device = context_->device;
    bool read = device && device->Exclusive([&](TBaseMember& member) {
        return member.ReadCard(*flag == 1, cardNo, password, expireDate, guestName, score, channel);
    });
    member::TResponse response;
    if (read) {
        response.ResultCode = "200";
        response.ResultMessage = "读卡成功";
        response.CardNo = CleanCardNo(cardNo);
        response.ExpireDate = expireDate;
        response.GuestName = guestName;
        response.Score = score;
        response.Password = password;
        context_->log("读卡成功，卡号为：" + response.CardNo);
    } else {
        response.ResultCode = "500";
        response.ResultMessage = "读卡失败";
        context_->log("读卡失败");
    }
    SendResponse(connection, response);
}

std::optional<std::string> TMemberMessageHandler::DeviceOperation(const TRequest& document) {
    // A request that is not well-formed fails in its handler, without the
    // device.
    try {
        document.RequireWellFormed();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A well-formed request of an unknown type also yields no operation.
    if (const TRequestType* type = FindType(document.Type()))
        return std::string(type->type);
    return std::nullopt;
}

void TMemberMessageHandler::SendResponse(TConnection& connection,
                                         const member::TResponse& response) {
    // Success is derived from the result code text, so a handler must set ResultCode before it
    // calls this.
    connection.Report({response.ResultCode == "200", response.ResultMessage});
    SendText(connection, member::ResponseToXml(response, context_->log));
}

} // namespace tavrel
