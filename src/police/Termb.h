#pragma once

#include <string>

namespace tavrel {

// The reader vendor's library, libtermb.so, opened with dlopen from a given
// path and bound by name. Our own declarations of its ten functions.
class TTermb {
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
    ~TTermb();
    TTermb(const TTermb&) = delete;
    TTermb& operator=(const TTermb&) = delete;

private:
    void* handle_ = nullptr;
};

} // namespace tavrel
