#pragma once

#include <array>

namespace tavrel {

// The size of the buffer every text call of the reader library fills.
inline constexpr int ReaderFieldSize = 71;

// The card texts the reader library hands over, one call each, in the order
// a card read fetches them.
enum class TReaderField { Name, Sex, Nation, Birthday, Address, IDCode };
inline constexpr int ReaderFieldCount = 6;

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
    // read the content (2), then, when that worked, the six texts through one
    // shared buffer whose first 70 bytes are cleared before each, and close
    // the port, also when a call fails by an exception.
    virtual TCardRead Read(int port) = 0;
};

} // namespace tavrel
