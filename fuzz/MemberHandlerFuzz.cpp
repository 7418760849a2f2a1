// Any request to the member-card handler is answered once or not at all, and
// never crashes it.
#include "FuzzSupport.h"
#include "member/MemberMessageHandlerUnit.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::TFuzzMember device;
    static auto context = std::make_shared<const TMemberContext>(
        TMemberContext{.log = [](std::string_view) {}, .device = &device});
    device.result = size % 2 == 0;
    TMemberMessageHandler handler(context);
    std::string written = fuzz::RunHandler(handler, data, size);
    if (!written.empty() && written.find("</Password></DoorResponse>") == std::string::npos)
        std::abort();
    return 0;
}
