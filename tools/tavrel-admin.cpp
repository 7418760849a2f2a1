// The installer's tool for what the program itself never does on its own:
// setting the administrator password, creating the record database, and
// looking a program folder over before the program runs there.
#include "AdminCommandUnit.h"
#include "DriverCheckUnit.h"
#include "FolderCheckUnit.h"
#include "admin/RecordCommands.h"
#include "common/DurableFile.h"
#include "common/IniFile.h"
#include "common/ProgramFolder.h"
#include "common/StrUtils.h"
#include "common/Version.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/SqliteRecordDatabaseUnit.h"
#include "driver/DriverHostUnit.h"
#include "settings/SettingKeyUnit.h"
#include "settings/SysOptionUnit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace tavrel;

namespace {

// Reads one line without echoing it when standard input is a terminal.
bool ReadSecretLine(const char* prompt, std::string& line) {
    // Everything that depends on a terminal is skipped when input comes from a pipe or a file, so
    // a script can feed the password without a prompt and without a termios call on something that
    // has no such attributes.
    bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::cerr << prompt << std::flush;
        // The full set of attributes is kept, not just the echo bit, so that the later restore
        // puts back what the operator's shell had set up.
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        // Echo comes back before the result is looked at, so end of input leaves the terminal
        // usable as well. The operator's own Enter was not echoed, hence the line break printed
        // here.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << "\n";
    }
    // An empty line still counts as read, since getline fails only when it extracts nothing at
    // all. False therefore means end of input, and SetPassword can report that separately from an
    // empty password.
    return ok || !line.empty();
}

// Returns the exit status. Each refusal comes before the one write to Option.ini, so a status of 1
// from here means the stored password is still the old one.
int SetPassword(const std::string& folder) {
    std::string password;
    if (!ReadSecretLine("New administrator password: ", password)) {
        std::cerr << "tavrel-admin: no password on standard input\n";
        return 1;
    }
    // The password dialogs trim what the operator types; so does this.
    password = Trim(password);
    // An empty password would let anyone at the desk past the prompt.
    if (password.empty()) {
        std::cerr << "tavrel-admin: the password is empty; nothing changed\n";
        return 1;
    }
    // Only typed input is asked for twice; piped input holds the single line the usage text
    // promises. The result of the second read needs no check: at end of input `again` stays empty,
    // and the password is known not to be empty by now, so the comparison refuses it.
    if (isatty(STDIN_FILENO)) {
        std::string again;
        ReadSecretLine("Repeat it: ", again);
        if (Trim(again) != password) {
            std::cerr << "tavrel-admin: the two passwords differ; nothing changed\n";
            return 1;
        }
    }
    std::string settings = DataFolderOf(folder) + "Option.ini";
    std::string stored = TSysOption::HashPassword(password);
    // Section and key name are looked up through the member pointer in TSysOption's own key table,
    // so this tool spells neither of them itself.
    const TSettingKey<TSysOption>& key = KeyOf(TSysOption::Keys(), &TSysOption::Password);
    TIniFile::Update(settings,
                     [&](TIniFile& ini) { ini.WriteString(key.section, key.key, stored); });
    std::cerr << "tavrel-admin: administrator password stored in " << TerminalText(settings)
              << "\n";
    return 0;
}

// The stamp is local time and takes 15 characters and the terminating null, 16 of the 32 bytes.
// Its resolution is one second: two calls within the same second give the same name, so the caller
// must rename without replacing.
std::string DatedAsideName(const std::string& file) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return file + ".access-" + stamp;
}

// The file's state and the flag decide together. An Access file without the flag, or another
// existing file with it, ends in status 1 and no change; an Access file with the flag is renamed
// before the create; in the other cases the create runs at once.
int CreateDatabase(const std::string& folder, bool replaceAccess) {
    std::string file = DataFolderOf(folder) + "Client.mdb";
    bool access = TSqliteRecordDatabase::IsAccessFile(file);
    if (access && !replaceAccess) {
        std::cerr << "tavrel-admin: " << TerminalText(file)
                  << " is an Access database left by an older installation; this program\n"
                     "  keeps its records in SQLite and does not read it. To move it aside\n"
                     "  and create a new, empty record database, run\n"
                     "    tavrel-admin create-database --replace-access "
                  << TerminalText(folder) << "\n";
        return 1;
    }
    // The existence test lets the flag through when there is no file at all: nothing has to be
    // moved then, and the database is simply created.
    if (replaceAccess && !access && ::access(file.c_str(), F_OK) == 0) {
        std::cerr << "tavrel-admin: " << TerminalText(file)
                  << " is not an Access database; --replace-access moves only those aside\n";
        return 1;
    }
    if (access) {
        // The new name only adds a suffix to the same path, so the rename stays within one folder.
        // If it fails, the exception leaves before the create, and the Access file keeps its old
        // name.
        std::string aside = DatedAsideName(file);
        // Never over an earlier copy moved aside in the same second.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0)
            throw std::runtime_error("cannot move " + file + " to " + aside + ": " +
                                     std::strerror(errno));
        std::cerr << "tavrel-admin: the Access database is now " << TerminalText(aside) << "\n";
    }
    TDoorlockRecordManager::CreateDatabase(file);
    std::cerr << "tavrel-admin: record database created: " << TerminalText(file) << "\n";
    return 0;
}

