// A stand-in for the reader vendor's libtermb.so, for tests, demos and
// integrators without the hardware. It is driven by termb-sim.ini (UTF-8) in
// the folder this library was loaded from (the program's folder when it is
// installed there as libtermb.so), read afresh when the port is opened, so
// that every card read sees the file as it was then.
//
//   [Reader]
//   Ports=0,1001        ; port numbers CVR_InitComm accepts (missing: all)
//   Fault=hang          ; CVR_Read_Content never returns (or: crash, abort),
//                       ; as a broken vendor library might
//   [Card]              ; the card on the reader (missing: no card)
//   Name=...  Sex=...  Nation=...  Birthday=...  Address=...  IDCode=...
//
// No termb-sim.ini at all means no reader is attached.
#include "common/Codepage.h"
#include "common/IniFile.h"
#include "common/StrUtils.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using tavrel::TIniFile;

#define TERMB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t FieldSize = 71;

std::atomic<bool> portOpen{false};
// The settings as read when the port was opened; only the caller that holds
// the port touches it.
std::unique_ptr<TIniFile> session;

std::string Folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Folder), &info) == 0 || !info.dli_fname)
        return "./";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string SettingsFile() {
    return Folder() + "termb-sim.ini";
}

bool ReaderAttached() {
    return std::ifstream(SettingsFile()).good();
}

bool CardPresent(const TIniFile& ini) {
    // A [Card] section holding any of the card's fields.
    for (const char* key : {"Name", "Sex", "Nation", "Birthday", "Address", "IDCode"}) {
        if (ini.HasKey("Card", key))
            return true;
    }
    return false;
}

bool KnownPort(int port) {
    return port == -1 || (port >= 0 && port <= 5) || (port >= 1001 && port <= 1006);
}

bool PortAccepted(const TIniFile& ini, int port) {
    if (!KnownPort(port))
        return false;
    if (!ini.HasKey("Reader", "Ports"))
        return true;
    std::stringstream list(ini.ReadString("Reader", "Ports", ""));
    std::string item;
    while (std::getline(list, item, ',')) {
        auto number = tavrel::ParseInt32(item);
        if (number && *number == port)
            return true;
    }
    return false;
}

// A 2 x 2 pixel, 24-bit bitmap: enough to be a valid photo file. Written
// over the last card's photo in place, as the same bytes of the same size
// need no truncation.
void WritePhoto() {
    unsigned char bmp[70] = {'B', 'M', 70, 0, 0,  0, 0, 0, 0,    0,    54, 0, 0,    0,    40, 0,
                             0,   0,   2,  0, 0,  0, 2, 0, 0,    0,    1,  0, 24,   0,    0,  0,
                             0,   0,   0,  0, 16, 0, 0, 0, 0x13, 0x0B, 0,  0, 0x13, 0x0B, 0,  0};
    for (size_t i = 54; i < sizeof bmp; ++i)
        bmp[i] = static_cast<unsigned char>(0x80 + i);
    // In the current folder, as the vendor's library leaves it: the program's
    // data folder, while the library itself may lie where nobody may write.
    int fd = ::open("zp.bmp", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size != static_cast<off_t>(sizeof bmp))
        ::ftruncate(fd, 0);
    ssize_t written = ::pwrite(fd, bmp, sizeof bmp, 0);
    (void)written;
    ::close(fd);
}

int Field(const char* key, char* buffer, int* length) {
    if (!portOpen || !session || !CardPresent(*session))
        return 0;
    std::string gbk = tavrel::Utf8ToGbk(session->ReadString("Card", key, ""));
    // Like the vendor's library, it writes into the caller's 71-byte buffer;
    // a text that fills it has no terminating zero.
    size_t n = std::min(gbk.size(), FieldSize);
    std::memcpy(buffer, gbk.data(), n);
    if (n < FieldSize)
        buffer[n] = '\0';
    if (length)
        *length = static_cast<int>(n);
    return 1;
}

} // namespace

TERMB_EXPORT int CVR_InitComm(int port) {
    // Like a serial port, the reader cannot be opened twice: a second open
    // before the close fails.
    if (!ReaderAttached())
        return 0;
    auto ini = std::make_unique<TIniFile>(SettingsFile(), TIniFile::Encoding::Utf8);
    if (!PortAccepted(*ini, port))
        return 0;
    bool closed = false;
    if (!portOpen.compare_exchange_strong(closed, true))
        return 0;
    session = std::move(ini);
    return 1;
}

TERMB_EXPORT int CVR_Authenticate() {
    return portOpen && session && CardPresent(*session) ? 1 : 0;
}

TERMB_EXPORT int CVR_Read_Content(int active) {
    if (!portOpen || !session)
        return 0;
    std::string fault = session->ReadString("Reader", "Fault", "");
    if (fault == "hang") {
        for (;;)
            ::pause();
    }
    if (fault == "crash")
        ::raise(SIGSEGV);
    if (fault == "abort")
        std::abort();
    if (!CardPresent(*session) || active < 1 || active > 4)
        return 0;
    WritePhoto();
    return 1;
}

TERMB_EXPORT int GetPeopleName(char* buffer, int* length) {
    return Field("Name", buffer, length);
}
TERMB_EXPORT int GetPeopleSex(char* buffer, int* length) {
    return Field("Sex", buffer, length);
}
TERMB_EXPORT int GetPeopleNation(char* buffer, int* length) {
    return Field("Nation", buffer, length);
}
TERMB_EXPORT int GetPeopleBirthday(char* buffer, int* length) {
    return Field("Birthday", buffer, length);
}
TERMB_EXPORT int GetPeopleAddress(char* buffer, int* length) {
    return Field("Address", buffer, length);
}
TERMB_EXPORT int GetPeopleIDCode(char* buffer, int* length) {
    return Field("IDCode", buffer, length);
}

TERMB_EXPORT int CVR_CloseComm() {
    if (portOpen)
        session.reset();
    portOpen = false;
    return 1;
}
