/*
 * Turns text into numbers and makes text fit for XML, the log, a terminal or a message. The
 * functions work byte by byte with ASCII ranges, so the locale plays no part; only XmlEscape
 * checks whole UTF-8 sequences. TXmlElements collects elements through Add and hands them over
 * with Take, which first logs the tags whose values were altered. TerminalText joins LogValue and
 * LogEscape, in that order.
 */
#include "common/StrUtils.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tavrel {

std::string Trim(std::string_view s) {
    size_t begin = 0;
    size_t end = s.size();
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and UTF-8
    // text would lose its ends.
    while (begin < end && static_cast<unsigned char>(s[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(s[end - 1]) <= 32)
        --end;
    return std::string(s.substr(begin, end - begin));
}

std::optional<int32_t> ParseInt32(std::string_view text) {
    std::string s = Trim(text);
    size_t i = 0;
    bool negative = false;
    // The sign comes before the prefix, so "-0x10" is -16, while "0x-10" fails at the "-".
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // No digit follows: the text is empty, or a sign or prefix alone, such as "+", "$" or "0x".
    if (i == s.size())
        return std::nullopt;
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * base + digit;
        // Tested after each digit, so the value is at most 2^32 before the next multiplication and
        // cannot overflow 64 bits, however long the text.
        if (value > (1ULL << 32))
            return std::nullopt;
    }
    int64_t signed_value = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    // Hexadecimal spells the 32-bit pattern, so $FFFFFFFF is -1 as it is for
    // the Windows programs that write these files.
    if (base == 16 && !negative && value <= 0xFFFFFFFFULL)
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    // Decimal and negative hexadecimal values keep the signed range: "2147483648" gives nothing,
    // though "$80000000" has already returned the minimum above.
    if (signed_value < std::numeric_limits<int32_t>::min() ||
        signed_value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(signed_value);
}

std::optional<int32_t> ParseDecimal32(std::string_view text) {
    std::string s = Trim(text);
    // The index where digits must begin. An empty text gets 1, so the size test refuses it just as
    // it refuses a lone sign. The "$" or "x" of a hexadecimal prefix fails the digit search, so
    // ParseInt32 sees decimals alone.
    size_t digits = s.empty() || s[0] == '+' || s[0] == '-' ? 1 : 0;
    if (s.size() <= digits || s.find_first_not_of("0123456789", digits) != std::string::npos)
        return std::nullopt;
    return ParseInt32(s);
}

std::string LowerText(std::string_view s) {
    std::string text(s);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `s` (1 to 4),
// or 0 when it is none: a stray or missing continuation byte, an overlong
// form, a surrogate or a value beyond U+10FFFF.
size_t Utf8SequenceLength(std::string_view s) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // Needs at least one byte in `s`; XmlEscape calls it only while some are left.
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads from 0xF5 up lie beyond U+10FFFF.
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || s.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    // These leads allow only part of the continuation range as second byte: ED A0 would begin
    // U+D800, the first surrogate, and F4 90 would begin U+110000.
    unsigned char second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

} // namespace

std::string XmlEscape(std::string_view s, bool& replaced) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t length = Utf8SequenceLength(s.substr(i));
        std::string_view sequence = s.substr(i, length);
        // A malformed start costs one byte, and the search resumes at the next: E2 82 followed by
        // "A" gives two replacement characters and then "A".
        i += length == 0 ? 1 : length;
        unsigned char c = length == 0 ? 0 : static_cast<unsigned char>(sequence[0]);
        // `c` is 0 for a malformed start as well as for a real NUL; both are replaced. The two
        // literals are U+FFFE and U+FFFF, which are well-formed UTF-8 and so pass the length
        // check.
        if (length == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
            sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF") {
            out += ReplacementCharacter;
            replaced = true;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            // The whole sequence goes out, since `c` holds only its first byte.
            out += sequence;
        }
    }
    return out;
}

std::string XmlEscape(std::string_view s) {
    bool replaced = false;
    return XmlEscape(s, replaced);
}

void TXmlElements::Add(std::string_view tag, std::string_view value) {
    // The flag is new for each value, so a tag is noted once however many characters its value
    // lost. The tag itself is written unescaped and must already be a valid element name.
    bool replaced = false;
    Xml += '<';
    Xml += tag;
    Xml += '>';
    Xml += XmlEscape(value, replaced);
    Xml += "</";
    Xml += tag;
    Xml += '>';
    if (replaced)
        Replaced.emplace_back(tag);
}

// Moves the text out and leaves `Replaced` as it is, so this is the last call on the object.
std::string TXmlElements::Take(const TLogSink& log) {
    for (const std::string& tag : Replaced)
        if (log)
            log("应答字段 " + tag + " 含有 XML 1.0 不能表示的字符，已替换为 U+FFFD");
    return std::move(Xml);
}

std::string LogEscape(std::string_view s) {
    // 0xC2 leads the C1 controls but also printable characters such as U+00A9. It only sends the
    // text to the loop below, which tells them apart; text without any such byte is copied as it
    // is.
    auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7F && c != 0xC2; };
    if (std::all_of(s.begin(), s.end(),
                    [&](char c) { return plain(static_cast<unsigned char>(c)); }))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char escape[8];
        if (c == '\r' || c == '\n') {
            // A value's own tabs are escaped below: a TAB that begins a line
            // is this mark alone.
            out += "\r\n\t";
            // CR LF counts as one break; LF CR would be two.
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(s[++i]));
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string LogValue(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string TerminalText(std::string_view s) {
    // LogValue must run first: LogEscape would turn a line break into a real CR LF and TAB. It
    // leaves backslashes alone, so the "\n" spelled out by LogValue stays as it is.
    return LogEscape(LogValue(s));
}

std::string ToHex(std::string_view bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Taken as unsigned so that the shift gives an index from 0 to 15: 0xA5 gives 10 and 5, "a5".
    for (unsigned char b : bytes) {
        text += Digits[b >> 4];
        text += Digits[b & 15];
    }
    return text;
}

std::string OctalMode(unsigned mode) {
    char text[8];
    // The mask drops the file type and leaves at most four octal digits, which fit the buffer:
    // 0100644 becomes "0644".
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

} // namespace tavrel