// Cards are printed first and forgotten afterwards, so a run that ends while printing leaves the
// file as it was.
int AcknowledgeCards(const std::string& folder) {
    TRecordSpool spool(DataFolderOf(folder) + TDoorlockRecordManager::SpoolName);
    std::string cards = spool.Unanswered();
    if (cards.empty()) {
        std::cerr << "tavrel-admin: no unanswered card waits in "
                  << TerminalText(spool.UnansweredFile()) << "\n";
        return 0;
    }
    std::istringstream lines(cards);
    for (std::string line; std::getline(lines, line);)
        std::cout << TerminalText(line) << "\n";
    // Only what was printed: a line the program adds meanwhile stays.
    std::string now = spool.Unanswered();
    // The cut goes by length and relies on new lines being added at the end: with 120 bytes
    // printed and 160 there now, the last 40 are kept. The min covers a file that has become
    // shorter, for which substr would otherwise throw; the result is then empty.
    ReplaceFile(spool.UnansweredFile(), now.substr(std::min(cards.size(), now.size())),
                FileModeIn(DataFolderOf(folder), 0640));
    // The count is of line ends in the text that was printed, one line to a card, so cards added
    // since are not in it.
    std::cerr << "tavrel-admin: acknowledged " << std::count(cards.begin(), cards.end(), '\n')
              << " card(s)\n";
    return 0;
}

// The folder the last argument names, when there is one at `at`; else this
// program's own.
std::string FolderArgument(const std::vector<std::string>& arguments, size_t at) {
    // With `at` 1, the arguments {"--replace-access", "/x"} give "/x", and {"--replace-access"}
    // alone gives the program's folder. Surplus arguments would give the program's folder too, so
    // callers check the arguments first.
    return arguments.size() == at + 1 ? arguments[at] : ProgramFolder();
}

int CheckFolderCommand(const std::vector<std::string>& arguments, size_t at,
                       const std::vector<std::string>& kinds) {
    std::string code = FolderPath(FolderArgument(arguments, at));
    // /proc/self/exe is the running binary itself, whatever path it was started by, and that
    // binary also has the probe-reader command. A result other than 0 becomes 1, because an exit
    // status keeps only its low 8 bits and 256 would look like success.
    return CheckFolder(code, DataFolderOf(code), "/proc/self/exe", std::cout, kinds) == 0 ? 0 : 1;
}

int CheckDriver(const std::string& given, bool exercise) {
    // A relative name is completed from the current directory: "build/a.so" given in /work becomes
    // "/work/build/a.so".
    std::string library = given;
    // Relative to where the author stands, not to this program.
    if (library[0] != '/')
        library = std::filesystem::current_path().string() + "/" + library;
    TReport report(std::cout);
    std::string here = FolderPath(std::filesystem::current_path());
    ReportCodeAccount(report, CodeAccount(here));
    // Two folders meet here: the helper program is taken from beside this tool, while the module
    // gets the current directory as its data folder, so a module can be tried outside an
    // installation.
    CheckDriverModule(report, {.HostProgram = ProgramFolder() + DriverHostProgram,
                               .Library = library,
                               .Kind = 0,
                               .SettingsFile = "",
                               .SettingsSection = "",
                               .DataFolder = here,
                               .Exercise = exercise,
                               .Account = CodeAccount(here)});
    std::cout << report.Faults() << " fault(s), " << report.Warnings() << " warning(s)\n";
    // Warnings are printed but do not change the exit status; only faults do.
    return report.Faults() ? 1 : 0;
}

using Arguments = std::vector<std::string>;

// Declared ahead because the two need each other: the table has a row for Help, and Help prints
// the table.
const admin::TAdminCommands& Commands();

// As in the other rows, nullopt says that the arguments do not fit the command, while a number is
// the exit status of a command that ran.
std::optional<int> Help(const Arguments& arguments) {
    if (!arguments.empty())
        return std::nullopt;
    admin::PrintUsage(Commands(), std::cout);
    return 0;
}

