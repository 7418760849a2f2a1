/*
 * Answers every police request with one ID-card read, whatever the request holds, and sends the
 * guest found as a PoliceResponse.
 */
#include "police/PoliceMessageHandlerUnit.h"

#include "police/BasePoliceUnit.h"

namespace tavrel {

void TPoliceMessageHandler::HandleRequest(TConnection& connection, const TRequest& request) {
    context_->log(ReceivedLine(connection) + request.Text());
    // The content of the request does not matter: every request is one read.
    TBasePolice* reader = context_->reader;
    // No reader and no card both end as a null guest, so the client gets the same empty response
    // for either.
    std::unique_ptr<TGuest> guest =
        reader ? reader->Exclusive([](TBasePolice& device) { return device.ReadCard(); }) : nullptr;
    connection.Report({guest != nullptr, guest ? "读卡成功" : "未读到卡"});
    SendResponse(connection, guest.get());
}

std::optional<std::string> TPoliceMessageHandler::DeviceOperation(const TRequest&) {
    return "读身份证";
}

// The guest is only borrowed for the call; HandleRequest keeps ownership.
void TPoliceMessageHandler::SendResponse(TConnection& connection, const TGuest* guest) {
    std::string response =
        guest ? "<PoliceResponse>" + GuestToXml(*guest, context_->log) + "</PoliceResponse>"
              : "<PoliceResponse></PoliceResponse>";
    context_->log("返回结果: \r\n" + response);
    SendText(connection, response);
}

} // namespace tavrel
