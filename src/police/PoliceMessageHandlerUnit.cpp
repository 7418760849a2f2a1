#include "police/PoliceMessageHandlerUnit.h"

#include "police/BasePoliceUnit.h"
#include "settings/LogFileUnit.h"

namespace tavrel {

void TPoliceMessageHandler::HandleRequest(TConnection& connection, const TRequest& request) {
    WriteLog("收到消息: \r\n" + request.Text());
    // The content of the request does not matter: every request is one read.
    std::unique_ptr<TGuest> guest =
        Police ? Police->Exclusive([](TBasePolice& reader) { return reader.ReadCard(); }) : nullptr;
    SendResponse(connection, guest.get());
}

std::optional<std::string> TPoliceMessageHandler::DeviceOperation(const TRequest&) {
    return "读身份证";
}

void TPoliceMessageHandler::SendResponse(TConnection& connection, const TGuest* guest) {
    std::string response = guest ? "<PoliceResponse>" + GuestToXml(*guest) + "</PoliceResponse>"
                                 : "<PoliceResponse></PoliceResponse>";
    WriteLog("返回结果: \r\n" + response);
    SendText(connection, response);
}

} // namespace tavrel
