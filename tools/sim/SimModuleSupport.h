// What both simulated devices share: their settings file, read afresh at
// every card operation, and their journal. Built from the public driver
// header and the standard library alone, as any module is.
#pragma once

#include <tavrel/tavrel_driver.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrel_sim {

inline std::string Text(tavrel_text text) {
    return std::string(text.data, text.size);
}

// Puts `text` into `out`, cut at the buffer's end at a character's start.
inline void Put(tavrel_text_out* out, const std::string& text) {
    size_t size = std::min(text.size(), out->capacity);
    while (size < text.size() && size > 0 &&
           (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size;
    text.copy(out->data, size);
    out->size = size;
}

inline std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

inline std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Opens a file of the desk's data folder as the server opens its own there:
// any operator of a shared folder may leave anything under a name, so a link
// is never followed, a FIFO never waited on, and only a regular file with one
// name is used. -1 when missing or refused.
inline int OpenDataFile(const std::string& file, int flags, mode_t mode = 0) {
    int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The whole text of a file of the data folder (see OpenDataFile); empty when
// missing or refused.
inline std::string ReadDataFile(const std::string& file) {
    std::string text;
    int fd = OpenDataFile(file, O_RDONLY);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Whether `key` in `section` of the UTF-8 file holds a number other than 0
// (names match without regard to case, as in Option.ini).
inline bool IniFlag(const std::string& file, const std::string& section, const std::string& key) {
    std::istringstream in(ReadDataFile(file));
    std::string line;
    bool inSection = false;
    bool value = false;
    while (std::getline(in, line)) {
        line = Trimmed(line);
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            inSection = Lower(Trimmed(line.substr(1, line.size() - 2))) == Lower(section);
            continue;
        }
        size_t equals = line.find('=');
        if (inSection && equals != std::string::npos &&
            Lower(Trimmed(line.substr(0, equals))) == Lower(key)) {
            try {
                value = std::stol(Trimmed(line.substr(equals + 1))) != 0;
            } catch (const std::exception&) {
                value = false;
            }
        }
    }
    return value;
}

// One simulated device's files in the desk's data folder.
class TSimFiles {
public:
    void Start(const std::string& folder, const char* settings, const char* journal,
               const char* section) {
        std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
        settings_ = base + settings;
        journal_ = base + journal;
        folder_ = base.empty() ? "." : base;
        section_ = section;
    }

    // Appends one line: the fields joined by one TAB. A line that cannot be
    // written is dropped, as in the server's log.
    void Append(const std::vector<std::string>& fields) const {
        std::string line;
        for (size_t i = 0; i < fields.size(); ++i)
            line += (i ? "\t" : "") + fields[i];
        line += '\n';
        // Card numbers and guests' names: owner and group only, like the log
        // the server keeps of the same requests; a folder shared by a group
        // on purpose (setgid) gives the group the owner's write too.
        struct stat folder {};
        mode_t mode =
            ::stat(folder_.c_str(), &folder) == 0 && (folder.st_mode & S_ISGID) ? 0660 : 0640;
        int fd = OpenDataFile(journal_, O_WRONLY | O_APPEND | O_CREAT, mode);
        if (fd < 0)
            return;
        ssize_t written = ::write(fd, line.data(), line.size());
        (void)written;
        ::close(fd);
    }

    // Whether Fail=1 stands in the settings file now. While Stall=1 stands
    // there, the call does not return (the journal gets one "Stalled" line
    // when it starts waiting): a stalled device.
    bool Failing() const {
        if (IniFlag(settings_, section_, "Stall")) {
            Append({"Stalled"});
            while (IniFlag(settings_, section_, "Stall"))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return IniFlag(settings_, section_, "Fail");
    }

    // While StallAfterWrite=1 stands in the settings file, the call does
    // not return once its work is done (the journal gets one
    // "StalledAfterWrite" line): a device that wrote, then hung.
    void HoldAfterWrite() const {
        if (!IniFlag(settings_, section_, "StallAfterWrite"))
            return;
        Append({"StalledAfterWrite"});
        while (IniFlag(settings_, section_, "StallAfterWrite"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    std::string settings_, journal_, folder_, section_;
};

// Opening and closing the port and beeping: a simulated device has no port
// and no buzzer, so these always work.
inline int NoPortWork(tavrel_text_out*) {
    return TAVREL_OK;
}

inline const char* Flag(bool value) {
    return value ? "1" : "0";
}

} // namespace tavrel_sim
