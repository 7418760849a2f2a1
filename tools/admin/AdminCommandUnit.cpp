/*
 * Picks the row of the command table that fits the arguments and runs it, or prints the usage text
 * when none does.
 */
#include "AdminCommandUnit.h"

#include "common/StrUtils.h"

#include <exception>
#include <iostream>

namespace tavrel::admin {

void PrintUsage(const TAdminCommands& commands, std::ostream& out) {
    bool first = true;
    for (const TAdminCommand& command : commands) {
        if (!command.Usage)
            continue;
        out << (first ? "usage: " : "       ") << command.Usage;
        first = false;
    }
}

int RunAdminCommand(const TAdminCommands& commands, const std::vector<std::string>& arguments) {
    if (!arguments.empty()) {
        std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        try {
            // Rows are tried in table order; a nullopt moves on to the next row, so a row has to
            // decline before it has any effect.
            for (const TAdminCommand& command : commands)
                if (arguments[0] == command.Name)
                    if (std::optional<int> status = command.Run(rest))
                        return *status;
        } catch (const std::exception& e) {
            std::cerr << "tavrel-admin: " << TerminalText(e.what()) << "\n";
            return 1;
        }
        std::cerr << "tavrel-admin: unknown command or arguments\n";
    }
    PrintUsage(commands, std::cerr);
    return 64;
}

// The caller makes sure that at least `at` arguments exist. With `at` 1, {"check"} and {"check",
// "/data/"} pass, {"check", "--all"} does not.
bool OneFolderFrom(const std::vector<std::string>& arguments, size_t at) {
    return arguments.size() <= at + 1 &&
           (arguments.size() == at || arguments[at].rfind("--", 0) != 0);
}

} // namespace tavrel::admin
