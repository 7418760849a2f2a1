#include "common/IniFile.h"

#include "common/ProgramFolder.h"

#include "common/Codepage.h"
#include "common/DurableFile.h"
#include "common/FileDescriptor.h"
#include "common/SharedFile.h"
#include "common/StrUtils.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tavrel {
namespace {

constexpr size_t MaxValueCharacters = 2047;

bool IsSectionHeader(std::string_view trimmed) {
    return !trimmed.empty() && trimmed.front() == '[';
}

std::string SectionName(std::string_view trimmed) {
    size_t close = trimmed.find(']');
    return Trim(
        trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// Splits "key=value"; comments and lines without "=" have no key.
bool SplitKey(std::string_view line, std::string& key, std::string& value) {
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[')
        return false;
    size_t eq = trimmed.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(std::string_view(trimmed).substr(0, eq));
    value = Trim(std::string_view(trimmed).substr(eq + 1));
    return true;
}

bool IsQuoted(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

// The profile format drops one pair of matching quotes around a value, so
// that blanks or quotes at its ends can be kept.
std::string Unquoted(const std::string& value) {
    return IsQuoted(value) ? value.substr(1, value.size() - 2) : value;
}

std::string CutToCharacters(const std::string& utf8, size_t max) {
    size_t count = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && count++ == max)
            return utf8.substr(0, i);
    }
    return utf8;
}

constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

// Pure ASCII reads the same either way, and GBK text is almost never valid
// UTF-8: only non-ASCII text that is well-formed UTF-8 tells an editor's file.
bool LooksLikeUtf8(std::string_view content) {
    bool nonAscii = false;
    for (char c : content)
        nonAscii = nonAscii || static_cast<unsigned char>(c) >= 0x80;
    return nonAscii && IsValidUtf8(content);
}

[[noreturn]] void WriteFailed(const std::string& fileName, int error) {
    throw std::runtime_error("无法写入文件 " + fileName + ": " + std::strerror(error));
}

// How long an update waits for another process's update of the same folder:
// that one holds the lock for one read and one durable write.
constexpr auto FolderLockWait = std::chrono::seconds(10);

// The lock of the settings files in `fileName`'s folder, held for as long as
// the descriptor lives: the folder itself is locked, since the file is
// replaced by another at every update and a lock on it would go with it.
TFileDescriptor LockFolderOf(const std::string& fileName) {
    std::string folder = FolderOf(fileName);
    TFileDescriptor lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock)
        WriteFailed(fileName, errno);
    auto deadline = std::chrono::steady_clock::now() + FolderLockWait;
    while (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            WriteFailed(fileName, errno);
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("无法写入文件 " + fileName + ": 另一个程序一直在写入它");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lock;
}

} // namespace

void TIniFile::Update(const std::string& fileName, const std::function<void(TIniFile&)>& change,
                      Encoding encoding) {
    TFileDescriptor lock = LockFolderOf(fileName);
    TIniFile ini(fileName, encoding);
    change(ini);
    ini.UpdateFile();
}

TIniFile::TIniFile(std::string fileName, Encoding encoding)
    : fileName_(std::move(fileName)), encoding_(encoding) {
    // The settings file lies in the data folder, where every operator of the
    // desk may replace any name: what stands there is read only when it is
    // the desk's own file, never through a link to someone else's.
    std::optional<std::string> read;
    try {
        read = ReadSharedFile(fileName_);
    } catch (const EUnsafeFile& e) {
        readProblem_ = e.what();
        unsafe_ = true;
    } catch (const std::system_error& e) {
        readProblem_ = "无法读取文件 " + fileName_ + ": " + std::strerror(e.code().value());
    }
    if (!read) {
        if (encoding_ == Encoding::GbkOrUtf8)
            encoding_ = Encoding::Gbk;
        return;
    }
    std::string content = std::move(*read);
    if (encoding_ == Encoding::GbkOrUtf8)
        encoding_ = LooksLikeUtf8(content) ? Encoding::Utf8 : Encoding::Gbk;
    // Editors that mark UTF-8 put the mark before the first section header.
    if (encoding_ == Encoding::Utf8 && content.rfind(Utf8ByteOrderMark, 0) == 0) {
        content.erase(0, Utf8ByteOrderMark.size());
        byteOrderMark_ = true;
    }
    bool sawLf = false, sawCrLf = false;
    size_t start = 0;
    while (start < content.size()) {
        size_t lf = content.find('\n', start);
        size_t stop = lf == std::string::npos ? content.size() : lf;
        size_t textEnd = stop;
        if (lf != std::string::npos) {
            if (stop > start && content[stop - 1] == '\r') {
                --textEnd;
                sawCrLf = true;
            } else {
                sawLf = true;
            }
        }
        lines_.push_back({content.substr(start, textEnd - start)});
        start = stop + 1;
    }
    if (sawLf && !sawCrLf)
        newline_ = "\n";
}

std::string TIniFile::ToFile(std::string_view utf8) const {
    return encoding_ == Encoding::Gbk ? Utf8ToGbk(utf8) : std::string(utf8);
}

std::string TIniFile::FromFile(std::string_view bytes) const {
    return encoding_ == Encoding::Gbk ? GbkToUtf8(bytes) : std::string(bytes);
}

std::vector<TIniFile::TEntry> TIniFile::Entries() const {
    std::vector<TEntry> entries;
    std::string section, key, value;
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string trimmed = Trim(lines_[i].text);
        if (IsSectionHeader(trimmed))
            section = FromFile(SectionName(trimmed));
        else if (SplitKey(lines_[i].text, key, value))
            entries.push_back({section, FromFile(key),
                               CutToCharacters(FromFile(Unquoted(value)), MaxValueCharacters),
                               static_cast<int>(i + 1)});
    }
    return entries;
}

std::optional<size_t> TIniFile::FindSection(std::string_view fileSection) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string trimmed = Trim(lines_[i].text);
        if (IsSectionHeader(trimmed) && SameText(SectionName(trimmed), fileSection))
            return i;
    }
    return std::nullopt;
}

