#include "police/Termb.h"

#include <cstring>
#include <dlfcn.h>
#include <stdexcept>

namespace tavrel {
namespace {

std::string LoaderMessage() {
    const char* message = dlerror();
    return message ? message : "unknown dynamic loader error";
}

template <typename Fn> void Bind(void* handle, const char* name, Fn& fn) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol)
        throw std::runtime_error(LoaderMessage());
    fn = reinterpret_cast<Fn>(symbol);
}

} // namespace

TTermb::TTermb(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw std::runtime_error(LoaderMessage());
    try {
        Bind(handle_, "CVR_InitComm", CVR_InitComm);
        Bind(handle_, "CVR_Authenticate", CVR_Authenticate);
        Bind(handle_, "CVR_Read_Content", CVR_Read_Content);
        Bind(handle_, "GetPeopleName", GetPeopleName);
        Bind(handle_, "GetPeopleSex", GetPeopleSex);
        Bind(handle_, "GetPeopleNation", GetPeopleNation);
        Bind(handle_, "GetPeopleBirthday", GetPeopleBirthday);
        Bind(handle_, "GetPeopleAddress", GetPeopleAddress);
        Bind(handle_, "GetPeopleIDCode", GetPeopleIDCode);
        Bind(handle_, "CVR_CloseComm", CVR_CloseComm);
    } catch (...) {
        dlclose(handle_);
        throw;
    }
}

TTermb::~TTermb() {
    dlclose(handle_);
}

namespace {

// Closes the reader's port at the end of every read attempt, whichever way
// the attempt ends.
class TPortCloser {
public:
    explicit TPortCloser(TTermb::NoArgFn close) : close_(close) {}
    ~TPortCloser() { close_(); }
    TPortCloser(const TPortCloser&) = delete;
    TPortCloser& operator=(const TPortCloser&) = delete;

private:
    TTermb::NoArgFn close_;
};

} // namespace

TCardRead TTermb::Read(int port) {
    TCardRead read;
    TPortCloser closer(CVR_CloseComm);
    read.InitComm = CVR_InitComm(port);
    CVR_Authenticate();
    read.ReadContent = CVR_Read_Content(2);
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

int TTermb::GetText(TReaderField field, char* buffer, int* length) {
    switch (field) {
    case TReaderField::Name:
        return GetPeopleName(buffer, length);
    case TReaderField::Sex:
        return GetPeopleSex(buffer, length);
    case TReaderField::Nation:
        return GetPeopleNation(buffer, length);
    case TReaderField::Birthday:
        return GetPeopleBirthday(buffer, length);
    case TReaderField::Address:
        return GetPeopleAddress(buffer, length);
    case TReaderField::IDCode:
        return GetPeopleIDCode(buffer, length);
    }
    return 0;
}

} // namespace tavrel
