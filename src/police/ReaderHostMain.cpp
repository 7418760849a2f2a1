// tavrel-reader-host: runs the reader vendor's library on behalf of the
// police interface, which starts it; a hang or a crash in the library then
// costs this process, never the server. It speaks on its standard input and
// output, which the server connects to a socket pair.
#include "common/Version.h"
#include "police/ReaderHostUnit.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const char* const Usage = "usage: tavrel-reader-host LIBRARY\n"
                          "       tavrel-reader-host --help | --version\n"
                          "  Runs the ID-card reader library LIBRARY for tavrel-interface, which\n"
                          "  starts it beside itself; not meant to be run by hand.\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tavrel-reader-host %s\n", tavrel::ProgramVersion);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(Usage, stderr);
        return 64;
    }
    std::signal(SIGPIPE, SIG_IGN);
    return tavrel::RunReaderHost(argv[1], STDIN_FILENO);
}
