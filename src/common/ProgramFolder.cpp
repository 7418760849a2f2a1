/*
 * Derives the code and data folders from the running executable's link in /proc, and works out
 * permissions for new files. DataFolder hands ProgramFolder's result to DataFolderOf, and both
 * build their paths with FolderPath, so a file name can be appended directly.
 */
#include "common/ProgramFolder.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace tavrel {

std::string FolderPath(std::string folder) {
    // An empty folder becomes "/", the root, not the current folder.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw std::system_error(ec, "cannot find the program's own file");
    return FolderPath(exe.parent_path().string());
}

std::string DataFolderOf(const std::string& codeFolder) {
    std::string file = FolderPath(codeFolder) + DataFolderFile;
    std::ifstream in(file);
    if (!in)
        return FolderPath(codeFolder);
    std::string line;
    std::getline(in, line);
    // getline leaves the CR of a CR LF line ending, which would otherwise become part of the path.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (line.empty() || line.front() != '/')
        throw std::runtime_error(file + " 应写明数据文件夹的绝对路径，而不是 \"" + line + "\"");
    return FolderPath(line);
}

std::string DataFolder() {
    return DataFolderOf(ProgramFolder());
}

void RestrictUmask() {
    ::umask(007);
}

mode_t CurrentUmask() {
    // Read without changing it: another thread may be making a file.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    // With no Umask line to read, the strictest guess applies: FileModeIn then grants the group
    // nothing.
    return 077;
}

mode_t FileModeIn(const std::string& folder, mode_t ownMode) {
    struct stat info {};
    mode_t mode = ownMode;
    // The shift turns the owner's read and write bits into the group's: 0600 becomes 0660, which a
    // umask of 022 cuts to 0640. If stat fails, `ownMode` counts as it is.
    if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_ISGID))
        mode |= (ownMode & 0600) >> 3;
    return mode & ~CurrentUmask();
}

} // namespace tavrel
