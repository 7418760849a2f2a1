#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel {

// At most this many bytes may come before the NUL that ends a request.
constexpr std::size_t MaxRequestLength = 16384;

// The request bytes checked as UTF-8. Any invalid sequence (a cut-off or
// overlong form, an encoded surrogate, a stray continuation byte, a value past
// U+10FFFF) makes the whole text empty. A byte-order mark stays in the text.
std::string DecodeRequest(std::string_view bytes);

// The bytes of a response on the wire: its UTF-8 text and one NUL.
std::string EncodeResponse(std::string_view text);

} // namespace tavrel
