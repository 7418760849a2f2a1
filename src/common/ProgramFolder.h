#pragma once

#include <string>
#include <sys/types.h>

namespace tavrel {

// The folder with its trailing separator, as every folder path here is kept.
std::string FolderPath(std::string folder);

// The folder of the running executable (/proc/self/exe), with its trailing
// separator: where the program's code lies (the reader helper, the vendor's
// reader library).
std::string ProgramFolder();

// The name of the file beside an executable that names its data folder.
constexpr const char* DataFolderFile = "tavrel-data-folder";

// Where the program keeps what it writes (settings, logs, records, photos),
// with its trailing separator: the folder that `tavrel-data-folder` beside
// the executable names on its first line, as an installation lays it out
// (the code in a folder only root may change, the data in another); without
// that file, the executable's own folder. Throws std::runtime_error when the
// file is there but names no absolute folder.
std::string DataFolder();
// The same for code in `codeFolder`.
std::string DataFolderOf(const std::string& codeFolder);

// The mode for a file the program makes in `folder` that would otherwise get
// `ownMode`: a folder shared by a group on purpose (setgid, as the installed
// data folder is) gives the group the owner's read and write, so that every
// operator of the desk uses the same files; elsewhere `ownMode` as it is.
// The umask takes away what it takes, also where the mode is set by chmod.
mode_t FileModeIn(const std::string& folder, mode_t ownMode);

// Sets the process's umask: nothing for others, whoever creates the file (the
// vendor's reader library too), and the group keeps what the mode gives it,
// whatever the session's umask (a desktop's 022 would take the group's write
// away and lock the desk's other operators out of the shared files). Before
// any thread starts.
void RestrictUmask();

} // namespace tavrel