std::optional<size_t> TIniFile::FindKey(std::string_view fileSection,
                                        std::string_view fileKey) const {
    auto section = FindSection(fileSection);
    if (!section)
        return std::nullopt;
    std::string key, value;
    for (size_t i = *section + 1; i < lines_.size(); ++i) {
        if (IsSectionHeader(Trim(lines_[i].text)))
            break;
        if (SplitKey(lines_[i].text, key, value) && SameText(key, fileKey))
            return i;
    }
    return std::nullopt;
}

bool TIniFile::HasKey(std::string_view section, std::string_view key) const {
    return FindKey(ToFile(section), ToFile(key)).has_value();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    auto line = FindKey(ToFile(section), ToFile(key));
    if (!line)
        return std::string(def);
    std::string k, value;
    SplitKey(lines_[*line].text, k, value);
    return CutToCharacters(FromFile(Unquoted(value)), MaxValueCharacters);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    return ParseInt32(ReadString(section, key, "")).value_or(def);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string fileSection = ToFile(section);
    std::string fileKey = ToFile(key);
    std::string fileValue = ToFile(value);
    // A value that is quoted itself, or begins or ends with a blank, is
    // quoted (once more), so that reading gives it back as it was written.
    if (IsQuoted(fileValue) || Trim(fileValue).size() != fileValue.size()) {
        char quote = IsQuoted(fileValue) ? fileValue.front() : '"';
        fileValue = quote + fileValue + quote;
    }
    if (auto line = FindKey(fileSection, fileKey)) {
        // Keep the key as the file spells it.
        std::string k, old;
        SplitKey(lines_[*line].text, k, old);
        lines_[*line].text = k + "=" + fileValue;
        return;
    }
    if (auto header = FindSection(fileSection)) {
        // After the section's last non-blank line, so that a blank line that
        // separates it from the next section stays where it is.
        size_t insert = *header + 1;
        for (size_t i = *header + 1; i < lines_.size(); ++i) {
            std::string trimmed = Trim(lines_[i].text);
            if (IsSectionHeader(trimmed))
                break;
            if (!trimmed.empty())
                insert = i + 1;
        }
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert),
                      Line{fileKey + "=" + fileValue});
        return;
    }
    lines_.push_back({"[" + fileSection + "]"});
    lines_.push_back({fileKey + "=" + fileValue});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::string TIniFile::Content() const {
    std::string content(byteOrderMark_ ? Utf8ByteOrderMark : "");
    for (const Line& line : lines_) {
        content += line.text;
        content += newline_;
    }
    return content;
}

void TIniFile::UpdateFile() const {
    // What was not read is never replaced by what was written without it.
    if (unsafe_)
        throw std::runtime_error("无法写入文件 " + fileName_ + ": " + readProblem_);
    std::string content = Content();

    // The rename below would replace whatever stands under the name. A file
    // that may not be written is refused first: its permissions or
    // attributes refuse the open, and a file without any write permission
    // bit is read-only also for root, who passes every access check, as a
    // read-only file is for a Windows administrator. So is anything that is
    // not the desk's own file (OpenSharedFile): what another operator put
    // there stays for the administrator to see.
    try {
        TFileDescriptor existing = OpenSharedFile(fileName_, O_WRONLY);
        struct stat info {};
        if (::fstat(existing.Get(), &info) != 0)
            WriteFailed(fileName_, errno);
        if ((info.st_mode & 0222) == 0)
            WriteFailed(fileName_, EACCES);
    } catch (const EUnsafeFile& e) {
        throw std::runtime_error("无法写入文件 " + fileName_ + ": " + e.what());
    } catch (const std::system_error& e) {
        if (e.code().value() != ENOENT)
            WriteFailed(fileName_, e.code().value());
    }

    // The password's hash: the owner's (and the group's, in a folder the
    // desk's operators share), the same mode at every save whatever the
    // replaced file had, since that may have been anyone's.
    try {
        WriteDurably(fileName_, FileModeIn(FolderOf(fileName_), 0600), TPlacing::Replace,
                     [&](int fd) { return WriteAll(fd, content); });
    } catch (const EDurableWrite& e) {
        WriteFailed(fileName_, e.Error);
    }
}

} // namespace tavrel
