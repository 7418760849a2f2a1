// Any text either parses into a real date-time that formats and parses back
// to itself, or is refused with a conversion error.
#include "common/DateTime.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using tavrel::TDateTime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    TDateTime t;
    try {
        t = TDateTime::Parse(text);
    } catch (const tavrel::EConvertError&) {
        return 0;
    }
    if (TDateTime::Parse(t.FormatWithMilliseconds()) != t)
        std::abort();
    if (TDateTime::Parse(t.Format()).AddMilliseconds(t.Decode().Millisecond) != t)
        std::abort();
    if (t.AddMinutes(90).AddMinutes(-90) != t)
        std::abort();
    return 0;
}
