#include "common/IniFile.h"

#include "common/ProgramFolder.h"

#include "common/Codepage.h"
#include "common/DurableFile.h"
#include "common/FileDescriptor.h"
#include "common/StrUtils.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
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
    std::ifstream in(fileName_, std::ios::binary);
    if (!in) {
        if (encoding_ == Encoding::GbkOrUtf8)
            encoding_ = Encoding::Gbk;
        return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string content = buffer.str();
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
    std::string content = Content();

    // The rename below would replace a file that may not be written just as
    // well as one that may: it is refused first. A file without any write
    // permission bit is read-only also for root, who passes every access
    // check, as a read-only file is for a Windows administrator.
    struct stat existing {};
    bool exists = ::stat(fileName_.c_str(), &existing) == 0;
    if (exists) {
        if (::faccessat(AT_FDCWD, fileName_.c_str(), W_OK, AT_EACCESS) != 0)
            WriteFailed(fileName_, errno);
        if ((existing.st_mode & 0222) == 0)
            WriteFailed(fileName_, EACCES);
    }

    // A new settings file holds the password's hash and stays the owner's
    // (and the group's, in a folder the desk's operators share); an existing
    // one keeps its own mode.
    mode_t mode = exists ? existing.st_mode & 07777 : FileModeIn(FolderOf(fileName_), 0600);
    try {
        WriteDurably(fileName_, mode, TPlacing::Replace,
                     [&](int fd) { return WriteAll(fd, content); });
    } catch (const EDurableWrite& e) {
        WriteFailed(fileName_, e.Error);
    }
}

} // namespace tavrel
