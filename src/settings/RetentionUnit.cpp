#include "settings/RetentionUnit.h"

#include "common/ProgramFolder.h"
#include "settings/SettingKeyUnit.h"
#include "settings/SysOptionUnit.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel {

namespace {

constexpr int64_t MsPerDay = 24LL * 60 * 60 * 1000;

bool Digits(const std::string& text, size_t from, size_t count) {
    // Checked first, so that the loop never reads past the end of a short name.
    if (text.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The day a log's name gives, if it is one.
std::optional<TDateTime> DayOfLog(const std::string& name) {
    if (name.size() != 12 || name.compare(8, 4, ".LOG") != 0 || !Digits(name, 0, 8))
        return std::nullopt;
    // Eight digits need not make a date: an exception thrown here counts as no day log, and the
    // walk goes on.
    try {
        return TDateTime::FromParts({std::stoi(name.substr(0, 4)), std::stoi(name.substr(4, 2)),
                                     std::stoi(name.substr(6, 2)), 0, 0, 0, 0});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A photo the program or the reader left: an ID number (15 or 18 digits, the
// last of 18 may be X) or zp.bmp.
bool IsPhoto(const std::string& name) {
    if (name == "zp.bmp")
        return true;
    // The length is tested first because size() - 4 would wrap round on a shorter name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bmp") != 0)
        return false;
    std::string number = name.substr(0, name.size() - 4);
    if (number.size() == 15)
        return Digits(number, 0, 15);
    return number.size() == 18 && Digits(number, 0, 17) &&
           (Digits(number, 17, 1) || number[17] == 'X' || number[17] == 'x');
}

// Local wall-clock time of a file's last change, as the system's date-time.
std::optional<TDateTime> Written(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::tm local{};
    if (!::localtime_r(&info.st_mtime, &local))
        return std::nullopt;
    // A tm counts years from 1900 and months from 0.
    return TDateTime::FromParts({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min, local.tm_sec, 0});
}

void EachFile(const std::string& folder, const std::function<void(const std::string&)>& visit) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return;
    // Subfolders, "." and ".." are visited too, so each visitor has to filter the names.
    while (dirent* entry = ::readdir(dir.get()))
        visit(entry->d_name);
}

void Remove(const std::string& path, const std::string& why, const TLogSink& log) {
    // A file already gone (ENOENT) is passed over without a line in the log.
    if (::unlink(path.c_str()) == 0)
        log("已删除超过保留期限的文件 " + path + "（" + why + "）");
    else if (errno != ENOENT)
        log("无法删除超过保留期限的文件 " + path + ": " + std::strerror(errno));
}

} // namespace

void RemoveOldDayLogs(const std::string& folder, int32_t keepDays, TDateTime today,
                      const TLogSink& log) {
    if (keepDays <= 0)
        return;
    std::string path = FolderPath(folder);
    TDateTime first =
        TDateTime::FromMilliseconds((today.Milliseconds() / MsPerDay - keepDays) * MsPerDay);
    EachFile(path, [&](const std::string& name) {
        std::optional<TDateTime> day = DayOfLog(name);
        if (day && *day < first)
            Remove(path + name,
                   std::string(KeyOf(TSysOption::Keys(), &TSysOption::LogKeepDays).key) + "=" +
                       std::to_string(keepDays),
                   log);
    });
}

void RemoveOldPhotos(const std::string& folder, int32_t keepDays, TDateTime now,
                     const TLogSink& log) {
    if (keepDays <= 0)
        return;
    std::string path = FolderPath(folder);
    // Here the time of day counts: with keepDays 3 on 10 March at 15:00, a photo written on 7
    // March at 14:59 goes. The product is taken in 64 bits, as 32 would overflow above 1491308
    // days.
    TDateTime first = now.AddMinutes(-int64_t(keepDays) * 24 * 60);
    EachFile(path, [&](const std::string& name) {
        if (!IsPhoto(name))
            return;
        std::optional<TDateTime> written = Written(path + name);
        if (written && *written < first)
            Remove(path + name, "PhotoKeepDays=" + std::to_string(keepDays), log);
    });
}

std::optional<std::string> OldestDayLog(const std::string& folder) {
    std::optional<std::string> oldest;
    EachFile(FolderPath(folder), [&](const std::string& name) {
        // Names that pass DayOfLog are eight digits and the same ending, so text order is date
        // order.
        if (DayOfLog(name) && (!oldest || name < *oldest))
            oldest = name;
    });
    return oldest;
}

std::optional<std::pair<std::string, TDateTime>> OldestPhoto(const std::string& folder) {
    std::string path = FolderPath(folder);
    std::optional<std::pair<std::string, TDateTime>> oldest;
    EachFile(path, [&](const std::string& name) {
        if (!IsPhoto(name))
            return;
        std::optional<TDateTime> written = Written(path + name);
        if (written && (!oldest || *written < oldest->second))
            oldest = std::make_pair(name, *written);
    });
    return oldest;
}

} // namespace tavrel
