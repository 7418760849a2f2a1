#include "doorlock/RecordSpoolUnit.h"

#include "common/DiskFlush.h"
#include "common/DurableFile.h"
#include "common/FileDescriptor.h"
#include "common/ProgramFolder.h"
#include "common/SharedFile.h"
#include "common/StrUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sodium.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrel {

namespace {

// The first field of every line: a line of another layout is never read as
// this one.
constexpr const char* Layout = "1";
// The spool holds guests' names: owner and group only, as the log.
constexpr mode_t SpoolMode = 0640;

// An unkeyed 16-byte BLAKE2b hash in hex. Changing its length or input would make lines already on
// disk decode as damaged.
std::string Checksum(const std::string& text) {
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), nullptr, 0);
    return ToHex(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
}

// Fields are joined by tabs; a value keeps its tabs, line breaks and
// backslashes as escapes.
std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes Escape. A backslash at the very end, or before a character Escape never puts there, gives
// none, and Decode then drops the whole line.
std::optional<std::string> Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string Time(TDateTime value) {
    return value.FormatWithMilliseconds();
}

// The spool or its reject file, opened for writing with `flags` (and the
// spool's mode, when made) as a file of a shared folder must be: what another
// operator left under the name is refused, never written through.
TFileDescriptor OpenWritable(const std::string& file, int flags) {
    try {
        return OpenSharedFile(file, O_WRONLY | flags, FileModeIn(FolderOf(file), SpoolMode));
    } catch (const std::system_error& e) {
        throw std::runtime_error("无法写入 " + file + ": " + std::strerror(e.code().value()));
    }
}

// A line of the intent file: checksum, then the fields.
std::string SealedLine(const std::vector<std::string>& fields) {
    std::string body;
    for (const std::string& field : fields) {
        if (!body.empty())
            body += '\t';
        body += Escape(field);
    }
    return Checksum(body) + " " + body + "\n";
}

