#include "police/Termb.h"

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
