/*
 * Checks that an encoded driver message survives the round trip, and that cut or extended bytes
 * are refused.
 */
#include "driver/DriverWireUnit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tavrel;

TEST(DriverWire, AMessageIsReadBackOnlyWhenItsBytesAreExactlyWhole) {
    const TDriverMessage message{"member_write_card", "M0001", "", "张三"};
    std::string bytes = EncodeDriverMessage(message);
    EXPECT_EQ(DecodeDriverMessage(bytes), message);
    EXPECT_EQ(DriverMessageSize(bytes), bytes.size());
    // Four bytes are enough to tell the whole size, three are not.
    EXPECT_EQ(DriverMessageSize(bytes.substr(0, 4)), bytes.size()) << "the length alone says it";
    EXPECT_EQ(DriverMessageSize(bytes.substr(0, 3)), std::nullopt);
    EXPECT_EQ(DecodeDriverMessage(bytes.substr(0, bytes.size() - 1)), std::nullopt);
    // Even bytes that would read as one more (empty) text: nothing comes
    // unasked.
    EXPECT_EQ(DecodeDriverMessage(bytes + std::string(4, '\0')), std::nullopt);
    // A message of no texts is still valid and differs from a refusal, which is nullopt.
    EXPECT_EQ(DecodeDriverMessage(EncodeDriverMessage({})), TDriverMessage{});
}
