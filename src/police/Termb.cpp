#include "police/Termb.h"

#include "common/TrustedPathUnit.h"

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
    // Clears an error left by an earlier call, so that the message thrown below belongs to this
    // lookup.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol)
        throw std::runtime_error(LoaderMessage());
    fn = reinterpret_cast<Fn>(symbol);
}

} // namespace

const char* const TTermb::Place =
    "读卡库 libtermb.so 应与程序放在同一个只有 root（或运行程序的账户）能修改的文件夹中";

TTermb::TTermb(const std::string& path) {
    // Its constructors run inside dlopen. By the path as given, all of whose
    // steps no other account can change: the library finds its own files
    // beside the name it was loaded by.
    TrustedCodePath(path, Place);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw std::runtime_error(LoaderMessage());
    try {
#define TAVREL_READER_CALL(name, type) Bind(handle_, #name, name);
#define TAVREL_READER_TEXT(name, field)                                                            \
    Bind(handle_, #name, GetText[static_cast<size_t>(TReaderField::field)]);
        TAVREL_READER_FUNCTIONS(TAVREL_READER_CALL, TAVREL_READER_TEXT)
#undef TAVREL_READER_TEXT
#undef TAVREL_READER_CALL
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
    explicit TPortCloser(decltype(TTermb::CVR_CloseComm) close) : close_(close) {}
    ~TPortCloser() { close_(); }
    TPortCloser(const TPortCloser&) = delete;
    TPortCloser& operator=(const TPortCloser&) = delete;

private:
    decltype(TTermb::CVR_CloseComm) close_;
};

} // namespace

TCardRead TTermb::Read(int port) {
    TCardRead read;
    // Made before the port is opened, so that the early return below closes it too.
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
        // Whatever one text leaves in byte 70 therefore shows up in the next text's copy unless
        // that call overwrites it.
        std::memset(buffer, 0, ReaderFieldSize - 1);
        TCardRead::TText& text = read.Texts[static_cast<size_t>(field)];
        GetText[static_cast<size_t>(field)](buffer, &text.Length);
        std::memcpy(text.Buffer.data(), buffer, ReaderFieldSize);
    }
    return read;
}

} // namespace tavrel
