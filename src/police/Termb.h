#pragma once

#include "police/ReaderCallsUnit.h"

#include <string>

namespace tavrel {

// The reader vendor's library, libtermb.so, opened with dlopen from a given
// path and bound by name, making a card read's calls itself. Our own
// declarations of its ten functions.
class TTermb : public TReaderCalls {
public:
    using InitCommFn = int (*)(int port);
    using NoArgFn = int (*)();
    using ReadContentFn = int (*)(int active);
    using GetTextFn = int (*)(char* buffer, int* length);

    InitCommFn CVR_InitComm = nullptr;
    NoArgFn CVR_Authenticate = nullptr;
    ReadContentFn CVR_Read_Content = nullptr;
    GetTextFn GetPeopleName = nullptr;
    GetTextFn GetPeopleSex = nullptr;
    GetTextFn GetPeopleNation = nullptr;
    GetTextFn GetPeopleBirthday = nullptr;
    GetTextFn GetPeopleAddress = nullptr;
    GetTextFn GetPeopleIDCode = nullptr;
    NoArgFn CVR_CloseComm = nullptr;

    // Opens the library and binds every function; throws std::runtime_error
    // with the loader's own message when the library or a function is missing.
    explicit TTermb(const std::string& path);
    ~TTermb() override;
    TTermb(const TTermb&) = delete;
    TTermb& operator=(const TTermb&) = delete;

    TCardRead Read(int port) override;

private:
    // Fills `buffer` (ReaderFieldSize bytes, whatever it held before) as the
    // library does.
    int GetText(TReaderField field, char* buffer, int* length);

    void* handle_ = nullptr;
};

} // namespace tavrel
