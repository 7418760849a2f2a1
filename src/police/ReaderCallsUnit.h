#pragma once

namespace tavrel {

// The size of the buffer every text call of the reader library fills.
inline constexpr int ReaderFieldSize = 71;

// The card texts the reader library hands over, one call each.
enum class TReaderField { Name, Sex, Nation, Birthday, Address, IDCode };

// The calls of the reader vendor's library that a card read makes, in its
// own terms. The library may run in this process (TTermb) or in a helper
// process (TReaderHost); the driver does not know which.
class TReaderCalls {
public:
    virtual ~TReaderCalls() = default;
    virtual int InitComm(int port) = 0;
    virtual int Authenticate() = 0;
    virtual int ReadContent(int active) = 0;
    // Fills `buffer` (ReaderFieldSize bytes, whatever it held before) as the
    // library does.
    virtual int GetText(TReaderField field, char* buffer, int* length) = 0;
    virtual int CloseComm() = 0;
};

} // namespace tavrel
