#include "settings/LogFileUnit.h"

#include "common/DurableFile.h"
#include "common/ProgramFolder.h"

#include "common/Codepage.h"
#include "common/CrashTraceUnit.h"
#include "common/DateTime.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel {

TLogFile* LogFile = nullptr;

namespace {

// How often the path is looked at for a file removed or renamed under us.
constexpr auto IdentityCheck = std::chrono::seconds(1);

} // namespace

void WriteLog(std::string_view message) {
    if (LogFile)
        LogFile->WriteLog(message);
}

std::string TLogFile::FileNameFor(const std::string& folder, const TDateTime& day) {
    return folder + day.FormatCompactDate() + ".LOG";
}

TLogFile::~TLogFile() {
    std::lock_guard<std::mutex> guard(lock_);
    Reset();
}

void TLogFile::Reset() {
    SetCrashTraceFile(-1);
    file_.Close();
}

bool TLogFile::Ready() {
    auto now = std::chrono::steady_clock::now();
    if (file_ && now - checked_ >= IdentityCheck) {
        checked_ = now;
        struct stat path {};
        if (::stat(FileName.c_str(), &path) != 0 || path.st_dev != device_ || path.st_ino != inode_)
            Reset(); // removed or renamed: the entries go to a file by the name again
    }
    if (file_)
        return true;
    // Guest names, ID numbers and addresses go into the log: owner and group
    // only (the group writing too where the desk's operators share it).
    TFileDescriptor fd(::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                              FileModeIn(FolderOf(FileName), 0640)));
    struct stat opened {};
    if (!fd || ::fstat(fd.Get(), &opened) != 0)
        return false;
    file_ = std::move(fd);
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    checked_ = now;
    SetCrashTraceFile(file_.Get());
    return true;
}

void TLogFile::WriteLog(std::string_view message) {
    std::string stamp = TDateTime::Now().Format();
    std::string entry = Utf8ToGbk(stamp + ' ' + std::string(message));
    entry += "\r\n";

    std::lock_guard<std::mutex> guard(lock_);
    SetCrashTraceStamp(stamp);
    if (!Ready())
        return;
    ssize_t n;
    do
        n = ::write(file_.Get(), entry.data(), entry.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(entry.size()))
        return;
    if (n > 0) {
        // Half an entry would glue the next one to it: cut the file back to
        // where it ended before.
        struct stat after {};
        if (::fstat(file_.Get(), &after) == 0 && after.st_size >= n)
            (void)::ftruncate(file_.Get(), after.st_size - n);
    }
    Reset(); // the next entry tries a fresh descriptor
}

} // namespace tavrel
