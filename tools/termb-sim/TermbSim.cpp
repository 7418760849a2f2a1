// A stand-in for the reader vendor's libtermb.so, for tests, demos and
// integrators without the hardware. It is driven by termb-sim.ini (UTF-8),
// read afresh at every call from the folder this library was loaded from,
// which is the program's folder when it is installed there as libtermb.so.
//
//   [Reader]
//   Ports=0,1001        ; port numbers CVR_InitComm accepts (missing: all)
//   [Card]              ; the card on the reader (missing: no card)
//   Name=...  Sex=...  Nation=...  Birthday=...  Address=...  IDCode=...
//
// No termb-sim.ini at all means no reader is attached.
#include "common/Codepage.h"
#include "common/IniFile.h"
#include "common/StrUtils.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>

using tavrel::TIniFile;

#define TERMB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t FieldSize = 71;

std::atomic<bool> portOpen{false};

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

// A 2 x 2 pixel, 24-bit bitmap: enough to be a valid photo file.
void WritePhoto() {
    unsigned char bmp[70] = {'B', 'M', 70, 0, 0,  0, 0, 0, 0,    0,    54, 0, 0,    0,    40, 0,
                             0,   0,   2,  0, 0,  0, 2, 0, 0,    0,    1,  0, 24,   0,    0,  0,
                             0,   0,   0,  0, 16, 0, 0, 0, 0x13, 0x0B, 0,  0, 0x13, 0x0B, 0,  0};
    for (size_t i = 54; i < sizeof bmp; ++i)
        bmp[i] = static_cast<unsigned char>(0x80 + i);
    std::ofstream(Folder() + "zp.bmp", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bmp), sizeof bmp);
}

int Field(const char* key, char* buffer, int* length) {
    TIniFile ini(SettingsFile(), TIniFile::Encoding::Utf8);
    if (!portOpen || !CardPresent(ini))
        return 0;
    std::string gbk = tavrel::Utf8ToGbk(ini.ReadString("Card", key, ""));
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
    TIniFile ini(SettingsFile(), TIniFile::Encoding::Utf8);
    if (!ReaderAttached() || !PortAccepted(ini, port))
        return 0;
    bool closed = false;
    return portOpen.compare_exchange_strong(closed, true) ? 1 : 0;
}

TERMB_EXPORT int CVR_Authenticate() {
    TIniFile ini(SettingsFile(), TIniFile::Encoding::Utf8);
    return portOpen && CardPresent(ini) ? 1 : 0;
}

TERMB_EXPORT int CVR_Read_Content(int active) {
    TIniFile ini(SettingsFile(), TIniFile::Encoding::Utf8);
    if (!portOpen || !ReaderAttached() || !CardPresent(ini) || active < 1 || active > 4)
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
    portOpen = false;
    return 1;
}
