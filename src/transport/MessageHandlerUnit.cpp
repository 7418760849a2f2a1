#include "transport/MessageHandlerUnit.h"

#include "transport/FramingUnit.h"

#include <exception>

namespace tavrel {

void TMessageHandler::SendText(TConnection& connection, std::string_view response) {
    try {
        connection.Write(EncodeResponse(response));
    } catch (const std::exception&) {
    }
}

} // namespace tavrel
