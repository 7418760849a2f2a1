#include "police/ReaderCallsUnit.h"

#include <cstring>

namespace tavrel {
namespace {

// Closes the reader's port at the end of every read attempt; a library that
// was lost cannot close it, which is no error of its own.
class TPortCloser {
public:
    explicit TPortCloser(TReaderCalls& library) : library_(library) {}
    ~TPortCloser() {
        try {
            library_.CloseComm();
        } catch (...) {
        }
    }
    TPortCloser(const TPortCloser&) = delete;
    TPortCloser& operator=(const TPortCloser&) = delete;

private:
    TReaderCalls& library_;
};

} // namespace

TCardRead TReaderCalls::Read(int port) {
    TCardRead read;
    TPortCloser closer(*this);
    read.InitComm = InitComm(port);
    Authenticate();
    read.ReadContent = ReadContent(2);
    if (read.ReadContent != 1)
        return read;
    // The library writes into the caller's buffer; its 71st byte is never
    // cleared, as the vendor's own sample reads it.
    char buffer[ReaderFieldSize] = {};
    for (int field = 0; field < ReaderFieldCount; ++field) {
        std::memset(buffer, 0, ReaderFieldSize - 1);
        TCardRead::TText& text = read.Texts[static_cast<size_t>(field)];
        GetText(static_cast<TReaderField>(field), buffer, &text.Length);
        std::memcpy(text.Buffer.data(), buffer, ReaderFieldSize);
    }
    return read;
}

} // namespace tavrel
