#pragma once

#include "common/FileDescriptor.h"
#include "common/LogSink.h"

#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavrel {

class TDateTime;

// The day's log file. The file stays open in append mode, and every entry is
// one write of the whole entry under one lock, so entries from different
// threads never mix and other programs can read each entry as soon as
// WriteLog returns. A file that was removed or renamed (looked at after every
// entry, which is then written again to a new file by the name) or a write
// that failed makes the file open afresh, so no failure sticks and no entry
// is lost to a removed file. An entry that cannot be written whole
// is dropped without a trace: a short write is undone. Room for the next
// entries is held past the file's end, so that a disk that filled up still
// takes what is logged about it. Other processes may
// write the same file through their own TLogFile: entries stay whole.
class TLogFile {
public:
    const std::string FileName;

    // `refused` hears, once each time, why the file cannot be opened: the
    // file by the name is refused (a link, a FIFO, another account's file:
    // see OpenSharedFile) or the open failed, which the file itself cannot
    // tell. Entries are dropped meanwhile.
    explicit TLogFile(std::string fileName, TLogSink refused = {})
        : FileName(std::move(fileName)), refused_(std::move(refused)) {}
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // "yyyy-mm-dd hh:nn:ss " + message + CR LF, in GBK on disk; each line of
    // the message after its first begins with a TAB (see LogEscape), so that
    // only an entry's first line begins with a date and time.
    void WriteLog(std::string_view message);

    // The folder (with its trailing separator) followed by "yyyymmdd.LOG".
    static std::string FileNameFor(const std::string& folder, const TDateTime& day);

private:
    // The descriptor to write to, opened or opened again as needed; false
    // when the file cannot be opened.
    bool Ready();
    // Appends the entry whole to the open file; false, with nothing of it
    // left in the file, when it could not.
    bool Append(const std::string& entry);
    // Whether the path still names the open file: asked of the watch on
    // the file and its folder first, and of the path only when the watch
    // saw something happen to either.
    bool StillNamed();
    bool PathNamesFile() const;
    void Watch();
    void Reset();
    // Holds room past the file's end for the entries to come (see
    // ReserveRoom), so that the log still takes them on a full disk.
    void KeepRoom();

    TLogSink refused_;
    // The refusal last told, so that it is told once; empty once a file is
    // open again.
    std::string told_;
    std::mutex lock_;
    TFileDescriptor file_;
    // An inotify instance watching the open file and its folder; none where
    // the system gives none, and then the path is looked at every time.
    TFileDescriptor watch_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // How much of the room held past the end is left.
    off_t reserved_ = 0;
};

// The process's log file, made at start-up; empty before and after.
extern TLogFile* LogFile;

// Writes to LogFile when there is one.
void WriteLog(std::string_view message);

} // namespace tavrel
