// Any request to the member-card handler is answered once or not at all, and
// never crashes it.
#include "FuzzSupport.h"
#include "member/MemberMessageHandlerUnit.h"

#include <cstdint>
#include <cstdlib>

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::TFuzzMember device;
    fuzz::StartUpOnce("");
    Member = &device;
    device.result = size % 2 == 0;
    TMemberMessageHandler handler(nullptr);
    std::string written = fuzz::RunHandler(handler, data, size);
    if (!written.empty() && written.find("</Password></DoorResponse>") == std::string::npos)
        std::abort();
    return 0;
}
