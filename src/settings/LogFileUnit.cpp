#include "settings/LogFileUnit.h"

#include "common/Codepage.h"
#include "common/DateTime.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tavrel {

TLogFile* LogFile = nullptr;

void WriteLog(std::string_view message) {
    if (LogFile)
        LogFile->WriteLog(message);
}

std::string TLogFile::FileNameFor(const std::string& folder, const TDateTime& day) {
    return folder + day.FormatCompactDate() + ".LOG";
}

void TLogFile::WriteLog(std::string_view message) {
    std::string entry = TDateTime::Now().Format();
    entry += ' ';
    entry += message;
    entry = Utf8ToGbk(entry);
    entry += "\r\n";

    std::lock_guard<std::mutex> guard(lock_);
    int fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    size_t written = 0;
    while (written < entry.size()) {
        ssize_t n = ::write(fd, entry.data() + written, entry.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace tavrel
