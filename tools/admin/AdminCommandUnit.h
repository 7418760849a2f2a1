#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavrel::admin {

// One command of tavrel-admin: its name, its lines in the usage text (none
// for a command kept out of it), and what runs it. `Run` gets the arguments
// after the name and returns the exit status, or nullopt when they are not
// of the command's shape; a name may stand in several rows of other shapes.
struct TAdminCommand {
    const char* Name;
    const char* Usage;
    std::function<std::optional<int>(const std::vector<std::string>& arguments)> Run;
};

using TAdminCommands = std::vector<TAdminCommand>;

// The usage text of `commands` in their order: "usage: " before the first
// command's lines, the others' indented to match.
void PrintUsage(const TAdminCommands& commands, std::ostream& out);

// Runs the row whose name is `arguments[0]` and whose shape fits the rest;
// an exception ends the command with status 1, its message on standard
// error. Arguments that fit no row print the usage: status 64.
int RunAdminCommand(const TAdminCommands& commands, const std::vector<std::string>& arguments);

// Whether `arguments` from `at` on name at most one folder and nothing
// else: no option in its place.
bool OneFolderFrom(const std::vector<std::string>& arguments, size_t at);

} // namespace tavrel::admin