// Every command, in the order of the usage text.
const admin::TAdminCommands& Commands() {
    // Built once, at the first call, and shared by reference from then on. Help may call
    // Commands() because it runs only after the table is complete; a call made while the rows are
    // being built would re-enter this initialization.
    static const admin::TAdminCommands commands = [] {
        admin::TAdminCommands rows{
            {"set-password",
             "tavrel-admin set-password [FOLDER]\n"
             "  Reads the new administrator password from standard input (one line)\n"
             "  and stores its hashed form in Option.ini of FOLDER's data folder.\n",
             [](const Arguments& a) -> std::optional<int> {
                 // This has to come before FolderArgument: two folders given by mistake would
                 // otherwise fall back to the program's own folder and change the password there.
                 if (!admin::OneFolderFrom(a, 0))
                     return std::nullopt;
                 return SetPassword(FolderArgument(a, 0));
             }},
            {"create-database",
             "tavrel-admin create-database [--replace-access] [FOLDER]\n"
             "  Creates the record database Client.mdb with its tables in FOLDER's data\n"
             "  folder; an existing file is never touched. With --replace-access, an\n"
             "  Access Client.mdb left by an older installation is first renamed\n"
             "  Client.mdb.access-YYYYMMDD-HHMMSS (its data is not carried over).\n",
             [](const Arguments& a) -> std::optional<int> {
                 bool replaceAccess = !a.empty() && a[0] == "--replace-access";
                 // The flag counts only as the first argument; `at` is then the place where the
                 // folder may follow.
                 size_t at = replaceAccess ? 1 : 0;
                 if (!admin::OneFolderFrom(a, at))
                     return std::nullopt;
                 return CreateDatabase(FolderArgument(a, at), replaceAccess);
             }},
            {"check",
             "tavrel-admin check [--kinds police,doorlock,member] [FOLDER]\n"
             "  Looks the program folder and its data folder over: one line per\n"
             "  finding, then a summary. Exit 0 when nothing stops the interface, 1\n"
             "  when something does. It checks the interface kinds given, or else\n"
             "  every kind whose program is in the folder.\n"
             "  FOLDER is a program folder, by default this program's own; its data\n"
             "  folder is the one its file tavrel-data-folder names (an installation:\n"
             "  /var/opt/tavrel), or else FOLDER itself.\n",
             [](const Arguments& a) -> std::optional<int> {
                 std::vector<std::string> kinds;
                 size_t at = 0;
                 if (!a.empty() && a[0] == "--kinds") {
                     if (a.size() < 2)
                         return std::nullopt;
                     std::stringstream list(a[1]);
                     // "police, member" gives "police" and "member", the blanks trimmed, and a
                     // comma at the end adds no further entry. Without --kinds the list stays
                     // empty.
                     for (std::string kind; std::getline(list, kind, ',');)
                         kinds.push_back(Trim(kind));
                     at = 2;
                 }
                 if (!admin::OneFolderFrom(a, at))
                     return std::nullopt;
                 return CheckFolderCommand(a, at, kinds);
             }},
            {"acknowledge-cards",
             "tavrel-admin acknowledge-cards [FOLDER]\n"
             "  Prints the cards an earlier run of the door-lock program may have written\n"
             "  without answering its client (RecordSpool.dat.unanswered in the data\n"
             "  folder), then forgets them: run it once each card is checked.\n",
             [](const Arguments& a) -> std::optional<int> {
                 if (!admin::OneFolderFrom(a, 0))
                     return std::nullopt;
                 return AcknowledgeCards(FolderArgument(a, 0));
             }},
            {"check-driver",
             "tavrel-admin check-driver [--exercise] LIBRARY\n"
             "  Loads the driver module LIBRARY in the driver helper and reports what it\n"
             "  finds: the entry function, the interface version, every operation, the\n"
             "  declared settings. With --exercise, also one call of each operation on\n"
             "  the device connected (a test card is written), with its status, error\n"
             "  text and time. Exit 0 when the interface could use the module.\n",
             [](const Arguments& a) -> std::optional<int> {
                 bool exercise = !a.empty() && a[0] == "--exercise";
                 // The exact count is needed because the library, unlike a folder, has no default:
                 // --exercise alone is one argument where two are required. It also ensures that
                 // a.back() is the library and not the flag.
                 if (!admin::OneFolderFrom(a, exercise ? 1 : 0) || a.size() != (exercise ? 2 : 1))
                     return std::nullopt;
                 return CheckDriver(a.back(), exercise);
             }},
            {"--help", "tavrel-admin --help | --version\n", Help},
            {"-h", nullptr, Help},
            {"--version", nullptr,
             [](const Arguments& a) -> std::optional<int> {
                 if (!a.empty())
                     return std::nullopt;
                 std::cout << "tavrel-admin " << ProgramVersion << "\n";
                 return 0;
             }},
            // The check's child: loads the reader library where a crash harms
            // nobody.
            {"probe-reader", nullptr,
             [](const Arguments& a) -> std::optional<int> {
                 if (a.size() != 1)
                     return std::nullopt;
                 return ProbeReaderLibrary(a[0], std::cout);
             }},
        };
        // The record database's commands on a server; one shares its name
        // with the folder's create-database, their arguments tell them apart.
        for (admin::TAdminCommand& row : admin::RecordCommands())
            rows.push_back(std::move(row));
        // The server commands were added at the end, so the folder's create-database stands before
        // its namesake.
        return rows;
    }();
    return commands;
}

} // namespace

// The umask applies only to files created after it is set, so it is restricted before any command
// runs.
int main(int argc, char** argv) {
    // What it makes in a data folder (Client.mdb, Option.ini) is never for
    // other accounts.
    RestrictUmask();
    // The program's own name is left out, so the first element is the command.
    return admin::RunAdminCommand(Commands(), std::vector<std::string>(argv + 1, argv + argc));
}
