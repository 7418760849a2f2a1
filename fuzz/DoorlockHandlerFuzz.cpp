// Any request to the door-lock handler is answered once or not at all, and
// never crashes it.
#include "FuzzSupport.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "settings/SysOptionUnit.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::TFuzzDoorlock device;
    fuzz::StartUpOnce("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nDelayMinutes=-5\r\n");
    // Built on the first input only, and after StartUpOnce, because it dereferences SysOption and
    // takes DoorlockRecordManager at that moment.
    static auto context = std::make_shared<const TDoorlockContext>(
        TDoorlockContext{.option = *SysOption,
                         .log = [](std::string_view) {},
                         .encoder = &device,
                         .records = DoorlockRecordManager});
    // The input's length picks the outcome, so a crashing input replays the same way: 10 bytes
    // make the card operations succeed, 11 make them fail.
    device.result = size % 2 == 0;
    TDoorlockMessageHandler handler(context);
    std::string written = fuzz::RunHandler(handler, data, size);
    // Silence is accepted. Otherwise rfind from position 0 tests the prefix, which demands an
    // empty RequestID in the answer.
    if (!written.empty() &&
        written.rfind("<DoorResponse><RequestID></RequestID><ResultCode>", 0) != 0)
        std::abort();
    return 0;
}
