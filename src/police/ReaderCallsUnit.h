#pragma once

#include <array>
#include <cstddef>

// Every function of the reader vendor's library that a card read calls, one
// line each, in the order they are bound (so the first one missing is the
// one the loader names):
//   CALL(name, pointer type) for a call of the read itself,
//   TEXT(name, field) for a card text, in the order a read fetches them,
//     `field` naming its TReaderField.
// The driver's binding, the reader helper's reply and the folder check's
// probe all follow this table.
#define TAVREL_READER_FUNCTIONS(CALL, TEXT)                                                        \
    CALL(CVR_InitComm, int (*)(int port))                                                          \
    CALL(CVR_Authenticate, int (*)())                                                              \
    CALL(CVR_Read_Content, int (*)(int active))                                                    \
    TEXT(GetPeopleName, Name)                                                                      \
    TEXT(GetPeopleSex, Sex)                                                                        \
    TEXT(GetPeopleNation, Nation)                                                                  \
    TEXT(GetPeopleBirthday, Birthday)                                                              \
    TEXT(GetPeopleAddress, Address)                                                                \
    TEXT(GetPeopleIDCode, IDCode)                                                                  \
    CALL(CVR_CloseComm, int (*)())

namespace tavrel {

// The size of the buffer every text call of the reader library fills.
inline constexpr int ReaderFieldSize = 71;

#define TAVREL_READER_SKIP(name, second)
#define TAVREL_READER_FIELD(name, field) field,
#define TAVREL_READER_COUNT(name, field) +1
#define TAVREL_READER_NAME(name, second) #name,

// The card texts the reader library hands over, one call each.
enum class TReaderField { TAVREL_READER_FUNCTIONS(TAVREL_READER_SKIP, TAVREL_READER_FIELD) };
inline constexpr int ReaderFieldCount =
    0 TAVREL_READER_FUNCTIONS(TAVREL_READER_SKIP, TAVREL_READER_COUNT);

// The names of the table's functions, in its order.
inline constexpr const char* ReaderFunctionNames[] = {
    TAVREL_READER_FUNCTIONS(TAVREL_READER_NAME, TAVREL_READER_NAME)};

#undef TAVREL_READER_NAME
#undef TAVREL_READER_COUNT
#undef TAVREL_READER_FIELD
#undef TAVREL_READER_SKIP

// What one card read got from the library: the results of the calls the
// driver judges, and each text's buffer as the library left it.
struct TCardRead {
    int InitComm = 0;
    int ReadContent = 0;
    struct TText {
        std::array<char, ReaderFieldSize> Buffer{};
        int Length = 0;
    };
    // Filled only when ReadContent is 1.
    std::array<TText, ReaderFieldCount> Texts{};
};

// The reader vendor's library as the driver uses it: whole card reads. The
// library may run in this process (TTermb) or in a helper process
// (TReaderHost); the driver does not know which.
class TReaderCalls {
public:
    virtual ~TReaderCalls() = default;

    // One whole card read, always in this order: open the port, authenticate,
    // read the content (2), then, when that worked, the card texts through one
    // shared buffer whose first 70 bytes are cleared before each, and close
    // the port, also when a call fails by an exception.
    virtual TCardRead Read(int port) = 0;
};

} // namespace tavrel
