#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace tavrel {

class TDateTime;

// The day's log file. Every entry is complete in itself: the file is opened,
// appended to and closed under one lock, so entries from different threads
// never mix and other programs can read the log at any time. An entry that
// cannot be written is dropped without a trace.
class TLogFile {
public:
    const std::string FileName;

    explicit TLogFile(std::string fileName) : FileName(std::move(fileName)) {}

    // "yyyy-mm-dd hh:nn:ss " + message + CR LF, in GBK on disk.
    void WriteLog(std::string_view message);

    // The folder (with its trailing separator) followed by "yyyymmdd.LOG".
    static std::string FileNameFor(const std::string& folder, const TDateTime& day);

private:
    std::mutex lock_;
};

// The process's log file, made at start-up; empty before and after.
extern TLogFile* LogFile;

// Writes to LogFile when there is one.
void WriteLog(std::string_view message);

} // namespace tavrel
