#include "transport/request/FramingUnit.h"

#include <gtest/gtest.h>

using namespace tavrel;

TEST(Framing, DecodeKeepsValidUtf8AndEmptiesAnythingElse) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"abc", true},
        {"中文", true},
        {"\xF0\x9F\x98\x80", true},  // four bytes: U+1F600
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xEF\xBB\xBF<a/>", true},  // a byte-order mark is kept
        {"\xD6\xD0\xCE\xC4", false}, // GBK
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong, three bytes
        {"\xF0\x80\x80\xAF", false}, // overlong, four bytes
        {"\xED\xA0\x80", false},     // encoded surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\x80", false},             // stray continuation byte
        {"a\xE4\xB8", false},        // cut off at the end
        {"\xE4\x41\xAD", false},     // continuation byte missing
        {"\xFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeRequest(c.bytes), c.valid ? c.bytes : "")
            << testing::PrintToString(c.bytes);
}

TEST(Framing, EncodeAppendsExactlyOneNul) {
    EXPECT_EQ(EncodeResponse("<PoliceResponse></PoliceResponse>"),
              std::string("<PoliceResponse></PoliceResponse>\0", 34));
    EXPECT_EQ(EncodeResponse(""), std::string(1, '\0'));
    EXPECT_EQ(EncodeResponse("😀中"), std::string("😀中\0", 8));
}
