#pragma once

#include "common/LogSink.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// The text with its ASCII letters in lower case; other bytes as they are.
std::string LowerText(std::string_view s);

// The text as the content of an XML 1.0 element that a reader gives back as
// it was: "&", "<" and ">" as "&amp;", "&lt;" and "&gt;", and CR as "&#13;"
// (a reader turns a raw one into LF; LF and TAB in content come back as they
// are). A character XML 1.0 cannot carry at all (a C0 control other than TAB,
// LF and CR, U+FFFE, U+FFFF, and bytes that are no UTF-8, lone surrogates
// among them) becomes U+FFFD, and `replaced` is set. Anything else stays as
// it is.
std::string XmlEscape(std::string_view s, bool& replaced);
std::string XmlEscape(std::string_view s);

// The bytes as lower-case hexadecimal digits, two a byte.
std::string ToHex(std::string_view bytes);

// A response's elements, each value escaped as XmlEscape does, with the tags
// of the values that had characters replaced, for the log.
struct TXmlElements {
    std::string Xml;
    std::vector<std::string> Replaced;

    // Appends `<tag>value</tag>`.
    void Add(std::string_view tag, std::string_view value);
    // The elements, once `log` (where there is one) has had one line for
    // each value whose characters were replaced.
    std::string Take(const TLogSink& log);
};

// The text as the log may hold it: every line break (CR LF, or CR or LF
// alone) becomes CR LF followed by a TAB, which marks the line as going on
// the entry, and every other control character (C0, DEL, C1) is shown
// escaped ("\t", "\x1B", "\u009B"), so that nothing a request or a device
// sends can move an operator's cursor, colour the screen, end an entry
// half-way or begin a line that reads as an entry of its own.
std::string LogEscape(std::string_view s);

// A value from a request or a device inside a log line: its line breaks
// shown as "\r" and "\n", so that it can never start a line, and thus an
// entry, of its own (LogEscape shows the other control characters).
std::string LogValue(std::string_view s);

// The text as a terminal may be shown it: every control character escaped
// as LogEscape shows it, line breaks too ("\r", "\n"), so that nothing a
// setting, a module, a file name or an error text holds can move the cursor,
// erase a line or start a line of its own.
std::string TerminalText(std::string_view s);

// A file's permission bits as ls and chmod write them ("2770"), for the
// messages that name why a file is refused.
std::string OctalMode(unsigned mode);

} // namespace tavrel
