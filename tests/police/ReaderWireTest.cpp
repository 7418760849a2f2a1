#include "police/ReaderWireUnit.h"

#include <gtest/gtest.h>

using namespace tavrel;

// Both ends of the helper's socket pair decode what the other encodes: every
// field of a word comes back where it was, the texts' buffers byte for byte
// (zero bytes and the 71st byte included).
TEST(ReaderWireTest, EveryWordComesBackFieldForField) {
    TCardRead read;
    read.InitComm = 1;
    read.ReadContent = -7;
    for (size_t t = 0; t < read.Texts.size(); ++t) {
        read.Texts[t].Length = static_cast<int>(100 + t);
        for (size_t b = 0; b < read.Texts[t].Buffer.size(); ++b)
            read.Texts[t].Buffer[b] = static_cast<char>((t * 31 + b * 7) % 256);
        read.Texts[t].Buffer[3] = '\0';
    }
    std::string bytes = Encode(read);
    EXPECT_EQ(bytes.size(), EncodedSize<TCardRead>());
    TCardRead back = Decode<TCardRead>(bytes);
    EXPECT_EQ(back.InitComm, read.InitComm);
    EXPECT_EQ(back.ReadContent, read.ReadContent);
    for (size_t t = 0; t < read.Texts.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(back.Texts[t].Length, read.Texts[t].Length);
        EXPECT_EQ(back.Texts[t].Buffer, read.Texts[t].Buffer);
    }

    auto request = Decode<TReadRequest>(Encode(TReadRequest{'X', 0x01020304}));
    EXPECT_EQ(request.Operation, 'X');
    EXPECT_EQ(request.Port, 0x01020304);

    auto hello = Decode<TReaderHello>(Encode(TReaderHello{0, 1234}));
    EXPECT_EQ(hello.Loaded, 0);
    EXPECT_EQ(hello.MessageSize, 1234);
}

TEST(ReaderWireTest, AWordOfTheWrongSizeIsRefused) {
    std::string request = Encode(TReadRequest{'X', 1});
    EXPECT_THROW(Decode<TReadRequest>(request + "x"), std::invalid_argument);
    EXPECT_THROW(Decode<TReadRequest>(request.substr(1)), std::invalid_argument);
    EXPECT_THROW(Decode<TCardRead>(request), std::invalid_argument);
}
