#include "settings/LogFileUnit.h"

#include "common/DurableFile.h"
#include "common/ProgramFolder.h"
#include "common/SharedFile.h"

#include "common/Codepage.h"
#include "common/CrashTraceUnit.h"
#include "common/DateTime.h"
#include "common/StrUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrel {

namespace {

// Held past the log's end: what goes wrong once the disk is full (the disk
// itself above all) can still be read in the log afterwards.
constexpr off_t LogRoom = 64 * 1024;

} // namespace

TLogFile* LogFile = nullptr;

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
    watch_.Close();
}

bool TLogFile::PathNamesFile() const {
    struct stat path {};
    return ::lstat(FileName.c_str(), &path) == 0 && path.st_dev == device_ && path.st_ino == inode_;
}

void TLogFile::Watch() {
    // Removing, renaming or replacing the file changes its link count or
    // moves it, and the kernel queues the event before the call that did it
    // returns: an empty queue after an entry proves the entry went to the
    // file by the name, for one read instead of a walk of the path.
    TFileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch)
        return;
    std::string folder = FolderOf(FileName);
    if (::inotify_add_watch(watch.Get(), FileName.c_str(),
                            IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW) < 0 ||
        ::inotify_add_watch(watch.Get(), folder.empty() ? "." : folder.c_str(),
                            IN_MOVE_SELF | IN_DELETE_SELF) < 0)
        return;
    // Renamed between the open and the watch, the file is followed by its
    // path until it is opened afresh.
    if (PathNamesFile())
        watch_ = std::move(watch);
}

bool TLogFile::StillNamed() {
    if (!watch_)
        return PathNamesFile();
    alignas(inotify_event) char events[4096];
    ssize_t n = ::read(watch_.Get(), events, sizeof events);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    // Something happened (or the watch failed): the path decides, and the
    // rest of the queue is of no more use.
    while (n > 0)
        n = ::read(watch_.Get(), events, sizeof events);
    return PathNamesFile();
}

bool TLogFile::Ready() {
    if (file_)
        return true;
    // Guest names, ID numbers and addresses go into the log: owner and group
    // only (the group writing too where the desk's operators share it). Any
    // operator of a shared folder may put a link to another's file under
    // the name, or a FIFO: never written through. What keeps the file from
    // being opened is told once, outside the file, until it opens again.
    TFileDescriptor fd;
    std::string problem;
    try {
        fd = OpenSharedFile(FileName, O_WRONLY | O_APPEND | O_CREAT,
                            FileModeIn(FolderOf(FileName), 0640));
    } catch (const EUnsafeFile& e) {
        problem = e.what();
    } catch (const std::system_error& e) {
        problem = "无法打开日志文件 " + FileName + ": " + std::strerror(e.code().value());
    }
    if (!problem.empty()) {
        if (refused_ && problem != told_)
            refused_(problem + "：日志条目不写入，直到该文件可用");
        told_ = std::move(problem);
        return false;
    }
    told_.clear();
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0)
        return false;
    file_ = std::move(fd);
    KeepRoom();
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    Watch();
    SetCrashTraceFile(file_.Get());
    return true;
}

void TLogFile::WriteLog(std::string_view message) {
    std::string stamp = TDateTime::Now().Format();
    // Texts from requests and devices are logged as they came, less what
    // could forge or garble what an operator reads.
    std::string text;
    text.reserve(stamp.size() + message.size() + 24);
    text.append(stamp).append(1, ' ').append(LogEscape(message)).append("\r\n");
    std::string entry = Utf8ToGbk(text);

    std::lock_guard<std::mutex> guard(lock_);
    SetCrashTraceStamp(stamp);
    if (!Ready())
        return;
    if (!Append(entry)) {
        Reset(); // the next entry tries a fresh descriptor
        return;
    }
    reserved_ -= static_cast<off_t>(entry.size());
    if (reserved_ < LogRoom / 2)
        KeepRoom();
    // The path is looked at after every entry: when the file was removed or
    // renamed (by hand or by a rotation tool) before or while the entry was
    // written, the entry is written again to a new file by the name, however
    // soon it followed. One look per entry, the cheapest that loses nothing;
    // the first entry after a rename may stand in the renamed file as well.
    if (!StillNamed()) {
        Reset();
        // A failure here has nowhere else to be told.
        if (Ready() && !Append(entry))
            Reset();
    }
}

void TLogFile::KeepRoom() {
    reserved_ = ReserveRoom(file_.Get(), LogRoom) ? LogRoom : 0;
}

bool TLogFile::Append(const std::string& entry) {
    // Another program of the desk may append to the same day's log: one
    // appending write keeps each entry whole without a lock, which would
    // cost every entry two more system calls.
    ssize_t n;
    do
        n = ::write(file_.Get(), entry.data(), entry.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(entry.size()))
        return true;
    if (n > 0) {
        // Half an entry (a disk that filled up) would glue the next one to
        // it: cut the file back to where it ended before, unless the other
        // program has appended behind it meanwhile, whose entry the cut
        // would take.
        off_t end = ::lseek(file_.Get(), 0, SEEK_CUR);
        struct stat after {};
        if (end >= n && ::fstat(file_.Get(), &after) == 0 && after.st_size == end &&
            ::ftruncate(file_.Get(), end - n) != 0) {
            // Nothing more to do: the caller drops the descriptor either way.
        }
    }
    return false;
}

} // namespace tavrel
