// Any request to the member-card handler is answered once or not at all, and
// never crashes it.
#include "FuzzSupport.h"
#include "member/MemberMessageHandlerUnit.h"
#include "server/FramingUnit.h"
#include "server/InterfaceUnit.h"

#include <cstdint>
#include <cstdlib>

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::TFuzzMember device;
    fuzz::StartUpOnce("");
    Member = &device;
    device.result = size % 2 == 0;
    std::string request = DecodeRequest(std::string_view(
        reinterpret_cast<const char*>(data), size > MaxRequestLength ? MaxRequestLength : size));
    fuzz::TMemoryConnection connection;
    TMemberMessageHandler handler(nullptr);
    try {
        handler.HandleMessage(connection, request);
    } catch (const std::exception&) {
        if (!connection.written.empty())
            std::abort();
    }
    if (!connection.written.empty() &&
        (connection.written.back() != '\0' ||
         connection.written.find("</Password></DoorResponse>") == std::string::npos))
        std::abort();
    return 0;
}
