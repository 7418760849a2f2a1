/*
 * Gives request handlers a common log line head and a way to send a response that reports a failed
 * delivery.
 */
#include "transport/request/MessageHandlerUnit.h"

#include "transport/request/FramingUnit.h"

#include <exception>

namespace tavrel {

std::string TMessageHandler::ReceivedLine(const TConnection& connection) {
    return "收到消息" + ThroughDoor(connection.Door()) + ": \r\n";
}

void TMessageHandler::SendText(TConnection& connection, std::string_view response,
                               std::function<void()> undelivered) {
    try {
        connection.Write(EncodeResponse(response));
    } catch (const std::exception&) {
        if (undelivered)
            undelivered();
        return;
    }
    // Registered only after Write succeeded, so the failure path above and the connection cannot
    // both call it.
    if (undelivered)
        connection.WhenUndelivered(std::move(undelivered));
}

} // namespace tavrel
