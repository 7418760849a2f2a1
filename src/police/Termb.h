#pragma once

#include "police/ReaderCallsUnit.h"

#include <array>
#include <string>
#include <type_traits>

namespace tavrel {

// The reader vendor's library, libtermb.so, opened with dlopen from a given
// path and bound by name, making a card read's calls itself. Our own
// declarations of its functions are the reader table's.
class TTermb : public TReaderCalls {
public:
    using GetTextFn = int (*)(char* buffer, int* length);

#define TAVREL_READER_CALL(name, type) std::type_identity_t<type> name = nullptr;
#define TAVREL_READER_TEXT(name, field)
    TAVREL_READER_FUNCTIONS(TAVREL_READER_CALL, TAVREL_READER_TEXT)
#undef TAVREL_READER_TEXT
#undef TAVREL_READER_CALL

    // The text calls, by TReaderField.
    std::array<GetTextFn, ReaderFieldCount> GetText{};

    // Opens the library and binds every function; throws std::runtime_error
    // with the loader's own message when the library or a function is
    // missing, and EUntrustedCode before it opens a library that another
    // account could change (TrustedCodePath).
    explicit TTermb(const std::string& path);
    ~TTermb() override;
    TTermb(const TTermb&) = delete;
    TTermb& operator=(const TTermb&) = delete;

    TCardRead Read(int port) override;

    // Where the reader library belongs, in words that end a refusal.
    static const char* const Place;

private:
    void* handle_ = nullptr;
};

} // namespace tavrel
