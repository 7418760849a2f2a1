#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

// Removes every byte of value 32 or less at both ends: blanks and control
// characters, as the operator's and the device's texts are cleaned.
std::string Trim(std::string_view s);

// A whole number as the settings file and the requests write it: decimal with
// an optional sign, or hexadecimal after "0x", "0X" or "$". Blanks around it
// are not part of it. Anything else, or a value outside 32 bits, gives nothing.
std::optional<int32_t> ParseInt32(std::string_view s);

// A decimal whole number with an optional sign, blanks around it ignored;
// anything else, or a value outside 32 bits, gives nothing.
std::optional<int32_t> ParseDecimal32(std::string_view s);

// Case-insensitive comparison of ASCII letters; other bytes compare exactly.
bool SameText(std::string_view a, std::string_view b);

// The bytes as lower-case hexadecimal digits, two a byte.
std::string ToHex(std::string_view bytes);

// The text with "&", "<" and ">" written as "&amp;", "&lt;" and "&gt;", so
// that a value placed between a response's tags is read back as itself. Any
// other byte stays as it is.
std::string XmlEscape(std::string_view s);

} // namespace tavrel
