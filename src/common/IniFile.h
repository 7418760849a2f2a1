#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// A Windows private-profile file ("[Section]" headers, "key=value" lines) in
// GBK, or in UTF-8 where a Linux editor saved it so (and, for the simulators'
// own files, always UTF-8). Section and key names match without regard to
// letter case, values are read trimmed, and every line the program does not write (unknown sections
// and keys, comments, their order) is kept byte for byte. Writes change the
// copy in memory; `UpdateFile` replaces the file in one atomic step.
class TIniFile {
public:
    // GbkOrUtf8: a file that is valid UTF-8 and holds non-ASCII text is
    // UTF-8 (read and written back so, its byte order mark kept); any other
    // file, and a new one, is GBK.
    enum class Encoding { Gbk, Utf8, GbkOrUtf8 };

    // Reads the file; a missing, unreadable or refused file is an empty one
    // (see ReadProblem).
    explicit TIniFile(std::string fileName, Encoding encoding = Encoding::GbkOrUtf8);

    const std::string& FileName() const { return fileName_; }
    // Gbk or Utf8: the encoding the file was read in and will be written in.
    Encoding FileEncoding() const { return encoding_; }
    // Why the file was not read, naming it: something that is not the desk's
    // own file stands under its name (a link, a second name of another file,
    // another account's file, a FIFO: see OpenSharedFile), or it could not be
    // read. Empty when it was read or is missing.
    const std::string& ReadProblem() const { return readProblem_; }

    // The value trimmed, without one pair of matching double or single quotes
    // around it, and cut to 2047 characters; `def` when the key is missing.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // A whole number (see ParseInt32); `def` when missing or not a number.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    // A whole number other than 0 is yes; `def` when missing or not a number.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    bool HasKey(std::string_view section, std::string_view key) const;

    // Every key line in the file's order with its section (empty before the
    // first header) and its value as ReadString gives it, for tools that look
    // the whole file over; a key repeated is listed each time.
    struct TEntry {
        std::string section;
        std::string key;
        std::string value;
        int line; // from 1
    };
    std::vector<TEntry> Entries() const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Writes a temporary file beside the target, flushes it and renames it over
    // the target, so that the file holds either its old or its new content.
    // Throws std::runtime_error naming the file when that fails, and without
    // touching it when the file may not be written: the process may not
    // write it, it has no write permission bit at all (read-only also for
    // root), or it was refused (see ReadProblem) or would be now. The file is
    // made 0600 (0660 in a folder shared on purpose, see FileModeIn), also
    // in place of one that had another mode.
    void UpdateFile() const;

    // Changes the file as it is at this moment: reads it afresh, applies
    // `change` and writes it back as UpdateFile does, all under a lock that
    // every Update of a file in the same folder takes, in this process or
    // another. So two programs that share the file each keep what the other
    // wrote, as long as each writes only the keys it changed. Throws as
    // UpdateFile does, and when another holds the lock for 10 seconds.
    static void Update(const std::string& fileName, const std::function<void(TIniFile&)>& change,
                       Encoding encoding = Encoding::GbkOrUtf8);

    // The bytes of the file as it would be written.
    std::string Content() const;

private:
    struct Line {
        std::string text; // bytes in the file's encoding, no line end
    };
    // Names in the file's encoding.
    std::optional<size_t> FindSection(std::string_view section) const;
    std::optional<size_t> FindKey(std::string_view section, std::string_view key) const;

    std::string ToFile(std::string_view utf8) const;
    std::string FromFile(std::string_view bytes) const;

    std::string fileName_;
    std::string readProblem_;
    // Refused by OpenSharedFile: never replaced.
    bool unsafe_ = false;
    Encoding encoding_;
    std::vector<Line> lines_;
    // A literal: the file keeps the line end it was found with.
    std::string_view newline_ = "\r\n";
    bool byteOrderMark_ = false;
};

} // namespace tavrel
