// tavrel-driver-host: runs an encoder's or a member-card device's driver
// module on behalf of the interface, which starts it; a hang or a crash in
// the module then costs this process, never the server. It speaks on its
// standard input, which the server connects to a socket pair.
#include "common/Version.h"
#include "driver/DriverModuleUnit.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const Usage = "usage: tavrel-driver-host LIBRARY\n"
                          "       tavrel-driver-host --help | --version\n"
                          "  Runs the driver module LIBRARY for tavrel-interface or tavrel-admin,\n"
                          "  which start it beside themselves; not meant to be run by hand.\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tavrel-driver-host %s\n", tavrel::ProgramVersion);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(Usage, stderr);
        return 64;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A module that prints must not write into the exchange with the server:
    // the exchange moves off the standard descriptors, whatever the module
    // prints goes where the server's own error output goes.
    int socket = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (socket < 0)
        return 1;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (none >= 0) {
        ::dup2(none, STDIN_FILENO);
        ::close(none);
    }
    return tavrel::RunDriverHost(argv[1], socket);
}
