/*
 * Turns request bytes into checked text and response text into its NUL-terminated wire form.
 */
#include "transport/request/FramingUnit.h"

#include "common/Codepage.h"

namespace tavrel {

std::string DecodeRequest(std::string_view bytes) {
    if (!IsValidUtf8(bytes))
        return {};
    return std::string(bytes);
}

std::string EncodeResponse(std::string_view text) {
    std::string bytes;
    // Counts the NUL, so appending it never reallocates.
    bytes.reserve(text.size() + 1);
    bytes.append(text);
    bytes.push_back('\0');
    return bytes;
}

} // namespace tavrel
