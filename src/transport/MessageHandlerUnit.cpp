#include "transport/MessageHandlerUnit.h"

#include "transport/FramingUnit.h"

#include <exception>

namespace tavrel {

bool TMessageHandler::SendText(TConnection& connection, std::string_view response) {
    try {
        connection.Write(EncodeResponse(response));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace tavrel
