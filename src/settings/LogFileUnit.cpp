#include "settings/LogFileUnit.h"

#include "common/Codepage.h"
#include "common/DateTime.h"
#include "common/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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
    // Guest names, ID numbers and addresses go into the log: owner and group
    // only.
    TFileDescriptor fd(::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
    if (!fd)
        return;
    struct stat before {};
    if (::fstat(fd.Get(), &before) != 0)
        return;
    size_t written = 0;
    while (written < entry.size()) {
        ssize_t n = ::write(fd.Get(), entry.data() + written, entry.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // Half an entry would glue the next one to it: a short write is undone.
    if (written != 0 && written < entry.size())
        (void)::ftruncate(fd.Get(), before.st_size);
}

} // namespace tavrel
