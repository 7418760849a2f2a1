/*
 * Writes an answer as one encoded block. A failure while encoding or writing calls `undelivered`
 * at once and stops there; otherwise the callback is handed to the connection.
 */
#include "transport/MessageHandlerUnit.h"

#include "transport/FramingUnit.h"

#include <exception>

namespace tavrel {

void TMessageHandler::SendText(TConnection& connection, std::string_view response,
                               std::function<void()> undelivered) {
    try {
        connection.Write(EncodeResponse(response));
    } catch (const std::exception&) {
        if (undelivered)
            undelivered();
        return;
    }
    if (undelivered)
        connection.WhenUndelivered(std::move(undelivered));
}

} // namespace tavrel
