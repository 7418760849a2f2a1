// The installer's tool for what the program itself never does on its own:
// setting the administrator password and creating the record database.
#include "admin/RecordCommands.h"
#include "common/IniFile.h"
#include "common/StrUtils.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "settings/SysOptionUnit.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace tavrel;

namespace {

int Usage() {
    std::cerr << "usage: tavrel-admin set-password FOLDER\n"
                 "  Reads the new administrator password from standard input (one line)\n"
                 "  and stores its hashed form in FOLDER/Option.ini.\n"
                 "       tavrel-admin create-database FOLDER\n"
                 "  Creates the record database FOLDER/Client.mdb with its two tables;\n"
                 "  an existing file is never touched.\n"
              << admin::RecordCommandsUsage();
    return 64;
}

// Reads one line without echoing it when standard input is a terminal.
bool ReadSecretLine(const char* prompt, std::string& line) {
    bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::cerr << prompt << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << "\n";
    }
    return ok || !line.empty();
}

std::string FolderPath(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

int SetPassword(const std::string& folder) {
    std::string password;
    if (!ReadSecretLine("New administrator password: ", password)) {
        std::cerr << "tavrel-admin: no password on standard input\n";
        return 1;
    }
    // The password dialogs trim what the operator types; so does this.
    password = Trim(password);
    if (isatty(STDIN_FILENO)) {
        std::string again;
        ReadSecretLine("Repeat it: ", again);
        if (Trim(again) != password) {
            std::cerr << "tavrel-admin: the two passwords differ; nothing changed\n";
            return 1;
        }
    }
    TIniFile ini(FolderPath(folder) + "Option.ini");
    ini.WriteString("SysOption", "Password", TSysOption::HashPassword(password));
    ini.UpdateFile();
    std::cerr << "tavrel-admin: administrator password stored in " << ini.FileName() << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (auto status = admin::RunRecordCommand(std::vector<std::string>(argv + 1, argv + argc)))
        return *status;
    if (argc != 3)
        return Usage();
    std::string command = argv[1];
    try {
        if (command == "set-password")
            return SetPassword(argv[2]);
        if (command == "create-database") {
            std::string file = FolderPath(argv[2]) + "Client.mdb";
            TDoorlockRecordManager::CreateDatabase(file);
            std::cerr << "tavrel-admin: record database created: " << file << "\n";
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "tavrel-admin: " << e.what() << "\n";
        return 1;
    }
    return Usage();
}
