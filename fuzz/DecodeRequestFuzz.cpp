// The request decoder keeps valid UTF-8 whole and empties anything else.
#include "common/Codepage.h"
#include "transport/request/FramingUnit.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text = tavrel::DecodeRequest(bytes);
    if (!text.empty() && text != bytes)
        std::abort();
    // What was accepted converts to GBK and back without a fault.
    tavrel::GbkToUtf8(tavrel::Utf8ToGbk(text));
    return 0;
}
