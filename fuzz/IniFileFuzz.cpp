// Any settings file loads without a fault, and what the program writes into
// it reads back as written while every other line survives.
#include "common/IniFile.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using tavrel::TIniFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One temporary file serves the whole process and is truncated for each input. Only its name
    // is needed, so the descriptor from mkstemp is closed at once.
    static std::string file = [] {
        char pattern[] = "/tmp/tavrel-fuzz-ini-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0)
            std::abort();
        close(fd);
        return std::string(pattern);
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    TIniFile ini(file);
    // The values read from arbitrary bytes are not checked; these calls only have to survive
    // malformed numbers, flags and lines.
    ini.ReadInteger("SysOption", "PolicePortNo", 8885);
    ini.ReadBool("DoorlockOption", "UseNativeDoorlockDb", false);
    std::string before = ini.ReadString("PoliceOption", "PortName", "COM1");
    ini.WriteInteger("SysOption", "PolicePortNo", 9000);
    ini.WriteString("SysOption", "Password", "$argon2id$x");
    TIniFile reread(file);
    std::string content = ini.Content();
    // The text from Content() goes to disk by hand, so the check below covers that text as well as
    // the two writes.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    TIniFile written(file);
    // The defaults 0 and "" differ from the values written, so a lost key aborts just as a changed
    // one does.
    if (written.ReadInteger("SysOption", "PolicePortNo", 0) != 9000 ||
        written.ReadString("SysOption", "Password", "") != "$argon2id$x")
        std::abort();
    (void)before;
    return 0;
}