std::optional<std::vector<std::string>> OpenSealed(const std::string& line) {
    size_t space = line.find(' ');
    if (space == std::string::npos || line.substr(0, space) != Checksum(line.substr(space + 1)))
        return std::nullopt;
    std::vector<std::string> fields;
    std::string body = line.substr(space + 1);
    size_t start = 0;
    for (;;) {
        size_t tab = body.find('\t', start);
        auto field = Unescape(body.substr(start, tab == std::string::npos ? tab : tab - start));
        if (!field)
            return std::nullopt;
        fields.push_back(*field);
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::optional<std::string> ReadOwnFile(const std::string& file) {
    try {
        return ReadSharedFile(file);
    } catch (const std::system_error& e) {
        throw std::runtime_error("无法读取 " + file + ": " + std::strerror(e.code().value()));
    }
}

} // namespace

TRecordSpool::TRecordSpool(std::string file)
    : file_(std::move(file)), spoolTarget_{file_, {}, 0, 0}, intentTarget_{IntentFile(), {}, 0, 0} {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

std::string TRecordSpool::Encode(const TRecordWrite& write) {
    std::vector<std::string> fields{Layout, write.WriteId};
    if (write.Stamp) {
        fields.insert(fields.end(), {"S", write.Stamp->RoomNo, Time(write.Stamp->LastCheckInTime)});
    } else {
        fields.insert(fields.end(), {"-", "", ""});
    }
    if (write.Record) {
        fields.push_back("R");
        for (const TJournalColumn& column : JournalColumns)
            fields.push_back(JournalText(*write.Record, column));
    } else {
        fields.push_back("-");
    }
    std::string line = SealedLine(fields);
    line.pop_back();
    return line;
}

std::optional<TRecordWrite> TRecordSpool::Decode(const std::string& line) {
    std::optional<std::vector<std::string>> sealed = OpenSealed(line);
    if (!sealed)
        return std::nullopt;
    const std::vector<std::string>& fields = *sealed;
    try {
        if (fields.size() < 6 || fields[0] != Layout)
            return std::nullopt;
        TRecordWrite write;
        write.WriteId = fields[1];
        if (fields[2] == "S")
            write.Stamp = TRoomStamp{fields[3], TDateTime::Parse(fields[4])};
        if (fields[5] == "R") {
            if (fields.size() != 6 + std::size(JournalColumns))
                return std::nullopt;
            TIssueCardRecord record;
            size_t field = 6;
            for (const TJournalColumn& column : JournalColumns)
                SetJournalText(record, column, fields[field++]);
            write.Record = std::move(record);
        } else if (fields.size() != 6) {
            return std::nullopt;
        }
        return write;
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

TRecordSpool::TContent TRecordSpool::Read() const {
    TContent content;
    // Any operator of a shared folder may leave a link to another's file
    // under the name: its lines must never be read, let alone set aside in
    // the reject file every operator reads.
    std::optional<std::string> read = ReadOwnFile(file_);
    if (!read)
        return content;
    const std::string& all = *read;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        // A last line without its end was cut off by a crash.
        std::string line = all.substr(start, end == std::string::npos ? end : end - start);
        std::optional<TRecordWrite> write = end == std::string::npos ? std::nullopt : Decode(line);
        if (write)
            content.Writes.push_back(std::move(*write));
        else if (!line.empty())
            content.Damaged.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return content;
}

int TRecordSpool::Writable(TAppendTarget& target) {
    struct stat named {};
    bool existed = ::lstat(target.Name.c_str(), &named) == 0;
    if (target.Fd && existed && named.st_dev == target.Device && named.st_ino == target.Inode)
        return target.Fd.Get();
    target.Fd = OpenWritable(target.Name, O_APPEND | O_CREAT);
    struct stat opened {};
    if (::fstat(target.Fd.Get(), &opened) != 0)
        throw std::runtime_error("无法写入 " + target.Name + ": " + std::strerror(errno));
    target.Device = opened.st_dev;
    target.Inode = opened.st_ino;
    if (!existed)
        SyncFolder(FolderOf(target.Name));
    return target.Fd.Get();
}

void TRecordSpool::AppendTo(TAppendTarget& target, const std::string& text, bool flush) {
    int fd = Writable(target);
    struct stat info {};
    off_t size = ::fstat(fd, &info) == 0 ? info.st_size : 0;
    if (!WriteAll(fd, text) || (flush && FlushData(fd) != 0)) {
        int error = errno;
        // What did fit is cut off again, so the next append starts whole.
        if (::ftruncate(fd, size) == 0)
            FlushData(fd);
        throw std::runtime_error("无法写入 " + target.Name + ": " + std::strerror(error));
    }
}

void TRecordSpool::AppendTo(const std::string& file, const std::string& text) {
    TAppendTarget once{file, {}, 0, 0};
    AppendTo(once, text);
}

bool TRecordSpool::KeepRoom(off_t bytes, uint64_t& free) {
    int fd = Writable(spoolTarget_);
    if (ReserveRoom(fd, bytes))
        return true;
    int error = errno;
    free = FreeBytes(fd);
    // A file system that holds no room for a file can still say what it has
    // free, which the next appends may take.
    return error != ENOSPC && free >= static_cast<uint64_t>(bytes);
}

void TRecordSpool::Append(const std::vector<const TRecordWrite*>& writes) {
    std::string text;
    for (const TRecordWrite* write : writes)
        text += Encode(*write) + "\n";
    if (!text.empty())
        AppendTo(spoolTarget_, text);
}

void TRecordSpool::Rewrite(const std::vector<const TRecordWrite*>& writes) {
    if (writes.empty()) {
        // The usual case, every kept write stored: emptied in place.
        struct stat info {};
        if (::lstat(file_.c_str(), &info) != 0 && errno == ENOENT)
            return;
        TFileDescriptor fd = OpenWritable(file_, O_TRUNC);
        if (FlushAll(fd.Get()) != 0)
            throw std::runtime_error("无法写入 " + file_ + ": " + std::strerror(errno));
        return;
    }
    std::string text;
    for (const TRecordWrite* write : writes)
        text += Encode(*write) + "\n";
    ReplaceFile(file_, text, FileModeIn(FolderOf(file_), SpoolMode));
}

void TRecordSpool::Reject(const TRecordWrite& write, const std::string& reason) {
    RejectLine(Encode(write), reason);
}

void TRecordSpool::RejectLine(const std::string& line, const std::string& reason) {
    std::string why = reason;
    // A line break in the reason would end the "# " line early and leave its rest looking like a
    // spooled line.
    for (char& c : why)
        if (c == '\n' || c == '\r')
            c = ' ';
    AppendTo(RejectFile(), "# " + TDateTime::Now().Format() + " " + why + "\n" + line + "\n");
}

void TRecordSpool::Intend(const TCardIntent& intent) {
    AppendTo(intentTarget_, SealedLine({"I", intent.WriteId, intent.RegisterId, intent.RoomNo,
                                        Time(intent.CheckInTime), Time(intent.CheckOutTime),
                                        intent.IsCopy ? "1" : "0"}));
}

void TRecordSpool::Settle(const std::string& writeId) {
    AppendTo(intentTarget_, SealedLine({"O", writeId}), false);
}

std::vector<TCardIntent> TRecordSpool::OpenIntents() const {
    std::vector<TCardIntent> open;
    std::optional<std::string> read = ReadOwnFile(IntentFile());
    if (!read)
        return open;
    std::istringstream lines(*read);
    // A torn last line is an intent never flushed, so its card was never
    // written; or an outcome lost, and the card is named once too often.
    for (std::string line; std::getline(lines, line);) {
        std::optional<std::vector<std::string>> fields = OpenSealed(line);
        if (!fields)
            continue;
        const std::vector<std::string>& f = *fields;
        try {
            if (f.size() == 7 && f[0] == "I")
                open.push_back(TCardIntent{f[1], f[2], f[3], TDateTime::Parse(f[4]),
                                           TDateTime::Parse(f[5]), f[6] == "1"});
        } catch (const EConvertError&) {
        }
        if (f.size() == 2 && f[0] == "O")
            std::erase_if(open, [&](const TCardIntent& intent) { return intent.WriteId == f[1]; });
    }
    return open;
}

void TRecordSpool::ClearIntents() {
    struct stat info {};
    if (::lstat(IntentFile().c_str(), &info) != 0 && errno == ENOENT)
        return;
    TFileDescriptor fd = OpenWritable(IntentFile(), O_TRUNC);
    if (FlushAll(fd.Get()) != 0)
        throw std::runtime_error("无法写入 " + IntentFile() + ": " + std::strerror(errno));
}

void TRecordSpool::KeepUnanswered(const std::string& lines) {
    AppendTo(UnansweredFile(), lines);
}

std::string TRecordSpool::Unanswered() const {
    return ReadOwnFile(UnansweredFile()).value_or("");
}

} // namespace tavrel
